// CFilterBase: what every filter of the media graph shares: its state, the graph it has joined
// (held without a reference: the graph holds the filter), its pins in a fixed order, and the hooks
// its pins call into. State changes come from the graph on the user-interface thread; Receive and
// EndOfStream come on the streaming thread. Each run's outcome goes to the run's record
// (RunRecord.h), which the filter takes from its graph as it leaves
// Stopped, or makes for itself outside a graph that has one.
#pragma once

#include "platform/com/ComObject.h"
#include "platform/directshow/BaseFilter.h"
#include "platform/directshow/GraphRun.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/InputPin.h"
#include "platform/directshow/MediaEventSink.h"
#include "platform/directshow/base/OutputPin.h"
#include "platform/directshow/base/RunRecord.h"

#include <atomic>
#include <memory>
#include <vector>

class CFilterBase : public ComObjectBase, public IBaseFilter {
public:
    COM_OBJECT_REFCOUNT
    // IUnknown and IBaseFilter; filters with more interfaces answer those first.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) override;
    HRESULT EnumPins(IEnumPins** ppEnum) override;
    HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;

    // Any thread.
    FILTER_STATE CurrentState() const { return m_state.load(); }

    // Pin hooks. S_OK when an input pin may connect with the type (default: never).
    virtual HRESULT CheckInputType(CInputPin* pin, const AM_MEDIA_TYPE& type);
    // The type an output pin offers (default: none).
    virtual HRESULT GetOutputType(COutputPin* pin, OwnedMediaType* type);
    // A pin has been connected; a failure undoes the connection.
    virtual HRESULT OnConnected(CBasePin* pin);
    virtual void OnDisconnected(CBasePin* pin);
    // Streaming thread (default: the sample is dropped).
    virtual HRESULT Receive(CInputPin* pin, IMediaSample* sample);
    // Streaming thread. Passes the end on through every connected output once per run; a filter
    // where the data ends (no connected output) tells the graph that its stream is complete.
    virtual HRESULT EndOfStream(CInputPin* pin);

protected:
    CFilterBase() = default;
    // Breaks every connection of its pins, which may outlive it.
    ~CFilterBase() override;

    // Called before the state changes, on the user-interface thread; a failure keeps the old
    // state. Stop must not return while the filter's thread is still delivering.
    virtual HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to);

    void AddPin(ComPtr<CBasePin> pin) { m_pins.push_back(std::move(pin)); }
    // Any thread while in a graph; dropped when the filter is in none. What the graph answered
    // (S_OK when in none).
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Whether this run's end of stream has already gone on; set by the call that sends it.
    bool ClaimEndOfStream() { return !m_endSent.exchange(true); }
    // The record of the run under way: set before OnStateChange leaves Stopped and dropped after
    // OnStateChange(State_Stopped), so the threads that a filter runs in between may use it
    // without a lock. Null while stopped.
    const std::shared_ptr<CRunRecord>& RunRecord() const { return m_run; }

private:
    HRESULT ChangeState(FILTER_STATE to);

    std::atomic<FILTER_STATE> m_state{State_Stopped};
    std::atomic<bool> m_endSent{false};
    IFilterGraph* m_graph = nullptr;
    IMediaEventSink* m_events = nullptr;
    IGraphRun* m_graphRun = nullptr;
    std::shared_ptr<CRunRecord> m_run;
    std::vector<ComPtr<CBasePin>> m_pins;
};
