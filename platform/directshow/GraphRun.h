// IGraphRun: the platform's own interface of a graph for the runs it makes. A program hands it
// what its runs are asked (RunRequest.h) and reads what the last one did (RunOutcome.h); the
// graph's filters reach the record of the run under way (platform/directshow/base/RunRecord.h),
// asking for it when they leave Stopped, on the thread that runs the graph, and keeping it until
// they are stopped.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/directshow/RunOutcome.h"
#include "platform/directshow/RunRequest.h"

#include <memory>

class CRunRecord;

inline constexpr IID IID_IGraphRun{
    0x5C1E0B4D, 0x7A3F, 0x4E21, {0x9B, 0x6C, 0x2D, 0x81, 0x4F, 0x03, 0xA7, 0x5E}};

struct IGraphRun : IUnknown {
    // The thread that builds and runs the graph, while it is stopped and before its pins are
    // connected: what every run of the graph is asked from now on. VFW_E_NOT_STOPPED while a run
    // is under way.
    virtual HRESULT SetRunRequest(const RunRequest& request) = 0;
    // The same thread, after Stop: what the last run did; a RunEnding::NotRun outcome before the
    // first run has stopped.
    virtual RunOutcome LastRunOutcome() = 0;
    // The record of the run that is starting or under way; null outside a run.
    virtual std::shared_ptr<CRunRecord> CurrentRun() = 0;

protected:
    ~IGraphRun() = default;
};
