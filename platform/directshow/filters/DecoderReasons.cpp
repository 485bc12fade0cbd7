#include "platform/directshow/filters/DecoderReasons.h"

#include <cstdio>

std::string UnknownFormatReason(DWORD fourcc)
{
    // A FourCC is four characters; one that holds other bytes is shown as the number it is.
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>(fourcc >> (8 * i) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char number[16];
            std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(fourcc));
            name = number;
            break;
        }
        name += c;
    }
    return "the video is in a format this program cannot decode: " + name;
}
