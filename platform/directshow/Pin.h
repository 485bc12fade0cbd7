// IPin: one connection point of a filter. An output pin connects to an input pin with a media type
// that both accept; the output pin drives the negotiation.
#pragma once

#include "platform/directshow/MediaType.h"

struct IBaseFilter;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

struct PIN_INFO {
    IBaseFilter* pFilter; // referenced; the caller releases it
    PIN_DIRECTION dir;
    WCHAR achName[128];
};

struct IPin : IUnknown {
    // Output pins: connect to pReceivePin, with pmt or (when null) a type of the pin's choosing.
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    // Input pins: accept or refuse a connection offered by pConnector with type pmt.
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Disconnect() = 0;
    // VFW_E_NOT_CONNECTED with *pPin null when not connected; else a referenced peer.
    virtual HRESULT ConnectedTo(IPin** pPin) = 0;
    // Fills *pmt with a copy of the connection's type (format block for the caller to free).
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    // S_OK when the pin would accept the type, S_FALSE when not.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    // Input pins, streaming thread: no more samples follow.
    virtual HRESULT EndOfStream() = 0;

protected:
    ~IPin() = default;
};
