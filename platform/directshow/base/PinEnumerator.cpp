/*
 * Hands out a fixed list of pins in batches to a caller that walks it. The list is const, so the
 * position is the state that changes: Next and Skip move it forward and stop at the end, Reset
 * takes it back to the start, and Clone copies list and position into an enumerator that then
 * moves on its own.
 */
#include "platform/directshow/base/PinEnumerator.h"

#include "platform/com/KnownGuids.h"

CEnumPins::CEnumPins(std::vector<ComPtr<IPin>> pins, size_t position)
    : m_pins(std::move(pins)), m_position(position)
{}

ComPtr<CEnumPins> CEnumPins::Create(std::vector<ComPtr<IPin>> pins)
{
    return ComPtr<CEnumPins>::Adopt(new CEnumPins(std::move(pins), 0));
}

HRESULT CEnumPins::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    if (ppPins == nullptr || (pcFetched == nullptr && cPins != 1))
        return E_POINTER;
    ULONG fetched = 0;
    // Copying into a temporary ComPtr takes a new reference, and Detach passes it to the caller.
    // With three pins and position 2, a request for two gives one pin and S_FALSE.
    while (fetched < cPins && m_position < m_pins.size())
        ppPins[fetched++] = ComPtr<IPin>(m_pins[m_position++]).Detach();
    if (pcFetched != nullptr)
        *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins)
{
    // Cannot wrap, as the position stays at or below the size.
    size_t left = m_pins.size() - m_position;
    if (cPins > left) {
        m_position = m_pins.size();
        return S_FALSE;
    }
    m_position += cPins;
    return S_OK;
}

HRESULT CEnumPins::Reset()
{
    m_position = 0;
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = new CEnumPins(m_pins, m_position);
    return S_OK;
}
