/*
 * Turns both kinds of grabber callback into one record: SampleCB unwraps the sample, BufferCB
 * passes its buffer on, and both end in Keep, which copies the bytes and time and then runs the
 * hook. Nothing here locks, so the vectors must be read while no callback can run.
 */
#include "tests/directshow/FrameCollector.h"

#include "platform/com/KnownGuids.h"

HRESULT FrameCollector::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!(riid == IID_IUnknown) && !(riid == IID_ISampleGrabberCB))
        return E_NOINTERFACE;
    *ppv = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
}

HRESULT FrameCollector::SampleCB(double SampleTime, IMediaSample* pSample)
{
    ++sampleCalls;
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    Keep(SampleTime, data, pSample->GetActualDataLength());
    return S_OK;
}

HRESULT FrameCollector::BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen)
{
    Keep(SampleTime, pBuffer, BufferLen);
    return S_OK;
}

void FrameCollector::AfterFrame(size_t number, std::function<void()> hook)
{
    m_hookFrame = number;
    m_hook = std::move(hook);
}

void FrameCollector::Keep(double time, const BYTE* data, LONG length)
{
    frames.emplace_back(data, data + length);
    times.push_back(time);
    // The frame is stored first, so the hook finds it in frames. Counting starts at 1, so a hook
    // number of 0 never matches.
    if (m_hook && frames.size() == m_hookFrame)
        m_hook();
}
