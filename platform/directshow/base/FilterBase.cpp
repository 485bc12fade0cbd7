/*
 * Runs a filter's state changes, keeps its pins and graph links, and supplies default hooks that
 * refuse or do nothing. Stop, Pause and Run all go through ChangeState, which prepares a run on
 * leaving Stopped, asks OnStateChange and then publishes the new state. JoinFilterGraph finds the
 * event sink and run source used later, so a filter must join before it leaves Stopped to share
 * the graph's run record.
 */
#include "platform/directshow/base/FilterBase.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/FilterGraph.h"
#include "platform/directshow/MediaEvent.h"
#include "platform/directshow/base/PinEnumerator.h"

CFilterBase::~CFilterBase()
{
    for (const ComPtr<CBasePin>& pin : m_pins)
        pin->Orphan();
}

HRESULT CFilterBase::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBaseFilter) {
        *ppv = static_cast<IBaseFilter*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT CFilterBase::Stop() { return ChangeState(State_Stopped); }

HRESULT CFilterBase::Pause() { return ChangeState(State_Paused); }

HRESULT CFilterBase::Run(REFERENCE_TIME) { return ChangeState(State_Running); }

HRESULT CFilterBase::ChangeState(FILTER_STATE to)
{
    FILTER_STATE from = m_state.load();
    if (from == to)
        return S_OK;
    // Only leaving Stopped begins a run; Paused to Running keeps the record and the end-of-stream
    // flag. Both are set before OnStateChange, since threads started there may use them.
    if (from == State_Stopped) {
        m_endSent = false;
        m_run = m_graphRun != nullptr ? m_graphRun->CurrentRun() : nullptr;
        if (!m_run)
            m_run = std::make_shared<CRunRecord>();
    }
    HRESULT hr = OnStateChange(from, to);
    // A failed start leaves no run behind, but a failed change between Paused and Running keeps
    // the current one.
    if (FAILED(hr) && from == State_Stopped)
        m_run.reset();
    if (FAILED(hr))
        return hr;
    // Until this store the input pins still see the old state: a sample that arrives during a
    // start from Stopped is refused with VFW_E_WRONG_STATE.
    m_state = to;
    if (to == State_Stopped)
        m_run.reset();
    return S_OK;
}

HRESULT CFilterBase::GetState(DWORD, FILTER_STATE* pState)
{
    if (pState == nullptr)
        return E_POINTER;
    *pState = m_state.load();
    return S_OK;
}

HRESULT CFilterBase::EnumPins(IEnumPins** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    // The enumerator gets its own list, with a reference on each pin.
    std::vector<ComPtr<IPin>> pins(m_pins.begin(), m_pins.end());
    *ppEnum = CEnumPins::Create(std::move(pins)).Detach();
    return S_OK;
}

HRESULT CFilterBase::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR)
{
    // Joining the same graph again is allowed; moving to another needs a call with null first.
    if (pGraph != nullptr && m_graph != nullptr && pGraph != m_graph)
        return E_UNEXPECTED;
    m_graph = pGraph;
    m_events = nullptr;
    m_graphRun = nullptr;
    if (pGraph != nullptr) {
        // The graph outlives its filters' membership, so its interfaces are kept without a
        // reference.
        ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(
                pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(sink.Put()))))
            m_events = sink.Get();
        ComPtr<IGraphRun> run;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IGraphRun, reinterpret_cast<void**>(run.Put()))))
            m_graphRun = run.Get();
    }
    return S_OK;
}

// S_FALSE refuses, because the input pin accepts nothing but S_OK.
HRESULT CFilterBase::CheckInputType(CInputPin*, const AM_MEDIA_TYPE&) { return S_FALSE; }

HRESULT CFilterBase::GetOutputType(COutputPin*, OwnedMediaType*)
{
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CFilterBase::OnConnected(CBasePin*) { return S_OK; }

void CFilterBase::OnDisconnected(CBasePin*) {}

HRESULT CFilterBase::Receive(CInputPin*, IMediaSample*) { return S_OK; }

HRESULT CFilterBase::EndOfStream(CInputPin*)
{
    // With two inputs, the first end to arrive is passed on and the second returns S_OK without
    // effect.
    if (!ClaimEndOfStream())
        return S_OK;
    bool passedOn = false;
    for (const ComPtr<CBasePin>& pin : m_pins) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == PINDIR_OUTPUT && pin->IsConnected()) {
            // The cast requires every pin with output direction to be a COutputPin.
            static_cast<COutputPin*>(pin.Get())->DeliverEndOfStream();
            passedOn = true;
        }
    }
    if (!passedOn)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CFilterBase::OnStateChange(FILTER_STATE, FILTER_STATE) { return S_OK; }

HRESULT CFilterBase::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    return m_events != nullptr ? m_events->Notify(code, param1, param2) : S_OK;
}
