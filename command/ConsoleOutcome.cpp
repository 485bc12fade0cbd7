/*
 * Builds the text in one pass over the details, leaving out empty lines and the carriage return
 * before a line feed.
 */
#include "command/ConsoleOutcome.h"

std::string FormatOutcome(const char* text, const char* details)
{
    std::string out = text;
    if (out.empty() || out.back() != '\n')
        out += '\n';
    const std::string reason = details;
    for (size_t start = 0; start < reason.size();) {
        size_t end = reason.find('\n', start);
        if (end == std::string::npos)
            end = reason.size();
        std::string line = reason.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out += "  " + line + "\n";
        // After the last line this is one past the size, which ends the loop.
        start = end + 1;
    }
    return out;
}
