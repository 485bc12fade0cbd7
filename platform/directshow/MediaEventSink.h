// IMediaEventSink: how filters tell the graph about events (a renderer's end of stream, a source's
// failure). Any thread.
#pragma once

#include "platform/com/Unknown.h"

struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

protected:
    ~IMediaEventSink() = default;
};
