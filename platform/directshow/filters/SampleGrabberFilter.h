// CSampleGrabber (CLSID_SampleGrabber): a filter that passes samples through unchanged, shows
// each to the attached callback and, when buffering, keeps the last one (by reference, not by
// copy) for GetCurrentBuffer. Its input takes only the type set with SetMediaType; its output
// carries the input's type.
// Each picture is counted in the run's record before the callback sees it; when the run has
// taken all the pictures it was to take, the grabber ends its stream behind the last one and
// takes no more. A run that takes pictures on a schedule of stream time passes over the others:
// they reach neither the callback nor the buffer nor the output; the decoder decides that before
// it converts them, and the grabber decides only for pictures that come undecided. While the
// callback runs, the run's record is the streaming thread's current one, so the frame files it
// writes are the run's.
// Callbacks run on the streaming thread, one at a time; SetCallback waits for a running callback
// to return, so once it has returned the old callback is never called again. Nothing of the
// grabber touches a window.
#pragma once

#include "platform/directshow/base/FilterBase.h"
#include "platform/directshow/SampleGrabber.h"

#include <mutex>

class CSampleGrabber final : public CFilterBase, public ISampleGrabber {
public:
    // Class factory registered for CLSID_SampleGrabber.
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    // User-interface thread.
    HRESULT SetOneShot(BOOL OneShot) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override;
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) override;
    HRESULT SetBufferSamples(BOOL BufferThem) override;
    // Any thread.
    HRESULT GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) override;
    HRESULT GetCurrentSample(IMediaSample** ppSample) override;
    // Any thread but a callback's own.
    HRESULT SetCallback(ISampleGrabberCB* pCallback, LONG WhichMethodToCallback) override;

    HRESULT CheckInputType(CInputPin* pin, const AM_MEDIA_TYPE& type) override;
    HRESULT GetOutputType(COutputPin* pin, OwnedMediaType* type) override;
    void OnDisconnected(CBasePin* pin) override;
    HRESULT Receive(CInputPin* pin, IMediaSample* sample) override;

private:
    CSampleGrabber();
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
    void Call(IMediaSample* sample);
    // Checks common to the two current-buffer queries, under m_stateLock.
    HRESULT CheckCurrent() const;

    CInputPin* m_input;
    COutputPin* m_output;
    // What SetMediaType asked for; written while stopped only.
    GUID m_major{};
    GUID m_subtype{};
    GUID m_format{};
    std::atomic<bool> m_oneShot{false};
    std::atomic<bool> m_shotTaken{false};

    mutable std::mutex m_stateLock; // guards the two below
    bool m_buffering = false;
    ComPtr<IMediaSample> m_current;

    std::mutex m_callbackLock; // held while a callback runs; guards the two below
    ComPtr<ISampleGrabberCB> m_callback;
    LONG m_method = 0;
};
