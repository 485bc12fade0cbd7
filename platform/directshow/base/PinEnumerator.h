// CEnumPins: the enumerator a filter's EnumPins hands out, over a snapshot of the filter's pins in
// their fixed order. It holds a reference on each pin it lists.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/EnumPins.h"

#include <vector>

class CEnumPins final : public ComObjectBase, public IEnumPins {
public:
    static ComPtr<CEnumPins> Create(std::vector<ComPtr<IPin>> pins);

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT Skip(ULONG cPins) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** ppEnum) override;

private:
    CEnumPins(std::vector<ComPtr<IPin>> pins, size_t position);

    const std::vector<ComPtr<IPin>> m_pins;
    size_t m_position;
};
