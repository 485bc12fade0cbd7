/*
 * Presents one Memory as a media sample: pointer and size come straight from the memory, while
 * times, actual length and flags are members read and written without a lock. A new sample has no
 * times, its full size as actual length and all flags off, so its producer sets what applies
 * before passing it on.
 */
#include "platform/directshow/base/BufferSample.h"

#include "platform/com/KnownGuids.h"

namespace {
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249u);
constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
} // namespace

// m_actual reads the member, not the moved-from parameter, and so relies on m_memory being
// declared first.
CBufferSample::CBufferSample(std::unique_ptr<Memory> memory)
    : m_memory(std::move(memory)), m_actual(m_memory->Size())
{}

ComPtr<CBufferSample> CBufferSample::Create(std::unique_ptr<Memory> memory)
{
    return ComPtr<CBufferSample>::Adopt(new CBufferSample(std::move(memory)));
}

HRESULT CBufferSample::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // IUnknown is answered through the IMediaSample base each time, because COM compares objects
    // by that pointer.
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IKeyIntervalSample) {
        *ppv = static_cast<IKeyIntervalSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CBufferSample::GetPointer(BYTE** ppBuffer)
{
    if (ppBuffer == nullptr)
        return E_POINTER;
    *ppBuffer = m_memory->Data();
    return S_OK;
}

LONG CBufferSample::GetSize() { return m_memory->Size(); }

HRESULT CBufferSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (pTimeStart == nullptr || pTimeEnd == nullptr)
        return E_POINTER;
    if (!m_hasTime)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_start;
    // With only a start of 500, the end reads 501 and the result is a success code, so a caller
    // that needs a real end must compare with S_OK.
    if (!m_hasEnd) {
        *pTimeEnd = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_end;
    return S_OK;
}

HRESULT CBufferSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    // A null start clears both times; an end given without a start is dropped.
    m_hasTime = pTimeStart != nullptr;
    m_hasEnd = m_hasTime && pTimeEnd != nullptr;
    m_start = m_hasTime ? *pTimeStart : 0;
    m_end = m_hasEnd ? *pTimeEnd : 0;
    return S_OK;
}

LONG CBufferSample::GetActualDataLength() { return m_actual; }

HRESULT CBufferSample::SetActualDataLength(LONG lLen)
{
    // For a memory of 1000 bytes, 0 to 1000 pass; 1001 fails and leaves the old length.
    if (lLen < 0 || lLen > m_memory->Size())
        return E_INVALIDARG;
    m_actual = lLen;
    return S_OK;
}

// S_FALSE also counts as success, so test for S_OK, not with SUCCEEDED.
HRESULT CBufferSample::IsSyncPoint() { return m_sync ? S_OK : S_FALSE; }

HRESULT CBufferSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    m_sync = bIsSyncPoint != FALSE;
    return S_OK;
}

HRESULT CBufferSample::IsDiscontinuity() { return m_discontinuity ? S_OK : S_FALSE; }

HRESULT CBufferSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    m_discontinuity = bDiscontinuity != FALSE;
    return S_OK;
}

HRESULT CBufferSample::IsKeyIntervalStart() { return m_keyIntervalStart ? S_OK : S_FALSE; }

HRESULT CBufferSample::SetKeyIntervalStart(BOOL bStart)
{
    m_keyIntervalStart = bStart != FALSE;
    return S_OK;
}
