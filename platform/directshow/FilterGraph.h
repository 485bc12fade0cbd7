// IFilterGraph: the container of filters; it holds a reference on each filter it was given.
#pragma once

#include "platform/directshow/BaseFilter.h"

struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
    // Connects two pins directly, with no filter put between them.
    virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Disconnect(IPin* ppin) = 0;

protected:
    ~IFilterGraph() = default;
};
