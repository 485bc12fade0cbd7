// COutputPin: a filter's output. It offers the one type its filter proposes, drives the
// connection, and pushes samples and the end of the stream to the connected input.
#pragma once

#include "platform/directshow/base/BasePin.h"
#include "platform/directshow/MemInputPin.h"

class COutputPin final : public CBasePin {
public:
    static ComPtr<COutputPin> Create(CFilterBase* filter, std::wstring name);

    // pmt, when given, must agree with the offered type in every field it sets.
    HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT EndOfStream() override;

    // Streaming thread. The sample stays the caller's. S_FALSE: downstream wants no more.
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();

private:
    COutputPin(CFilterBase* filter, std::wstring name);
    void OnDetach() override { m_input.Reset(); }

    ComPtr<IMemInputPin> m_input;
};
