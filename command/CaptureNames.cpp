#include "command/CaptureNames.h"

#include "output/FrameFileName.h"

#include <vector>

CCaptureNames::CCaptureNames(Kind kind, std::string pattern)
    : m_kind(kind), m_pattern(std::move(pattern))
{}

std::optional<std::string> CCaptureNames::NameFrame(LONG counter)
{
    switch (m_kind) {
    case Kind::Numbered:
        return FormatFrameFileName(m_pattern,
                                   static_cast<LONG>(static_cast<ULONG>(counter) + m_numbersUsed));
    case Kind::Latest:
        return m_pattern;
    case Kind::TimeOfDay:
        break;
    }
    return FormatTimeName(m_pattern, std::time(nullptr));
}

void CCaptureNames::RunEnded(LONG nextCounter)
{
    m_numbersUsed += static_cast<ULONG>(nextCounter) - 1u;
}

std::optional<std::string> FormatTimeName(const std::string& pattern, std::time_t when)
{
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return std::nullopt;
    // strftime gives 0 both for an empty result and for one that does not fit; a character of
    // our own after the pattern tells the two apart.
    const std::string marked = pattern + "|";
    std::vector<char> name(kMaxFrameFileName + 2);
    const size_t length = std::strftime(name.data(), name.size(), marked.c_str(), &local);
    if (length == 0)
        return std::nullopt;
    return std::string(name.data(), length - 1);
}

bool HasTimeField(const std::string& pattern)
{
    // Two times that differ in every field strftime shows: year, month, day, weekday, hour,
    // minute, second, and so the week and the day of the year.
    std::tm first{};
    first.tm_year = 101;
    first.tm_mon = 1;
    first.tm_mday = 3;
    first.tm_hour = 4;
    first.tm_min = 5;
    first.tm_sec = 6;
    first.tm_isdst = -1;
    std::tm second{};
    second.tm_year = 112;
    second.tm_mon = 10;
    second.tm_mday = 24;
    second.tm_hour = 15;
    second.tm_min = 16;
    second.tm_sec = 17;
    second.tm_isdst = -1;
    const std::time_t one = std::mktime(&first);
    const std::time_t other = std::mktime(&second);
    return FormatTimeName(pattern, one) != FormatTimeName(pattern, other);
}
