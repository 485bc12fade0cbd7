// CInputPin: a filter's input. It accepts the connections its filter's type check allows and
// hands samples and the end of the stream to the filter.
#pragma once

#include "platform/directshow/base/BasePin.h"
#include "platform/directshow/MemInputPin.h"

class CInputPin final : public CBasePin, public IMemInputPin {
public:
    static ComPtr<CInputPin> Create(CFilterBase* filter, std::wstring name);

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    // Input pins do not start connections.
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    // Streaming thread.
    HRESULT EndOfStream() override;
    // Streaming thread. S_FALSE: the filter wants no more samples in this run.
    HRESULT Receive(IMediaSample* pSample) override;

private:
    CInputPin(CFilterBase* filter, std::wstring name);
};
