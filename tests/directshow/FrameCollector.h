// FrameCollector: a grabber callback for tests that keeps a copy (or a digest) of every frame it
// is given, with its time, and can run a hook on the streaming thread after a given frame. Like the system's own
// sink it counts no references.
#pragma once

#include "platform/directshow/SampleGrabberCB.h"

#include <functional>
#include <vector>

class FrameCollector final : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double SampleTime, IMediaSample* pSample) override;
    HRESULT BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;

    // Runs hook on the streaming thread right after the frame with that number (from 1).
    void AfterFrame(size_t number, std::function<void()> hook);

    // Keep a digest of each frame in frames, not its copy: for large pictures, many of them.
    bool digests = false;
    std::vector<std::vector<BYTE>> frames;
    std::vector<double> times;
    size_t sampleCalls = 0;

private:
    void Keep(double time, const BYTE* data, LONG length);

    size_t m_hookFrame = 0;
    std::function<void()> m_hook;
};
