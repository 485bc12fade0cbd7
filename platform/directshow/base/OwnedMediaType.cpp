/*
 * Keeps an AM_MEDIA_TYPE that is either empty or the owner of its format block. Moves and failed
 * copies leave zeroed fields behind, so that the destructor can free whatever is there without
 * freeing it twice.
 */
#include "platform/directshow/base/OwnedMediaType.h"

#include "platform/com/KnownGuids.h"
#include "platform/com/TaskMemory.h"

#include <cstring>
#include <utility>

OwnedMediaType::OwnedMediaType() : m_type{} {}

OwnedMediaType::OwnedMediaType(OwnedMediaType&& other) noexcept
    : m_type(std::exchange(other.m_type, {}))
{}

OwnedMediaType& OwnedMediaType::operator=(OwnedMediaType&& other) noexcept
{
    // Without this test, a self-move would free the block before taking it.
    if (this != &other) {
        Clear();
        m_type = std::exchange(other.m_type, {});
    }
    return *this;
}

OwnedMediaType::~OwnedMediaType() { FreeMediaType(m_type); }

HRESULT OwnedMediaType::Assign(const AM_MEDIA_TYPE& source)
{
    // The old contents go first, so source must not be this object's own type.
    Clear();
    HRESULT hr = CopyMediaType(&m_type, &source);
    if (FAILED(hr))
        m_type = {};
    return hr;
}

HRESULT OwnedMediaType::SetFormat(const GUID& formattype, const void* data, ULONG size)
{
    if (data == nullptr && size != 0)
        return E_POINTER;
    // data must not point into the old block, which is freed here. If the allocation then fails,
    // the new formattype stays, with no block and size 0.
    CoTaskMemFree(m_type.pbFormat);
    m_type.pbFormat = nullptr;
    m_type.cbFormat = 0;
    m_type.formattype = formattype;
    if (size == 0)
        return S_OK;
    m_type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (m_type.pbFormat == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(m_type.pbFormat, data, size);
    m_type.cbFormat = size;
    return S_OK;
}

HRESULT OwnedMediaType::CopyTo(AM_MEDIA_TYPE* target) const
{
    if (target == nullptr)
        return E_POINTER;
    HRESULT hr = CopyMediaType(target, &m_type);
    if (FAILED(hr))
        *target = {};
    return hr;
}

void OwnedMediaType::Clear()
{
    FreeMediaType(m_type);
    m_type = {};
}

const VIDEOINFOHEADER* OwnedMediaType::VideoInfo() const
{
    // A block longer than the header passes too. The pointer is into this object's block and ends
    // with it.
    if (!(m_type.formattype == FORMAT_VideoInfo) || m_type.pbFormat == nullptr ||
        m_type.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(m_type.pbFormat);
}
