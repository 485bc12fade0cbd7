// RunOutcome: what one run of a graph did, as the graph gives it once the run has stopped: the
// kind of ending, the failure and its reason, the pictures taken and the frame files written and
// failed, with their summary in plain words.
#pragma once

#include "platform/com/HResult.h"
#include "platform/directshow/FrameFileTally.h"
#include "platform/win32/WinTypes.h"

#include <string>

enum class RunEnding {
    // No run has ended: the stream was never run (it could not be opened or connected).
    NotRun,
    // The stream reached its end.
    Completed,
    // The user, a frame limit or a time limit ended it early.
    Stopped,
    // The stream broke: it stalled, was cut short, or a filter failed.
    Broken,
    // No frame file could be made at all (the folder is missing or refuses them).
    FailedToWrite,
};

// The kind of ending in one word, as the command's events and the trace name it.
constexpr const char* RunEndingName(RunEnding ending)
{
    switch (ending) {
    case RunEnding::Completed:
        return "completed";
    case RunEnding::Stopped:
        return "stopped";
    case RunEnding::Broken:
        return "broken";
    case RunEnding::FailedToWrite:
        return "failed-to-write";
    case RunEnding::NotRun:
        break;
    }
    return "not-run";
}

struct RunOutcome {
    RunEnding ending = RunEnding::NotRun;
    // S_OK, or the run's first failure, with its reason (plain words; may be empty).
    HRESULT failure = S_OK;
    std::string reason;
    // Why a stream that ended normally ended, where the user is to be told; else empty.
    std::string endReason;
    LONG pictures = 0;
    // The frame files written and failed.
    FrameFileTally files;
};
