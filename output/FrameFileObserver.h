// IFrameFileObserver: told what became of each frame file of a callback-mode capture, once it is
// in place or has failed, in frame order (a program's events, a bound on the files kept). The
// capture procedure never sets one; a program that runs it does, before the capture, and keeps it
// alive while the sink may call it.
// Threads: called by the sink on the graph's streaming thread or by one of its writing workers,
// one call at a time, never with a lock of the sink's held.
#pragma once

#include "output/FrameFile.h"

#include <string>

class IFrameFileObserver {
public:
    // name: the file's name, or the sink's pattern where no name could be made; streamTime: the
    // picture's time in the stream, in seconds; outcome: as the writer recorded it. Throws
    // nothing.
    virtual void FrameFileDone(const std::string& name, double streamTime,
                               const FrameFileOutcome& outcome) noexcept = 0;

protected:
    ~IFrameFileObserver() = default;
};
