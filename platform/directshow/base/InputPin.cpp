/*
 * Stands between an upstream pin and the filter's hooks, checking pointers, connection and, for
 * samples, the filter's state before it calls them. The upstream output's Connect calls
 * ReceiveConnection, which has the filter check the type before it attaches. After that, samples
 * and the end of the stream reach the filter on the caller's thread, and its result goes back
 * unchanged.
 */
#include "platform/directshow/base/InputPin.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/base/FilterBase.h"

CInputPin::CInputPin(CFilterBase* filter, std::wstring name)
    : CBasePin(filter, PINDIR_INPUT, std::move(name))
{}

ComPtr<CInputPin> CInputPin::Create(CFilterBase* filter, std::wstring name)
{
    return ComPtr<CInputPin>::Adopt(new CInputPin(filter, std::move(name)));
}

HRESULT CInputPin::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv != nullptr && riid == IID_IMemInputPin) {
        *ppv = static_cast<IMemInputPin*>(this);
        AddRef();
        return S_OK;
    }
    return CBasePin::QueryInterface(riid, ppv);
}

HRESULT CInputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE*)
{
    if (pReceivePin == nullptr)
        return E_POINTER;
    return VFW_E_INVALID_DIRECTION;
}

HRESULT CInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (pConnector == nullptr || pmt == nullptr)
        return E_POINTER;
    HRESULT hr = CheckConnectable(pConnector);
    if (FAILED(hr))
        return hr;
    // Compared with S_OK because a refusal may be S_FALSE, which FAILED would let through.
    if (m_filter->CheckInputType(this, *pmt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return Attach(pConnector, *pmt);
}

HRESULT CInputPin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return E_POINTER;
    if (m_filter == nullptr)
        return S_FALSE;
    // Turns error codes from the filter into a plain S_FALSE.
    return m_filter->CheckInputType(this, *pmt) == S_OK ? S_OK : S_FALSE;
}

HRESULT CInputPin::EndOfStream()
{
    if (!IsConnected() || m_filter == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_filter->EndOfStream(this);
}

HRESULT CInputPin::Receive(IMediaSample* pSample)
{
    if (pSample == nullptr)
        return E_POINTER;
    if (!IsConnected() || m_filter == nullptr)
        return VFW_E_NOT_CONNECTED;
    // Paused accepts samples just as Running does; EndOfStream has no such state test.
    if (m_filter->CurrentState() == State_Stopped)
        return VFW_E_WRONG_STATE;
    return m_filter->Receive(this, pSample);
}
