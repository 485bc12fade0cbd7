// CCaptureNames: the names tarnwick-capture gives the pictures it takes where the sink's own
// numbering does not do: the Save-To pattern's numbers carried on across the runs of one capture
// (a reconnect goes on where the last run stopped), one file that every picture replaces, or the
// local time at which each picture is taken. The time pattern goes to strftime(3) only; no text of
// the user's ever reaches printf's formatting.
//
// Threads: the main thread makes it and calls RunEnded between runs; the sink calls NameFrame on
// the streaming thread while a run goes on.
#pragma once

#include "output/FrameNamer.h"

#include <ctime>
#include <optional>
#include <string>

class CCaptureNames final : public IFrameNamer {
public:
    enum class Kind {
        // pattern numbered as the sink numbers it, counting on across runs.
        Numbered,
        // pattern is the one file's name, used as it stands.
        Latest,
        // pattern is a strftime pattern of the local time.
        TimeOfDay,
    };

    CCaptureNames(Kind kind, std::string pattern);

    std::optional<std::string> NameFrame(LONG counter) override;

    // Between runs: the run that ended left the sink's counter at nextCounter (it began at 1), so
    // the next run's first picture takes the number after the last one used.
    void RunEnded(LONG nextCounter);

private:
    Kind m_kind;
    std::string m_pattern;
    // Numbers used by the runs before the current one.
    ULONG m_numbersUsed = 0;
};

// Whether pattern names pictures differently at different times: false when strftime finds no
// field of the time in it.
bool HasTimeField(const std::string& pattern);

// The name pattern gives for the local time when, by strftime's rules; nullopt when it would be
// longer than any file system takes.
std::optional<std::string> FormatTimeName(const std::string& pattern, std::time_t when);
