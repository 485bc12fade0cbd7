// CFilterGraph (CLSID_FilterGraph): the graph manager. It holds a reference on every filter added
// to it, connects pins (putting a video decoder between them when the input does not take the
// output's type), completes chains to filters already in the graph, moves all filters between
// stopped, paused and running, and gathers their events. The last release stops the graph and
// breaks every connection, so nothing that it held keeps another object alive.
// Each run, from leaving Stopped to the next Stop, has one record (RunRecord.h) that the graph
// makes, hands its filters (GraphRun.h) and makes current on the thread that runs it; what the
// run did and why it ended is found there and nowhere else. A run can be ended early: when the
// wait's pump asks to stop, or when the run has taken as many pictures as the program's request
// (SetRunRequest) says, the record asks the filters that produce streams (IEndStream) to end them now;
// the run then completes as at a normal end, with EC_USERABORT. At Stop the record's outcome is
// kept for LastRunOutcome.
// Threads: building, SetRunRequest, Run, Pause, Stop and LastRunOutcome belong to the
// user-interface thread; Notify comes from streaming threads; WaitForCompletion and GetEvent may be
// called from any thread and wait through the calling thread's pump, if it has one
// (platform/win32/WaitPump.h), never holding the graph's lock.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/directshow/GraphBuilder.h"
#include "platform/directshow/GraphRun.h"
#include "platform/directshow/MediaControl.h"
#include "platform/directshow/MediaEvent.h"
#include "platform/directshow/MediaEventSink.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/RunRecord.h"
#include "platform/win32/WaitPump.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CFilterGraph final : public ComObjectBase,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEvent,
                           public IMediaEventSink,
                           public IGraphRun {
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
    // Outside a run (stopped), VFW_E_WRONG_STATE rather than a wait that nothing would end. The
    // pump is told the run's pictures, and its stop ends the run early. With EC_ERRORABORT, the
    // reason recorded for the run's failure becomes the calling thread's error information.
    // Returning the run's end, it tells the calling thread's pump first (RunWaitEnded).
    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;

    // EC_COMPLETE from each filter where data ends; the run completes when all have sent it.
    // EC_STREAM_ERROR_STOPPED turns that completion into EC_ERRORABORT; EC_ERRORABORT ends the
    // run at once. Both fail the run's record with their HRESULT, unless it failed before (a
    // filter records its reason there before it tells the graph).
    HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    HRESULT SetRunRequest(const RunRequest& request) override;
    RunOutcome LastRunOutcome() override;
    std::shared_ptr<CRunRecord> CurrentRun() override;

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
    // What the graph keeps of the run under way; a new run starts from a fresh one.
    struct RunState {
        std::shared_ptr<CRunRecord> record;
        LONG endsExpected = 0;
        LONG endsSeen = 0;
        LONG completion = 0;
        // Whether the wait gave its caller the run's failure and its reason.
        bool failureTold = false;
    };

    CFilterGraph() = default;
    ~CFilterGraph() override;

    bool Contains(IBaseFilter* filter) const;
    bool PinInGraph(IPin* pin) const;
    HRESULT ConnectThroughDecoder(IPin* out, IPin* in);
    // Filters ordered so that each comes before every filter upstream of it.
    std::vector<IBaseFilter*> DownstreamFirst() const;
    LONG CountDataEnds() const;
    // The filters whose streams can be ended early.
    std::vector<ComPtr<IEndStream>> Sources() const;
    HRESULT ChangeState(FILTER_STATE to);
    // The steps of ChangeState, in their order. StartRun makes the run's record before any filter
    // leaves Stopped, with the request's frame limit and picture interval; DriveFilters moves every filter (sources last on the way up, first on the
    // way down), the first failure its result; Publish sets the state; CloseRun lets the record
    // go at Stop, keeps its outcome and adds its summary of frame files to the stopping thread's
    // error information.
    void StartRun();
    HRESULT DriveFilters(FILTER_STATE to);
    void Publish(FILTER_STATE to);
    void CloseRun();
    // Under m_lock.
    void Complete(LONG code, LONG_PTR param1);
    // Under m_lock: how a run whose data ends have all completed ended.
    LONG EndedBy() const;

    std::vector<Entry> m_filters;
    // Set and read on the thread that builds and runs the graph only.
    RunRequest m_request;
    RunOutcome m_lastOutcome;

    mutable std::mutex m_lock; // guards everything below
    CPumpedWait m_changed;
    FILTER_STATE m_state = State_Stopped;
    std::deque<Event> m_events;
    RunState m_run;
};
