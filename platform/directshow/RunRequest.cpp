#include "platform/directshow/RunRequest.h"

#include "platform/directshow/filters/VideoDecoder.h"

#include <algorithm>
#include <cmath>

namespace {

LONG Proportional(LONG side, LONG scaledFrom, LONG scaledTo)
{
    const double exact = static_cast<double>(side) * scaledTo / scaledFrom;
    return static_cast<LONG>(std::max(1.0, std::min(std::round(exact), 2147483647.0)));
}

} // namespace

void RunRequest::DeliveredSize(LONG streamWidth, LONG streamHeight, LONG* outWidth,
                               LONG* outHeight) const
{
    *outWidth = streamWidth;
    *outHeight = streamHeight;
    if (streamWidth <= 0 || streamHeight <= 0 || (width <= 0 && height <= 0))
        return;
    if (width > 0 && height > 0) {
        *outWidth = width;
        *outHeight = height;
    } else if (width > 0) {
        *outWidth = width;
        *outHeight = Proportional(streamHeight, streamWidth, width);
    } else {
        *outWidth = Proportional(streamWidth, streamHeight, height);
        *outHeight = height;
    }
}

bool RunRequest::SizeFits(LONG width, LONG height)
{
    return width > 0 && height > 0 && CVideoDecoder::FitsMemoryBudget(width, height);
}
