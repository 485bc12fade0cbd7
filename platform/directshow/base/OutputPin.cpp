/*
 * Sets up a connection from the sending side, then pushes data through it. Connect takes the
 * filter's offer, checks it against the request, has the other pin accept it and only then
 * attaches this end. m_input is filled last and is what Deliver needs, whereas the end of the
 * stream goes through m_peer.
 */
#include "platform/directshow/base/OutputPin.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/base/FilterBase.h"

namespace {

// Every field that the request sets must match the offer.
bool Agrees(const AM_MEDIA_TYPE& request, const AM_MEDIA_TYPE& offer)
{
    // GUID_NULL matches anything: a request with only a major type accepts whatever subtype and
    // format type are offered. Format blocks are not compared.
    if (!(request.majortype == GUID_NULL) && !(request.majortype == offer.majortype))
        return false;
    if (!(request.subtype == GUID_NULL) && !(request.subtype == offer.subtype))
        return false;
    if (!(request.formattype == GUID_NULL) && !(request.formattype == offer.formattype))
        return false;
    return true;
}

} // namespace

COutputPin::COutputPin(CFilterBase* filter, std::wstring name)
    : CBasePin(filter, PINDIR_OUTPUT, std::move(name))
{}

ComPtr<COutputPin> COutputPin::Create(CFilterBase* filter, std::wstring name)
{
    return ComPtr<COutputPin>::Adopt(new COutputPin(filter, std::move(name)));
}

HRESULT COutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    if (pReceivePin == nullptr)
        return E_POINTER;
    HRESULT hr = CheckConnectable(pReceivePin);
    if (FAILED(hr))
        return hr;

    OwnedMediaType offer;
    hr = m_filter->GetOutputType(this, &offer);
    if (FAILED(hr))
        return hr;
    // The request only filters; the type passed to the other pin is the full offer.
    if (pmt != nullptr && !Agrees(*pmt, offer.Get()))
        return VFW_E_TYPE_NOT_ACCEPTED;

    ComPtr<IMemInputPin> input;
    // Asked for before ReceiveConnection, so that a pin without this interface is turned away with
    // nothing to undo.
    if (FAILED(
            pReceivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.Put()))))
        return E_NOINTERFACE;
    hr = pReceivePin->ReceiveConnection(this, &offer.Get());
    // Three refusals reach the caller as they are; another failure, such as E_OUTOFMEMORY, becomes
    // VFW_E_CANNOT_CONNECT.
    if (FAILED(hr))
        return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_ALREADY_CONNECTED ||
                       hr == VFW_E_NOT_STOPPED
                   ? hr
                   : VFW_E_CANNOT_CONNECT;
    hr = Attach(pReceivePin, offer.Get());
    if (FAILED(hr)) {
        // The other pin has already accepted, so it must be released or it would stay connected
        // alone.
        pReceivePin->Disconnect();
        return hr;
    }
    m_input = std::move(input);
    return S_OK;
}

HRESULT COutputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (pConnector == nullptr || pmt == nullptr)
        return E_POINTER;
    return VFW_E_INVALID_DIRECTION;
}

HRESULT COutputPin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return E_POINTER;
    if (m_filter == nullptr)
        return S_FALSE;
    OwnedMediaType offer;
    if (FAILED(m_filter->GetOutputType(this, &offer)))
        return S_FALSE;
    return Agrees(*pmt, offer.Get()) ? S_OK : S_FALSE;
}

// The end of a stream travels from output to input, so an output does not take one.
HRESULT COutputPin::EndOfStream() { return E_UNEXPECTED; }

HRESULT COutputPin::Deliver(IMediaSample* sample)
{
    if (!m_input)
        return VFW_E_NOT_CONNECTED;
    return m_input->Receive(sample);
}

HRESULT COutputPin::DeliverEndOfStream()
{
    if (!m_peer)
        return VFW_E_NOT_CONNECTED;
    return m_peer->EndOfStream();
}
