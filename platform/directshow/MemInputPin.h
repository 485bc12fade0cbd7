// IMemInputPin: the transport side of an input pin, through which samples are pushed downstream.
#pragma once

#include "platform/directshow/MediaSample.h"

struct IMemInputPin : IUnknown {
    // Streaming thread. The sample belongs to the caller; a receiver that keeps it adds a
    // reference.
    virtual HRESULT Receive(IMediaSample* pSample) = 0;

protected:
    ~IMemInputPin() = default;
};
