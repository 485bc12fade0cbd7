#include "tests/directshow/FrameCollector.h"

#include "platform/com/KnownGuids.h"

#include <cstdint>
#include <cstring>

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
    if (digests) {
        // Two FNV-1a hashes of different seeds and primes, and the length.
        uint64_t first = 0xcbf29ce484222325ull;
        uint64_t second = 0x84222325cbf29ce4ull;
        for (LONG i = 0; i < length; ++i) {
            first = (first ^ data[i]) * 0x100000001b3ull;
            second = (second ^ data[i]) * 0x1000193ull;
        }
        std::vector<BYTE> digest(3 * sizeof(uint64_t));
        const uint64_t parts[3] = {first, second, static_cast<uint64_t>(length)};
        std::memcpy(digest.data(), parts, sizeof parts);
        frames.push_back(std::move(digest));
    } else {
        frames.emplace_back(data, data + length);
    }
    times.push_back(time);
    if (m_hook && frames.size() == m_hookFrame)
        m_hook();
}
