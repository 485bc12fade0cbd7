// IEnumPins: walks a filter's pins in a fixed order.
#pragma once

#include "platform/directshow/Pin.h"

struct IEnumPins : IUnknown {
    // S_OK when cPins referenced pins were stored, S_FALSE when fewer (the end); pcFetched may be
    // null only when cPins is 1.
    virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cPins) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** ppEnum) = 0;

protected:
    ~IEnumPins() = default;
};
