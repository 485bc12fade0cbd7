#include "platform/directshow/graph/FilterGraphManager.h"

#include "platform/com/ErrorInfo.h"
#include "platform/com/KnownGuids.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/filters/VideoDecoder.h"
#include "platform/win32/Trace.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace {

constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025Fu);

// Seconds as stream time (100 ns units); 0 for no time, and no interval reaches past the clock's
// range.
REFERENCE_TIME StreamTime(double seconds)
{
    constexpr double kUnitsPerSecond = 1e7;
    // Negated so that NaN, for which every comparison is false, also ends up as 0 along with
    // negative values.
    if (!(seconds > 0))
        return 0;
    // Converting a double outside the 64-bit range is undefined, so the limit, about 9.2e11
    // seconds, is tested before the cast.
    if (seconds >= static_cast<double>(INT64_MAX) / kUnitsPerSecond)
        return INT64_MAX;
    // The fraction of a unit is cut off: 0.5 s gives 5,000,000.
    return static_cast<REFERENCE_TIME>(seconds * kUnitsPerSecond);
}

// Returns a snapshot that holds a reference to each pin, so callers can disconnect pins while
// walking it. Empty when the filter cannot enumerate.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(pinEnum.Put())) || !pinEnum)
        return pins;
    ComPtr<IPin> pin;
    while (pinEnum->Next(1, pin.Put(), nullptr) == S_OK)
        pins.push_back(std::move(pin));
    return pins;
}

bool HasDirection(IPin* pin, PIN_DIRECTION wanted)
{
    // Read only after the query has succeeded; a pin that cannot tell its direction matches
    // neither one.
    PIN_DIRECTION direction;
    return SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted;
}

ComPtr<IPin> PeerOf(IPin* pin)
{
    ComPtr<IPin> peer;
    if (pin->ConnectedTo(peer.Put()) != S_OK)
        peer.Reset();
    return peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin)
{
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    // QueryPinInfo hands out pFilter with a reference that the caller must release; Adopt takes
    // that one over instead of adding another.
    return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

// Filters whose data reaches filter, found by walking its inputs' connections upstream.
void CollectUpstream(IBaseFilter* filter, std::vector<IBaseFilter*>* seen)
{
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (!HasDirection(pin.Get(), PINDIR_INPUT))
            continue;
        ComPtr<IPin> peer = PeerOf(pin.Get());
        if (!peer)
            continue;
        ComPtr<IBaseFilter> owner = OwnerOf(peer.Get());
        // The result list doubles as the visited set, so branches that rejoin are walked once and
        // a loop of connections ends the recursion.
        if (!owner || std::find(seen->begin(), seen->end(), owner.Get()) != seen->end())
            continue;
        // Stored without a reference: the pointer stays valid only while something else, such as
        // the graph's list, keeps the filter.
        seen->push_back(owner.Get());
        CollectUpstream(owner.Get(), seen);
    }
}

void DisconnectAll(IBaseFilter* filter)
{
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (ComPtr<IPin> peer = PeerOf(pin.Get())) {
            // Disconnect releases only the side it is called on, so both pins of the connection
            // are told.
            peer->Disconnect();
            pin->Disconnect();
        }
    }
}

} // namespace

HRESULT CFilterGraph::CreateInstance(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    auto graph = ComPtr<CFilterGraph>::Adopt(new CFilterGraph());
    return graph->QueryInterface(riid, ppv);
}

CFilterGraph::~CFilterGraph()
{
    // Filters are stopped before their connections are taken apart, and this also closes a run
    // still open.
    Stop();
    for (const Entry& entry : m_filters)
        DisconnectAll(entry.filter.Get());
    // A filter may outlive the graph if someone else holds a reference; joining null makes it give
    // up its link to this object.
    for (const Entry& entry : m_filters)
        entry.filter->JoinFilterGraph(nullptr, nullptr);
}

HRESULT CFilterGraph::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // IUnknown always goes out through the same base: COM compares these pointers to tell whether
    // two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
        *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl)
        *ppv = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaEvent)
        *ppv = static_cast<IMediaEvent*>(this);
    else if (riid == IID_IMediaEventSink)
        *ppv = static_cast<IMediaEventSink*>(this);
    else if (riid == IID_IGraphRun)
        *ppv = static_cast<IGraphRun*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

bool CFilterGraph::Contains(IBaseFilter* filter) const
{
    return std::any_of(m_filters.begin(), m_filters.end(),
                       [filter](const Entry& entry) { return entry.filter.Get() == filter; });
}

bool CFilterGraph::PinInGraph(IPin* pin) const
{
    ComPtr<IBaseFilter> owner = OwnerOf(pin);
    return owner && Contains(owner.Get());
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName)
{
    if (pFilter == nullptr)
        return E_POINTER;
    if (Contains(pFilter))
        return E_INVALIDARG;
    {
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
    }
    std::wstring name = pName != nullptr ? pName : L"";
    // Joins before it is listed, so a filter that refuses leaves the list unchanged.
    HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr))
        return hr;
    m_filters.push_back({ComPtr<IBaseFilter>(pFilter), std::move(name)});
    return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* pFilter)
{
    if (pFilter == nullptr)
        return E_POINTER;
    auto found = std::find_if(m_filters.begin(), m_filters.end(), [pFilter](const Entry& entry) {
        return entry.filter.Get() == pFilter;
    });
    if (found == m_filters.end())
        return VFW_E_NOT_FOUND;
    {
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
    }
    DisconnectAll(pFilter);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    // Erased last, because the entry's reference may be the one that keeps pFilter alive through
    // the two calls above.
    m_filters.erase(found);
    return S_OK;
}

HRESULT CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt)
{
    if (ppinOut == nullptr || ppinIn == nullptr)
        return E_POINTER;
    if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn))
        return VFW_E_NOT_IN_GRAPH;
    // No decoder is tried here; the pins' own answer goes back unchanged.
    return ppinOut->Connect(ppinIn, pmt);
}

HRESULT CFilterGraph::Disconnect(IPin* ppin)
{
    if (ppin == nullptr)
        return E_POINTER;
    return ppin->Disconnect();
}

HRESULT CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn)
{
    if (ppinOut == nullptr || ppinIn == nullptr)
        return E_POINTER;
    if (!HasDirection(ppinOut, PINDIR_OUTPUT) || !HasDirection(ppinIn, PINDIR_INPUT))
        return VFW_E_INVALID_DIRECTION;
    if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn))
        return VFW_E_NOT_IN_GRAPH;
    HRESULT hr = ppinOut->Connect(ppinIn, nullptr);
    // A decoder in between would not cure either of these two failures, so they are returned as
    // they are; any other failure leads to the second attempt.
    if (SUCCEEDED(hr) || hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_STOPPED)
        return hr;
    return ConnectThroughDecoder(ppinOut, ppinIn);
}

HRESULT CFilterGraph::ConnectThroughDecoder(IPin* out, IPin* in)
{
    ComPtr<CVideoDecoder> decoder = CVideoDecoder::Create(m_request);
    IBaseFilter* filter = decoder.Get();
    HRESULT hr = AddFilter(filter, L"Video Decoder");
    if (FAILED(hr))
        return hr;
    hr = out->Connect(decoder->InputPin(), nullptr);
    if (SUCCEEDED(hr))
        hr = decoder->OutputPin()->Connect(in, nullptr);
    Trace(SUCCEEDED(hr) ? "a video decoder connects the pins"
                        : "no video decoder connects the pins: " + TraceCode(hr));
    if (FAILED(hr)) {
        RemoveFilter(filter);
        return VFW_E_CANNOT_CONNECT;
    }
    return S_OK;
}

HRESULT CFilterGraph::Render(IPin* ppinOut)
{
    if (ppinOut == nullptr)
        return E_POINTER;
    if (!HasDirection(ppinOut, PINDIR_OUTPUT))
        return VFW_E_INVALID_DIRECTION;
    ComPtr<IBaseFilter> owner = OwnerOf(ppinOut);
    if (!owner || !Contains(owner.Get()))
        return VFW_E_NOT_IN_GRAPH;
    if (PeerOf(ppinOut))
        return VFW_E_ALREADY_CONNECTED;

    // A chain that led back upstream would feed a filter its own output.
    std::vector<IBaseFilter*> excluded{owner.Get()};
    CollectUpstream(owner.Get(), &excluded);
    // Copied out of m_filters because Connect can add a decoder to that list and remove it again,
    // which would invalidate an iteration over it.
    std::vector<ComPtr<IBaseFilter>> candidates;
    for (const Entry& entry : m_filters) {
        if (std::find(excluded.begin(), excluded.end(), entry.filter.Get()) == excluded.end())
            candidates.push_back(entry.filter);
    }
    for (const ComPtr<IBaseFilter>& candidate : candidates) {
        for (const ComPtr<IPin>& pin : PinsOf(candidate.Get())) {
            // The first free input that accepts wins, in the order the filters were added. Only
            // this one connection is made; nothing further downstream is rendered.
            if (HasDirection(pin.Get(), PINDIR_INPUT) && !PeerOf(pin.Get()) &&
                SUCCEEDED(Connect(ppinOut, pin.Get())))
                return S_OK;
        }
    }
    return VFW_E_CANNOT_RENDER;
}

// Depth-first walk that lists a filter after everything it feeds: a reader feeding a grabber
// feeding a renderer gives renderer, grabber, reader, whichever was added first.
std::vector<IBaseFilter*> CFilterGraph::DownstreamFirst() const
{
    std::vector<IBaseFilter*> order;
    std::vector<IBaseFilter*> visited;
    auto visit = [&](auto& self, IBaseFilter* filter) -> void {
        if (std::find(visited.begin(), visited.end(), filter) != visited.end())
            return;
        // Marked before descending, so a loop of connections cannot recurse forever.
        visited.push_back(filter);
        for (const ComPtr<IPin>& pin : PinsOf(filter)) {
            if (!HasDirection(pin.Get(), PINDIR_OUTPUT))
                continue;
            if (ComPtr<IPin> peer = PeerOf(pin.Get())) {
                ComPtr<IBaseFilter> next = OwnerOf(peer.Get());
                if (next && Contains(next.Get()))
                    self(self, next.Get());
            }
        }
        order.push_back(filter);
    };
    for (const Entry& entry : m_filters)
        visit(visit, entry.filter.Get());
    return order;
}

// Counts the filters that receive data and pass none on, which is how many EC_COMPLETE reports
// Notify waits for. A source feeding two renderers gives 2; a filter with no connections counts
// for nothing.
LONG CFilterGraph::CountDataEnds() const
{
    LONG ends = 0;
    for (const Entry& entry : m_filters) {
        bool fed = false;
        bool feeds = false;
        for (const ComPtr<IPin>& pin : PinsOf(entry.filter.Get())) {
            if (!PeerOf(pin.Get()))
                continue;
            if (HasDirection(pin.Get(), PINDIR_INPUT))
                fed = true;
            else
                feeds = true;
        }
        if (fed && !feeds)
            ++ends;
    }
    return ends;
}

std::vector<ComPtr<IEndStream>> CFilterGraph::Sources() const
{
    std::vector<ComPtr<IEndStream>> sources;
    for (const Entry& entry : m_filters) {
        ComPtr<IEndStream> source;
        // Whatever answers this interface is taken, not only filters without inputs: CVideoDecoder
        // implements it too.
        if (SUCCEEDED(entry.filter->QueryInterface(IID_IEndStream,
                                                   reinterpret_cast<void**>(source.Put()))))
            sources.push_back(std::move(source));
    }
    return sources;
}

HRESULT CFilterGraph::ChangeState(FILTER_STATE to)
{
    FILTER_STATE from;
    {
        std::lock_guard lock(m_lock);
        from = m_state;
    }
    if (from == to)
        return S_OK;
    if (from == State_Stopped)
        StartRun();
    HRESULT result = DriveFilters(to);
    if (FAILED(result) && to != State_Stopped) {
        DriveFilters(State_Stopped);
        to = State_Stopped;
    }
    Publish(to);
    if (to == State_Stopped)
        CloseRun();
    return result;
}

void CFilterGraph::StartRun()
{
    // Gathered before the lock is taken: nothing of the filters is called under it.
    RunState run{std::make_shared<CRunRecord>(Sources()), CountDataEnds()};
    run.record->LimitPictures(m_request.frameLimit);
    run.record->SpacePictures(StreamTime(m_request.pictureInterval));
    if (m_request.filesWrittenBefore)
        run.record->GrownBefore();
    if (m_request.currentBufferUnread)
        run.record->LeaveCurrentBufferUnread();
    if (TraceEnabled())
        Trace("a run starts: " +
              (m_request.frameLimit > 0
                   ? "at most " + std::to_string(m_request.frameLimit) + " pictures"
                   : std::string("no frame limit")) +
              (m_request.pictureInterval > 0
                   ? ", one picture every " + std::to_string(m_request.pictureInterval) + " s"
                   : ", every picture"));
    MakeFrameFileRunCurrent(run.record);
    std::lock_guard lock(m_lock);
    m_run = std::move(run);
}

HRESULT CFilterGraph::DriveFilters(FILTER_STATE to)
{
    std::vector<IBaseFilter*> order = DownstreamFirst();
    // Sources stop first so that nothing is delivered to a stopped filter.
    if (to == State_Stopped)
        std::reverse(order.begin(), order.end());
    HRESULT result = S_OK;
    for (IBaseFilter* filter : order) {
        // Every filter is driven even after one fails; the first failure is the one reported, and
        // success codes such as S_FALSE become S_OK.
        HRESULT hr = to == State_Running  ? filter->Run(0)
                     : to == State_Paused ? filter->Pause()
                                          : filter->Stop();
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

void CFilterGraph::Publish(FILTER_STATE to)
{
    std::lock_guard lock(m_lock);
    m_state = to;
    // With no filter at the receiving end, no EC_COMPLETE is due, so the run completes at once
    // instead of leaving WaitForCompletion to its timeout.
    if (to == State_Running && m_run.endsExpected == 0 && m_run.completion == 0)
        Complete(EC_COMPLETE, S_OK);
    m_changed.NotifyAll();
}

void CFilterGraph::CloseRun()
{
    std::shared_ptr<CRunRecord> record;
    bool failureTold = false;
    LONG completion = 0;
    {
        std::lock_guard lock(m_lock);
        record = std::move(m_run.record);
        failureTold = m_run.failureTold;
        completion = m_run.completion;
    }
    // Every write of the run is done once its filters have stopped.
    if (!record)
        return;
    record->Close();
    m_lastOutcome = record->Outcome(completion);
    if (TraceEnabled())
        Trace(std::string("the run stopped: ") + RunEndingName(m_lastOutcome.ending) + ", " +
              std::to_string(m_lastOutcome.pictures) + " pictures, " +
              std::to_string(m_lastOutcome.files.written) + " frame files written, " +
              std::to_string(m_lastOutcome.files.failed) + " failed" +
              (FAILED(m_lastOutcome.failure) ? ", failure " + TraceCode(m_lastOutcome.failure)
                                             : std::string()));
    // Frame files written beside the streaming thread may find that no file can be written after
    // the stream has ended and the wait has said so; why is still told, before the summary.
    if (!failureTold && record->EndedAtAPicture())
        AddErrorReason(record->FailureReason());
    AddErrorReason(record->EndReason());
    AddErrorReason(record->PictureNotes());
    if (SUCCEEDED(record->Failure()) && record->EndedEarly() && record->Pictures() == 0)
        AddErrorReason(kStoppedBeforeAnyPictureReason);
    if (m_request.describeFiles)
        AddErrorReason(m_request.describeFiles(record->Files()));
}

HRESULT CFilterGraph::SetRunRequest(const RunRequest& request)
{
    {
        std::lock_guard lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
    }
    m_request = request;
    return S_OK;
}

RunOutcome CFilterGraph::LastRunOutcome() { return m_lastOutcome; }

std::shared_ptr<CRunRecord> CFilterGraph::CurrentRun()
{
    std::lock_guard lock(m_lock);
    return m_run.record;
}

HRESULT CFilterGraph::Run()
{
    const HRESULT hr = ChangeState(State_Running);
    SayWhenOutOfMemory(hr);
    return hr;
}

HRESULT CFilterGraph::Pause()
{
    const HRESULT hr = ChangeState(State_Paused);
    SayWhenOutOfMemory(hr);
    return hr;
}

HRESULT CFilterGraph::Stop() { return ChangeState(State_Stopped); }

HRESULT CFilterGraph::GetState(LONG, OAFilterState* pfs)
{
    if (pfs == nullptr)
        return E_POINTER;
    // Does not wait for a transition: until ChangeState publishes, the previous state is returned.
    std::lock_guard lock(m_lock);
    *pfs = m_state;
    return S_OK;
}

HRESULT CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                               LONG msTimeout)
{
    if (lEventCode == nullptr || lParam1 == nullptr || lParam2 == nullptr)
        return E_POINTER;
    std::unique_lock lock(m_lock);
    // INFINITE is -1 as a LONG and is kept; any other negative value becomes 0, a plain poll.
    const DWORD timeout =
        msTimeout == static_cast<LONG>(INFINITE) ? INFINITE : std::max<LONG>(msTimeout, 0);
    if (!m_changed.Wait(lock, timeout, [this] { return !m_events.empty(); })) {
        *lEventCode = 0;
        *lParam1 = *lParam2 = 0;
        return E_ABORT;
    }
    Event event = m_events.front();
    m_events.pop_front();
    *lEventCode = event.code;
    *lParam1 = event.param1;
    *lParam2 = event.param2;
    return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode)
{
    if (pEvCode == nullptr)
        return E_POINTER;
    *pEvCode = 0;
    std::unique_lock lock(m_lock);
    const std::shared_ptr<CRunRecord> record = m_run.record;
    CPumpedWait::Pumping pumping;
    if (record) {
        pumping.framesReceived = [&record] { return record->Pictures(); };
        pumping.streamNotices = [&record] { return record->TakeStreamNotices(); };
        pumping.onStop = [&record] { record->EndEarly(); };
    }
    const DWORD timeout =
        msTimeout == static_cast<LONG>(INFINITE) ? INFINITE : std::max<LONG>(msTimeout, 0);
    auto done = [this] { return m_run.completion != 0 || m_state == State_Stopped; };
    if (record)
        record->WakeOnNotice(GetWaitPump());
    const bool held = m_changed.Wait(lock, timeout, done, pumping);
    if (record)
        record->WakeOnNotice(nullptr);
    if (!held)
        return E_ABORT;
    if (m_run.completion == 0)
        return VFW_E_WRONG_STATE;
    const LONG completion = m_run.completion;
    *pEvCode = completion;
    m_run.failureTold = completion == EC_ERRORABORT;
    lock.unlock();
    if (completion == EC_ERRORABORT && record) {
        const std::string reason = record->FailureReason();
        if (!reason.empty())
            SetErrorReason(reason);
    }
    if (IWaitPump* pump = GetWaitPump())
        pump->RunWaitEnded();
    return S_OK;
}

HRESULT CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    std::lock_guard lock(m_lock);
    if (m_run.record && (EventCode == EC_STREAM_ERROR_STOPPED || EventCode == EC_ERRORABORT))
        m_run.record->Fail(static_cast<HRESULT>(EventParam1), std::string());
    switch (EventCode) {
    case EC_COMPLETE:
        if (m_run.completion == 0 && ++m_run.endsSeen >= m_run.endsExpected)
            Complete(EndedBy(), m_run.record ? m_run.record->Failure() : S_OK);
        return S_OK;
    case EC_ERRORABORT:
        if (m_run.completion == 0)
            Complete(EC_ERRORABORT, EventParam1);
        return S_OK;
    default:
        break;
    }
    // Filters notify from their failure paths, memory running out among them: nothing here may
    // throw. An event with no room in the queue is lost; the run's end is never.
    try {
        m_events.push_back({EventCode, EventParam1, EventParam2});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_changed.NotifyAll();
    return S_OK;
}

LONG CFilterGraph::EndedBy() const
{
    if (!m_run.record)
        return EC_COMPLETE;
    // Failure outranks an early end, so a run that was both reports the error. Called with m_lock
    // held.
    if (FAILED(m_run.record->Failure()))
        return EC_ERRORABORT;
    return m_run.record->EndedEarly() ? EC_USERABORT : EC_COMPLETE;
}

void CFilterGraph::Complete(LONG code, LONG_PTR param1)
{
    m_run.completion = code;
    try {
        Trace(std::string("the run completed with ") +
              (code == EC_COMPLETE ? "EC_COMPLETE"
               : code == EC_USERABORT
                   ? "EC_USERABORT"
                   : "EC_ERRORABORT " + TraceCode(static_cast<HRESULT>(param1))));
        m_events.push_back({code, param1, 0});
    } catch (const std::bad_alloc&) {
        // The wait for the run's end looks at the completion, which stands.
    }
    m_changed.NotifyAll();
}
