/*
 * Implements the connection bookkeeping that both pin directions share. Attach stores the type and
 * peer and then lets the filter veto them; Detach undoes this on one side and is reached here
 * through Disconnect or Orphan. A set m_peer is what counts as connected. m_filter carries no
 * reference and turns null once the filter has gone, so it is tested before calls go through it.
 */
#include "platform/directshow/base/BasePin.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/base/FilterBase.h"

#include <algorithm>

CBasePin::CBasePin(CFilterBase* filter, PIN_DIRECTION direction, std::wstring name)
    : m_filter(filter), m_direction(direction), m_name(std::move(name))
{}

HRESULT CBasePin::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CBasePin::Disconnect()
{
    if (!IsConnected())
        return S_FALSE;
    if (!FilterStopped())
        return VFW_E_NOT_STOPPED;
    Detach();
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pPin)
{
    if (pPin == nullptr)
        return E_POINTER;
    *pPin = m_peer.Get();
    if (*pPin == nullptr)
        return VFW_E_NOT_CONNECTED;
    (*pPin)->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return E_POINTER;
    if (!IsConnected()) {
        *pmt = {};
        return VFW_E_NOT_CONNECTED;
    }
    return m_type.CopyTo(pmt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (pInfo == nullptr)
        return E_POINTER;
    pInfo->pFilter = m_filter;
    if (m_filter != nullptr)
        m_filter->AddRef();
    pInfo->dir = m_direction;
    // Names over 127 characters are cut to leave room for the terminator.
    size_t length = std::min(m_name.size(), std::size(pInfo->achName) - 1);
    std::copy_n(m_name.begin(), length, pInfo->achName);
    pInfo->achName[length] = L'\0';
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (pPinDir == nullptr)
        return E_POINTER;
    *pPinDir = m_direction;
    return S_OK;
}

void CBasePin::Orphan()
{
    // Cleared first so that Detach does not call back into a filter that is going away.
    m_filter = nullptr;
    // The local reference keeps the peer alive after Detach drops m_peer, until its own side has
    // been told to disconnect.
    if (ComPtr<IPin> peer = m_peer) {
        Detach();
        peer->Disconnect();
    }
}

HRESULT CBasePin::Attach(IPin* peer, const AM_MEDIA_TYPE& type)
{
    HRESULT hr = m_type.Assign(type);
    if (FAILED(hr))
        return hr;
    m_peer = ComPtr<IPin>(peer);
    if (m_filter != nullptr) {
        // The filter may read ConnectedType here, so type and peer are already in place; a failure
        // rolls both back without calling OnDisconnected.
        hr = m_filter->OnConnected(this);
        if (FAILED(hr)) {
            m_peer.Reset();
            m_type.Clear();
            return hr;
        }
    }
    return S_OK;
}

void CBasePin::Detach()
{
    // The hook still sees peer and type, whereas the filter is told once both are gone.
    OnDetach();
    m_peer.Reset();
    m_type.Clear();
    if (m_filter != nullptr)
        m_filter->OnDisconnected(this);
}

bool CBasePin::FilterStopped() const
{
    return m_filter == nullptr || m_filter->CurrentState() == State_Stopped;
}

HRESULT CBasePin::CheckConnectable(IPin* peer) const
{
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (m_filter == nullptr)
        return E_UNEXPECTED;
    if (!FilterStopped())
        return VFW_E_NOT_STOPPED;
    PIN_DIRECTION direction;
    PIN_DIRECTION wanted = m_direction == PINDIR_INPUT ? PINDIR_OUTPUT : PINDIR_INPUT;
    if (FAILED(peer->QueryDirection(&direction)) || direction != wanted)
        return VFW_E_INVALID_DIRECTION;
    return S_OK;
}
