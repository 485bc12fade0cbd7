// IMediaControl: starts and stops the data flow of the whole graph.
#pragma once

#include "platform/com/Unknown.h"

using OAFilterState = LONG;

struct IMediaControl : IUnknown {
    // Starts the streaming threads and returns at once.
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Returns when every streaming thread has ended.
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;

protected:
    ~IMediaControl() = default;
};
