// StubPin: a pin for test filters that knows only its direction; it has no connection and
// refuses everything else. Counting is left to the test's own class.
#pragma once

#include "platform/directshow/Pin.h"

class StubPin : public IPin {
public:
    explicit StubPin(PIN_DIRECTION dir) : m_dir(dir) {}
    virtual ~StubPin() = default;

    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return S_FALSE; }
    HRESULT ConnectedTo(IPin** ppPin) override
    {
        *ppPin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return VFW_E_NOT_CONNECTED; }
    HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT QueryDirection(PIN_DIRECTION* pDir) override
    {
        *pDir = m_dir;
        return S_OK;
    }
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT EndOfStream() override { return S_OK; }

protected:
    PIN_DIRECTION m_dir;
};
