// OwnedMediaType: an AM_MEDIA_TYPE that owns its format block (task memory) and its pUnk, freeing
// both when it goes or is reassigned. Pins keep their connection type in one.
#pragma once

#include "platform/directshow/MediaType.h"

class OwnedMediaType {
public:
    OwnedMediaType();
    OwnedMediaType(const OwnedMediaType&) = delete;
    OwnedMediaType& operator=(const OwnedMediaType&) = delete;
    OwnedMediaType(OwnedMediaType&& other) noexcept;
    OwnedMediaType& operator=(OwnedMediaType&& other) noexcept;
    ~OwnedMediaType();

    const AM_MEDIA_TYPE& Get() const { return m_type; }
    AM_MEDIA_TYPE& Get() { return m_type; }

    // Deep copy of source. E_OUTOFMEMORY leaves this type empty.
    HRESULT Assign(const AM_MEDIA_TYPE& source);
    // Replaces the format block with a copy of size bytes of data (the caller keeps data).
    HRESULT SetFormat(const GUID& formattype, const void* data, ULONG size);
    // Deep copy for a caller who then owns the format block (frees it with FreeMediaType).
    HRESULT CopyTo(AM_MEDIA_TYPE* target) const;
    // Back to all zero.
    void Clear();

    // The format block read as a video header; null when the type carries none.
    const VIDEOINFOHEADER* VideoInfo() const;

private:
    AM_MEDIA_TYPE m_type;
};
