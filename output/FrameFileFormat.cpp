/*
 * Chooses a frame file's picture format from the ending of its name, or returns the fixed choice
 * when names do not count.
 */
#include "output/FrameFileFormat.h"

#include <cctype>

namespace {

bool EndsWithIgnoringCase(const std::string& name, const char* ending)
{
    const std::string tail(ending);
    if (name.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[name.size() - tail.size() + i]);
        // Only the name's side is lowered, so ending must be lower case; the unsigned char keeps
        // bytes above 127 valid for tolower.
        if (std::tolower(c) != tail[i])
            return false;
    }
    return true;
}

} // namespace

FrameFileFormat FrameFileEncoding::For(const std::string& name) const
{
    if (!byName)
        return format;
    if (EndsWithIgnoringCase(name, ".png"))
        return FrameFileFormat::Png;
    if (EndsWithIgnoringCase(name, ".jpg") || EndsWithIgnoringCase(name, ".jpeg"))
        return FrameFileFormat::Jpeg;
    return FrameFileFormat::Bmp;
}
