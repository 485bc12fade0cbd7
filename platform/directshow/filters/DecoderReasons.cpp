#include "platform/directshow/filters/DecoderReasons.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr double kUnitsPerSecond = 1e7;

// " from T s of the stream on" for many, " at T s of the stream" for one; empty when no time.
std::string When(const PictureTally& tally)
{
    if (!tally.timed)
        return "";
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, "%.3f",
                  static_cast<double>(tally.first) / kUnitsPerSecond);
    return tally.count == 1 ? std::string(" at ") + seconds + " s of the stream"
                            : std::string(" from ") + seconds + " s of the stream on";
}

} // namespace

void PictureTally::Note(const REFERENCE_TIME* time)
{
    ++count;
    if (time == nullptr)
        return;
    first = timed ? std::min(first, *time) : *time;
    timed = true;
}

void PictureTally::Add(const PictureTally& other)
{
    count += other.count;
    if (!other.timed)
        return;
    first = timed ? std::min(first, other.first) : other.first;
    timed = true;
}

void PictureTallies::Add(const PictureTallies& other)
{
    withheld.Add(other.withheld);
    concealed.Add(other.concealed);
    passedOn += other.passedOn;
}

namespace {

// A FourCC is four characters; one that holds other bytes is shown as the number it is.
std::string FourCcName(DWORD fourcc)
{
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>(fourcc >> (8 * i) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char number[16];
            std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(fourcc));
            return number;
        }
        name += c;
    }
    return name;
}

} // namespace

std::string UnknownFormatReason(DWORD fourcc)
{
    return "the video is in a format this program cannot decode: " + FourCcName(fourcc);
}

std::string PictureSizeReason(LONG width, LONG height, LONG mostPerSide)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    // A top-down picture gives its height negative; the most negative height is no height.
    if (width <= 0 || height == 0 || height == std::numeric_limits<LONG>::min())
        return "The video's header gives its pictures a size of " + size +
               ", which no picture has.";
    return "The video's pictures are " + std::to_string(width) + " x " +
           std::to_string(height < 0 ? -height : height) + " pixels, more than the " +
           std::to_string(mostPerSide) + " a side that are decoded.";
}

std::string CodecRefusedReason(DWORD fourcc, HRESULT hr)
{
    const std::string codec = "The " + FourCcName(fourcc) + " decoder ";
    if (hr == VFW_E_INVALIDMEDIATYPE)
        return codec + "refused the stream's video: its codec data or format is not one it "
                       "decodes.";
    return codec + "could not start on the stream's video.";
}

std::string WithheldReason(const PictureTally& withheld)
{
    if (withheld.count == 0)
        return "";
    if (withheld.count == 1)
        return "1 picture was withheld" + When(withheld) +
               ": it was decoded without its key picture (data before it was missing, or the "
               "stream was joined after it).";
    return std::to_string(withheld.count) + " pictures were withheld" + When(withheld) +
           ": they were decoded without their key picture (data before them was missing, or the "
           "stream was joined after it).";
}

std::string ConcealedReason(const PictureTally& concealed)
{
    if (concealed.count == 0)
        return "";
    if (concealed.count == 1)
        return "1 picture was concealed" + When(concealed) +
               ": its data is damaged, and the decoder patched it up as players show it.";
    return std::to_string(concealed.count) + " pictures were concealed" + When(concealed) +
           ": their data is damaged, and the decoder patched them up as players show them.";
}

std::string NoKeyPictureReason(int64_t videoPackets)
{
    return "no key picture came before the stream ended (" + std::to_string(videoPackets) +
           (videoPackets == 1 ? " video packet)" : " video packets)");
}
