#include "output/FrameFileName.h"

#include <cstdio>

namespace {

struct IntegerConversion {
    std::string flags;
    std::optional<size_t> width;
    std::optional<size_t> precision;
    char letter = 0;
    // Characters of the pattern it takes, the "%" included.
    size_t length = 0;
};

bool IsFlag(char c) { return c == '-' || c == '0' || c == '#'; }

bool IsIntegerLetter(char c) { return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at *pos; the value stops growing past the name limit, where it only needs to
// say "too long".
size_t ReadNumber(const std::string& pattern, size_t* pos)
{
    size_t value = 0;
    while (*pos < pattern.size() && IsDigit(pattern[*pos])) {
        if (value <= kMaxFrameFileName)
            value = value * 10 + static_cast<size_t>(pattern[*pos] - '0');
        ++*pos;
    }
    return value;
}

// The integer conversion that begins with the "%" at start, if one does.
std::optional<IntegerConversion> ParseIntegerConversion(const std::string& pattern, size_t start)
{
    IntegerConversion conversion;
    size_t pos = start + 1;
    while (pos < pattern.size() && IsFlag(pattern[pos]))
        conversion.flags += pattern[pos++];
    if (pos < pattern.size() && IsDigit(pattern[pos]))
        conversion.width = ReadNumber(pattern, &pos);
    if (pos < pattern.size() && pattern[pos] == '.') {
        ++pos;
        conversion.precision = ReadNumber(pattern, &pos);
    }
    if (pos < pattern.size() && (pattern[pos] == 'l' || pattern[pos] == 'h'))
        ++pos;
    if (pos >= pattern.size() || !IsIntegerLetter(pattern[pos]))
        return std::nullopt;
    conversion.letter = pattern[pos];
    conversion.length = pos + 1 - start;
    return conversion;
}

// The counter under one conversion; nullopt when it would be longer than any name may be.
std::optional<std::string> FormatCounter(const IntegerConversion& conversion, LONG counter)
{
    size_t width = conversion.width.value_or(0);
    size_t precision = conversion.precision.value_or(0);
    if (width > kMaxFrameFileName || precision > kMaxFrameFileName)
        return std::nullopt;

    bool isSigned = conversion.letter == 'd' || conversion.letter == 'i';
    bool isHex = conversion.letter == 'x' || conversion.letter == 'X';
    std::string format = "%";
    for (char flag : conversion.flags) {
        // printf defines "#" for the hexadecimal forms only.
        if (flag != '#' || isHex)
            format += flag;
    }
    if (conversion.width)
        format += std::to_string(width);
    if (conversion.precision)
        format += "." + std::to_string(precision);
    format += conversion.letter;

    // Sign, "0x" and ten digits at most beyond the padding.
    std::string text(width + precision + 16, '\0');
    int length = isSigned ? std::snprintf(text.data(), text.size(), format.c_str(), counter)
                          : std::snprintf(text.data(), text.size(), format.c_str(),
                                          static_cast<unsigned>(counter));
    if (length < 0)
        return std::nullopt;
    text.resize(static_cast<size_t>(length));
    return text;
}

} // namespace

std::optional<std::string> FormatFrameFileName(const std::string& pattern, LONG counter)
{
    std::string name;
    size_t pos = 0;
    while (pos < pattern.size()) {
        if (pattern[pos] != '%') {
            name += pattern[pos++];
        } else if (pos + 1 < pattern.size() && pattern[pos + 1] == '%') {
            name += '%';
            pos += 2;
        } else if (std::optional<IntegerConversion> conversion =
                       ParseIntegerConversion(pattern, pos)) {
            std::optional<std::string> number = FormatCounter(*conversion, counter);
            if (!number)
                return std::nullopt;
            name += *number;
            pos += conversion->length;
        } else {
            name += pattern[pos++];
        }
        if (name.size() > kMaxFrameFileName)
            return std::nullopt;
    }
    return name;
}
