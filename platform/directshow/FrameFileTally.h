// FrameFileTally: what became of one run's frame files, as facts: how many were written and how
// many failed, the first and the last name written and whether they all went to one name, the
// first that failed and why. The run's record keeps it; the sentences about it are the frame-file
// writers' own (output/FrameFilesSummary.h).
#pragma once

#include "platform/win32/WinTypes.h"

#include <string>

struct FrameFileTally {
    LONG written = 0;
    LONG failed = 0;
    // Every frame file written went to the first name.
    bool oneName = true;
    std::string firstWritten;
    std::string lastWritten;
    std::string firstFailed;
    // In plain words ("the disk is full", ...).
    std::string firstFailedReason;
};
