#include "platform/directshow/VideoOutputSize.h"

#include "platform/directshow/filters/VideoDecoder.h"

#include <algorithm>
#include <cmath>

namespace {

thread_local LONG t_width = 0;
thread_local LONG t_height = 0;

LONG Proportional(LONG side, LONG scaledFrom, LONG scaledTo)
{
    // Doubles keep the product from overflowing LONG: height 1080 at width 1920, scaled to width
    // 1280, gives 720.
    const double exact = static_cast<double>(side) * scaledTo / scaledFrom;
    return static_cast<LONG>(std::max(1.0, std::min(std::round(exact), 2147483647.0)));
}

} // namespace

void SetVideoOutputSize(LONG width, LONG height)
{
    t_width = width;
    t_height = height;
}

void GetVideoOutputSize(LONG width, LONG height, LONG* outWidth, LONG* outHeight)
{
    *outWidth = width;
    *outHeight = height;
    // Returning here for a non-positive stream side also keeps Proportional from dividing by zero.
    if (width <= 0 || height <= 0 || (t_width <= 0 && t_height <= 0))
        return;
    if (t_width > 0 && t_height > 0) {
        *outWidth = t_width;
        *outHeight = t_height;
    } else if (t_width > 0) {
        *outWidth = t_width;
        *outHeight = Proportional(height, width, t_width);
    } else {
        *outWidth = Proportional(width, height, t_height);
        *outHeight = t_height;
    }
}

bool VideoOutputSizeFits(LONG width, LONG height)
{
    return width > 0 && height > 0 && CVideoDecoder::FitsMemoryBudget(width, height);
}
