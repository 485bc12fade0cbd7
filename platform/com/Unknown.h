// IUnknown: the root of every COM interface. Reference counts are real: an object frees itself at
// its last Release.
#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
