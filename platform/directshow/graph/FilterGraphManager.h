// CFilterGraph (CLSID_FilterGraph): the graph manager. It holds a reference on every filter added
// to it, connects pins (putting a video decoder between them when the input does not take the
// output's type), completes chains to filters already in the graph, moves all filters between
// stopped, paused and running, and gathers their events. The last release stops the graph and
// breaks every connection, so nothing that it held keeps another object alive.
// A run can be ended early: when the wait's pump asks to stop, or when the run has taken as many
// pictures as the pump's frame limit says, the graph asks its sources (IEndStream) to end their
// streams now; the run then completes as at a normal end, with EC_USERABORT. The pictures that
// reach the Sample Grabber are counted for the pump.
// A reason recorded on the streaming thread for a stream error (platform/com/ErrorInfo.h) is
// carried to the thread that waits for the run's end. When a run stops, the summary of the frame
// files written (platform/win32/OutputJournal.h) is added to the stopping thread's record.
// Threads: building, Run, Pause and Stop belong to the user-interface thread (Run reads its wait
// pump's frame limit); Notify comes from streaming threads; WaitForCompletion and GetEvent may be
// called from any thread, and WaitForCompletion calls the calling thread's own pump, if it has
// one, never holding the graph's lock; the pump is never called on any other thread.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/EndStream.h"
#include "platform/directshow/GraphBuilder.h"
#include "platform/directshow/MediaControl.h"
#include "platform/directshow/MediaEvent.h"
#include "platform/directshow/MediaEventSink.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CFilterGraph final : public ComObjectBase,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEvent,
                           public IMediaEventSink {
public:
    // Class factory registered for CLSID_FilterGraph.
    static HRESULT CreateInstance(REFIID riid, void** ppv);

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    HRESULT RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Disconnect(IPin* ppin) override;
    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;
    HRESULT Render(IPin* ppinOut) override;

    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;

    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                     LONG msTimeout) override;
    // Outside a run (stopped), VFW_E_WRONG_STATE rather than a wait that nothing would end. On a
    // thread with a wait pump, waits in slices of at most 50 ms with the pump called between
    // them. With EC_ERRORABORT, the reason recorded for the error becomes the calling thread's
    // error information.
    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;

    // EC_COMPLETE from each filter where data ends; the run completes when all have sent it.
    // EC_STREAM_ERROR_STOPPED turns that completion into EC_ERRORABORT; EC_ERRORABORT ends the
    // run at once. Both take the notifying thread's error information with them.
    // EC_PICTURE_ARRIVING is counted and answered (MediaEventSink.h).
    HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::wstring name;
    };
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    CFilterGraph() = default;
    ~CFilterGraph() override;

    bool Contains(IBaseFilter* filter) const;
    bool PinInGraph(IPin* pin) const;
    HRESULT ConnectThroughDecoder(IPin* out, IPin* in);
    // Filters ordered so that each comes before every filter upstream of it.
    std::vector<IBaseFilter*> DownstreamFirst() const;
    LONG CountDataEnds() const;
    HRESULT ChangeState(FILTER_STATE to);
    // Under m_lock.
    void Complete(LONG code, LONG_PTR param1);
    // Any thread, not under m_lock: asks the run's sources to end their streams, once per run.
    void EndRun();
    // Streaming thread: the answer to EC_PICTURE_ARRIVING.
    HRESULT CountPicture();

    std::vector<Entry> m_filters;

    mutable std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    FILTER_STATE m_state = State_Stopped;
    std::deque<Event> m_events;
    LONG m_endsExpected = 0;
    LONG m_endsSeen = 0;
    HRESULT m_streamError = S_OK;
    ComPtr<IErrorInfo> m_errorInfo; // why the stream broke, as its thread recorded it
    LONG m_completion = 0;
    bool m_inRun = false; // from leaving Stopped, before the filters start, to the next Stop
    bool m_ending = false; // the run was asked to end early
    std::vector<ComPtr<IEndStream>> m_sources; // of this run

    // Set on the user-interface thread before the filters run; counted on the streaming thread.
    std::atomic<LONG> m_frameLimit{0};
    std::atomic<LONG> m_pictures{0};
};
