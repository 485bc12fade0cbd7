// IFrameNamer: names the frame files of a callback-mode capture where the sink's number pattern
// does not (names from the time of day, one file that each picture replaces, numbers carried on
// from an earlier run). The capture procedure never sets one; a program that runs it does, before
// the capture, and keeps it alive while the sink may call it.
// Threads: called by the sink on the graph's streaming thread, one call at a time.
#pragma once

#include "platform/win32/WinTypes.h"

#include <optional>
#include <string>

class IFrameNamer {
public:
    // The name of the frame file for the sink's counter. nullopt when the name would be longer
    // than any file system takes. May throw std::bad_alloc, which the sink counts as a failed
    // frame.
    virtual std::optional<std::string> NameFrame(LONG counter) = 0;

protected:
    ~IFrameNamer() = default;
};
