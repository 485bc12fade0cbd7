// CBufferSample: a media sample over one piece of memory that it owns (a demuxed packet, a
// pooled frame buffer). The memory goes back to whoever provided it when the last reference is
// released, on whatever thread that is.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/KeyIntervalSample.h"
#include "platform/directshow/MediaSample.h"

#include <memory>

class CBufferSample final : public ComObjectBase, public IMediaSample, public IKeyIntervalSample {
public:
    // The memory behind a sample; its destructor gives it back.
    class Memory {
    public:
        virtual ~Memory() = default;
        virtual BYTE* Data() = 0;
        virtual LONG Size() const = 0;
    };

    // A sample whose actual length is the whole memory. Null memory is not allowed.
    static ComPtr<CBufferSample> Create(std::unique_ptr<Memory> memory);

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetPointer(BYTE** ppBuffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG lLen) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
    HRESULT IsKeyIntervalStart() override;
    HRESULT SetKeyIntervalStart(BOOL bStart) override;

private:
    explicit CBufferSample(std::unique_ptr<Memory> memory);

    std::unique_ptr<Memory> m_memory;
    LONG m_actual;
    bool m_hasTime = false;
    bool m_hasEnd = false;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_end = 0;
    bool m_sync = false;
    bool m_discontinuity = false;
    bool m_keyIntervalStart = false;
};
