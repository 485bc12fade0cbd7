// IMediaEventSink: how filters tell the graph about events (a renderer's end of stream, a source's
// failure). Any thread.
#pragma once

#include "platform/com/Unknown.h"

// From a source whose stream broke (EventParam1: the HRESULT), sent before it ends the stream
// downstream so that the graph reports the run as aborted rather than complete.
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;

struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

protected:
    ~IMediaEventSink() = default;
};
