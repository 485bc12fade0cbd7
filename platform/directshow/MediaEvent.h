// IMediaEvent: the graph's events, among them the end of playback.
#pragma once

#include "platform/com/Unknown.h"

constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;

struct IMediaEvent : IUnknown {
    // Next queued event, waiting up to msTimeout (INFINITE allowed); E_ABORT when none came.
    virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                             LONG msTimeout) = 0;
    // Blocks until playback has completed or aborted: S_OK with EC_COMPLETE or EC_ERRORABORT (or
    // EC_USERABORT) in *pEvCode; E_ABORT when msTimeout passed first.
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
    virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;

protected:
    ~IMediaEvent() = default;
};
