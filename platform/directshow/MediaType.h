// AM_MEDIA_TYPE and VIDEOINFOHEADER: the description of what flows over a pin connection. A media
// type's format block is task memory (CoTaskMemAlloc) owned by whoever holds the record.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/win32/Bitmap.h"

#include <cstddef>

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// Frees the format block and releases pUnk, leaving the record itself (which the caller owns)
// with no format.
void FreeMediaType(AM_MEDIA_TYPE& mt);

// Deep copy: the target gets a format block of its own. E_OUTOFMEMORY leaves it without one.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
