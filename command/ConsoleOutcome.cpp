#include "command/ConsoleOutcome.h"

#include <vector>

namespace {

// The lines of details without their line ends, empty ones left out.
std::vector<std::string> DetailLines(const std::string& details)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < details.size();) {
        size_t end = details.find('\n', start);
        if (end == std::string::npos)
            end = details.size();
        std::string line = details.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string FormatOutcome(const char* text, const char* details)
{
    std::string out = text;
    if (out.empty() || out.back() != '\n')
        out += '\n';
    for (const std::string& line : DetailLines(details))
        out += "  " + line + "\n";
    return out;
}

std::string OnOneLine(const std::string& details)
{
    std::string line;
    for (const std::string& part : DetailLines(details))
        line += (line.empty() ? "" : " ") + part;
    return line;
}
