// ISampleGrabber: control of the Sample Grabber filter, which passes samples through unchanged and
// shows each to a callback and, when buffering, keeps a copy of the last.
#pragma once

#include "platform/directshow/SampleGrabberCB.h"

struct ISampleGrabber : IUnknown {
    virtual HRESULT SetOneShot(BOOL OneShot) = 0;
    // Restricts the input connection to the type's major type and subtype (and format type, when
    // not GUID_NULL).
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
    // The input connection's type; the format block is the caller's to free.
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) = 0;
    virtual HRESULT SetBufferSamples(BOOL BufferThem) = 0;
    // With pBuffer null: *pBufferSize receives the size of the kept sample. Otherwise copies it to
    // pBuffer, which holds *pBufferSize bytes. E_POINTER, VFW_E_NOT_CONNECTED, E_INVALIDARG (not
    // buffering), VFW_E_WRONG_STATE (nothing kept yet), E_OUTOFMEMORY (buffer too small).
    virtual HRESULT GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) = 0;
    virtual HRESULT GetCurrentSample(IMediaSample** ppSample) = 0;
    // WhichMethodToCallback: 0 SampleCB, 1 BufferCB; a null callback removes it.
    virtual HRESULT SetCallback(ISampleGrabberCB* pCallback, LONG WhichMethodToCallback) = 0;

protected:
    ~ISampleGrabber() = default;
};
