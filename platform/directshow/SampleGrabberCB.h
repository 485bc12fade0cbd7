// ISampleGrabberCB: what the Sample Grabber calls for every sample, on the streaming thread, one
// call at a time.
#pragma once

#include "platform/directshow/MediaSample.h"

struct ISampleGrabberCB : IUnknown {
    virtual HRESULT SampleCB(double SampleTime, IMediaSample* pSample) = 0;
    // pBuffer belongs to the grabber and is valid only during the call.
    virtual HRESULT BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) = 0;

protected:
    ~ISampleGrabberCB() = default;
};
