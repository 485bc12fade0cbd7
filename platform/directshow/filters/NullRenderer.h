// CNullRenderer (CLSID_NullRenderer): a filter with one input that takes any type and discards
// every sample; the end of its stream reaches the graph as its completion.
#pragma once

#include "platform/directshow/base/FilterBase.h"

class CNullRenderer final : public CFilterBase {
public:
    // Class factory registered for CLSID_NullRenderer.
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    HRESULT CheckInputType(CInputPin* pin, const AM_MEDIA_TYPE& type) override;

private:
    CNullRenderer();
};
