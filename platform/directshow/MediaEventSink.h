// IMediaEventSink: how filters tell the graph about events (a renderer's end of stream, a source's
// failure). Any thread.
#pragma once

#include "platform/com/Unknown.h"

// From a source whose stream broke (EventParam1: the HRESULT), sent before it ends the stream
// downstream so that the graph reports the run as aborted rather than complete.
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;

// The platform's own, never queued: from the Sample Grabber, on the streaming thread, before it
// shows a picture to its callback or keeps it. The graph counts the picture for the run and
// answers S_OK (take it), S_PICTURE_LAST (take it; the run has all it was to take, so end the
// stream behind it) or S_FALSE (take no more: drop it).
constexpr LONG EC_PICTURE_ARRIVING = 0x7F01;
constexpr HRESULT S_PICTURE_LAST = 0x00000002;

struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

protected:
    ~IMediaEventSink() = default;
};
