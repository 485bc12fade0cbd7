// IGraphRun: the platform's own interface of a graph through which its filters reach the record
// of the run under way (platform/directshow/graph/RunRecord.h). A filter asks for it when it
// leaves Stopped, on the thread that runs the graph, and keeps it until it is stopped.
#pragma once

#include "platform/com/Unknown.h"

#include <memory>

class CRunRecord;

inline constexpr IID IID_IGraphRun{
    0x5C1E0B4D, 0x7A3F, 0x4E21, {0x9B, 0x6C, 0x2D, 0x81, 0x4F, 0x03, 0xA7, 0x5E}};

struct IGraphRun : IUnknown {
    // The record of the run that is starting or under way; null outside a run.
    virtual std::shared_ptr<CRunRecord> CurrentRun() = 0;

protected:
    ~IGraphRun() = default;
};
