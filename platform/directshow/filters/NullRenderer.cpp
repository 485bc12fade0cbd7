/*
 * Builds a filter whose single input pin, In, accepts every media type; everything else it does is
 * inherited from CFilterBase.
 */
#include "platform/directshow/filters/NullRenderer.h"

CNullRenderer::CNullRenderer() { AddPin(CInputPin::Create(this, L"In")); }

HRESULT CNullRenderer::CreateInstance(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    auto filter = ComPtr<CNullRenderer>::Adopt(new CNullRenderer());
    return filter->QueryInterface(riid, ppv);
}

HRESULT CNullRenderer::CheckInputType(CInputPin*, const AM_MEDIA_TYPE&) { return S_OK; }
