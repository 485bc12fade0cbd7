// IFileSourceFilter: the side of a source filter that opens a file or stream address.
#pragma once

#include "platform/directshow/MediaType.h"

struct IFileSourceFilter : IUnknown {
    virtual HRESULT Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
    // *ppszFileName is task memory for the caller to free.
    virtual HRESULT GetCurFile(LPWSTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

protected:
    ~IFileSourceFilter() = default;
};
