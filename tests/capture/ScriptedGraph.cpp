#include "tests/capture/ScriptedGraph.h"

#include "tests/capture/StubPin.h"

#include "output/FrameFilesSummary.h"
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// The log inside has no lock, so entries have to come from the thread that drives the graph. The
// delivery loop itself neither logs nor reads the script.
GraphScript g_script;

void Log(const std::string& entry) { g_script.log.push_back(entry); }

// Logs the procedure's Release calls by name; the stand-ins' own references go through
// AddRefObject/ReleaseObject and are not logged.
#define LOGGED_REFCOUNT(name)                                                                      \
    ULONG AddRef() override { return AddRefObject(); }                                             \
    ULONG Release() override                                                                       \
    {                                                                                              \
        Log(std::string("Release:") + name);                                                       \
        return ReleaseObject();                                                                    \
    }

// Both Connect and Render take pins, but these only stand for a direction; the graph never calls
// into them.
class ScriptedPin final : public ComObjectBase, public StubPin {
public:
    explicit ScriptedPin(PIN_DIRECTION dir) : StubPin(dir) {}

    LOGGED_REFCOUNT("pin")
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
};

// Takes its own reference on each pin, so the pins stay valid even if the filter goes away while
// the enumerator is in use. Its refcounting is the plain kind, so releasing it leaves no log
// entry.
class ScriptedPinEnum final : public ComObjectBase, public IEnumPins {
public:
    explicit ScriptedPinEnum(std::vector<ScriptedPin*> pins) : m_pins(std::move(pins))
    {
        for (ScriptedPin* pin : m_pins)
            pin->AddRefObject();
    }
    ~ScriptedPinEnum() override
    {
        for (ScriptedPin* pin : m_pins)
            pin->ReleaseObject();
    }

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Hands out up to cPins pins from the current position and gives S_FALSE when fewer were left.
    // For the one-pin reader, Next(1) gives the pin and S_OK, and a second Next(1) gives nothing
    // and S_FALSE.
    HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override
    {
        ULONG fetched = 0;
        while (fetched < cPins && m_next < m_pins.size()) {
            ScriptedPin* pin = m_pins[m_next++];
            // This reference belongs to the caller, whose later Release is what shows up as
            // "Release:pin".
            pin->AddRefObject();
            ppPins[fetched++] = pin;
        }
        // COM lets a caller that asks for a single item pass null for the count.
        if (pcFetched != nullptr)
            *pcFetched = fetched;
        return fetched == cPins ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }

private:
    std::vector<ScriptedPin*> m_pins;
    size_t m_next = 0;
};

// A filter with a fixed list of pins, owned by it.
class ScriptedFilter : public ComObjectBase, public IBaseFilter {
public:
    ScriptedFilter(const char* name, std::vector<PIN_DIRECTION> pins) : m_name(name)
    {
        // A new pin starts with one reference, which the filter keeps until its destructor.
        for (PIN_DIRECTION dir : pins)
            m_pins.push_back(new ScriptedPin(dir));
    }
    // Drops the filter's own reference only, so a pin the caller still holds outlives the filter.
    ~ScriptedFilter() override
    {
        for (ScriptedPin* pin : m_pins)
            pin->ReleaseObject();
    }

    ULONG AddRef() override { return AddRefObject(); }
    ULONG Release() override
    {
        // Logged before the reference is dropped, since ReleaseObject may destroy this object and
        // m_name with it.
        Log("Release:" + m_name);
        return ReleaseObject();
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Stop() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT GetState(DWORD, FILTER_STATE* pState) override
    {
        *pState = State_Stopped;
        return S_OK;
    }
    HRESULT EnumPins(IEnumPins** ppEnum) override
    {
        *ppEnum = new ScriptedPinEnum(m_pins);
        return S_OK;
    }
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }

protected:
    std::string m_name;
    std::vector<ScriptedPin*> m_pins;
};

// An object separate from the reader, so that releasing the file interface is logged under its own
// name. It cannot be queried back to the filter.
class ScriptedFileSource final : public ComObjectBase, public IFileSourceFilter {
public:
    LOGGED_REFCOUNT("filesource")
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE*) override
    {
        // Logged before the scripted result is returned, so a failed load still shows which name
        // was asked for.
        Log("Load:" + WideToAnsi(pszFileName));
        return g_script.loadResult;
    }
    HRESULT GetCurFile(LPWSTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
};

class ScriptedReader final : public ScriptedFilter {
public:
    ScriptedReader() : ScriptedFilter("reader", {PINDIR_OUTPUT}) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The new object's first reference passes to the caller, so there is no AddRef here. Each
        // query makes another object.
        if (riid == IID_IFileSourceFilter) {
            *ppv = static_cast<IFileSourceFilter*>(new ScriptedFileSource);
            return S_OK;
        }
        // Other interfaces, and the refusal of unknown ones, are left to the base filter.
        return ScriptedFilter::QueryInterface(riid, ppv);
    }
};

// The grabber's control interface. Callbacks are the only cross-thread state: set before Run
// and cleared after WaitForCompletion, which joins the delivering thread.
class ScriptedSampleGrabber final : public ComObjectBase, public ISampleGrabber {
public:
    LOGGED_REFCOUNT("samplegrabber")
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetOneShot(BOOL OneShot) override
    {
        Log("SetOneShot:" + std::to_string(OneShot));
        return S_OK;
    }
    HRESULT SetMediaType(const AM_MEDIA_TYPE* pType) override
    {
        Log("SetMediaType");
        // Thrown after the call is logged. This lets a test see how the procedure cleans up when a
        // C++ exception, and not a failed HRESULT, leaves a graph call.
        if (g_script.throwInSetMediaType)
            throw std::runtime_error("scripted failure");
        // A wrong type does not fail the call; it adds an entry, which a test that compares the
        // log will notice.
        if (pType->majortype != MEDIATYPE_Video || pType->subtype != MEDIASUBTYPE_RGB24)
            Log("SetMediaType:unexpected type");
        return S_OK;
    }
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* pType) override
    {
        Log("GetConnectedMediaType");
        // On failure pType is left untouched, so the caller has no format block to free.
        if (FAILED(g_script.mediaTypeResult))
            return g_script.mediaTypeResult;
        pType->majortype = MEDIATYPE_Video;
        pType->subtype = MEDIASUBTYPE_RGB24;
        pType->formattype = g_script.formatType;
        if (g_script.hasFormatBlock) {
            // The block is never smaller than a VIDEOINFOHEADER, which keeps the copy below in
            // bounds when the script claims less. With formatBytes at 87, 88 bytes are allocated
            // and 87 are reported.
            size_t bytes = std::max<size_t>(g_script.formatBytes, sizeof(VIDEOINFOHEADER));
            // By COM convention the receiver of a media type frees its format block with the task
            // allocator, so the block has to come from there.
            auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
            std::memset(block, 0, bytes);
            VIDEOINFOHEADER vih{};
            vih.bmiHeader = g_script.bmiHeader;
            std::memcpy(block, &vih, sizeof(vih));
            pType->pbFormat = block;
        }
        // Set even when there is no block, so a test can present a size without data. In that case
        // pbFormat stays as the caller passed it.
        pType->cbFormat = g_script.formatBytes;
        return g_script.mediaTypeResult;
    }
    HRESULT SetBufferSamples(BOOL BufferThem) override
    {
        Log("SetBufferSamples:" + std::to_string(BufferThem));
        return S_OK;
    }
    // Works in two steps, as the real interface does: a null pBuffer asks for the size, and a
    // second call with memory gets the bytes. The steps have separate results, so a test can fail
    // either one.
    HRESULT GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) override
    {
        Log("GetCurrentBuffer");
        if (pBuffer == nullptr) {
            // FAILED lets success codes such as S_FALSE through, and these still fill in the size
            // before they are returned.
            if (FAILED(g_script.sizeQueryResult))
                return g_script.sizeQueryResult;
            *pBufferSize = static_cast<LONG>(g_script.currentBuffer.size());
            return g_script.sizeQueryResult;
        }
        // Runs before copyResult is read, so the hook can still change the outcome of this very
        // call.
        if (g_script.beforeCopy)
            g_script.beforeCopy();
        if (FAILED(g_script.copyResult))
            return g_script.copyResult;
        // The whole script buffer is copied, so the caller's memory must hold the size given by
        // the earlier query.
        std::memcpy(pBuffer, g_script.currentBuffer.data(), g_script.currentBuffer.size());
        *pBufferSize = static_cast<LONG>(g_script.currentBuffer.size());
        return g_script.copyResult;
    }
    HRESULT GetCurrentSample(IMediaSample**) override { return E_NOTIMPL; }
    HRESULT SetCallback(ISampleGrabberCB* pCallback, LONG WhichMethodToCallback) override
    {
        Log(std::string("SetCallback:") + (pCallback ? "sink" : "null") + ":" +
            std::to_string(WhichMethodToCallback));
        // Kept without a reference: the sink has to stay alive until WaitForCompletion has
        // returned.
        m_callback = pCallback;
        return S_OK;
    }

    ISampleGrabberCB* Callback() const { return m_callback; }

private:
    ISampleGrabberCB* m_callback = nullptr;
};

// The sample grabber most recently handed out by a grabber filter, kept without a reference. The
// graph's Run reads the callback through it, so the procedure must still hold that interface when
// it starts the graph.
ScriptedSampleGrabber* g_liveGrabber = nullptr;

class ScriptedGrabberFilter final : public ScriptedFilter {
public:
    ScriptedGrabberFilter() : ScriptedFilter("grabber", {PINDIR_INPUT, PINDIR_OUTPUT}) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Like the reader's file interface, the control interface is a new object whose first
        // reference goes to the caller. The script can refuse it to imitate a filter without one.
        if (riid == IID_ISampleGrabber) {
            if (!g_script.grabberHasInterface) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            g_liveGrabber = new ScriptedSampleGrabber;
            *ppv = static_cast<ISampleGrabber*>(g_liveGrabber);
            return S_OK;
        }
        return ScriptedFilter::QueryInterface(riid, ppv);
    }
};

class ScriptedEvent;
class ScriptedControl;

class ScriptedGraph final : public ComObjectBase, public IGraphBuilder {
public:
    ~ScriptedGraph() override
    {
        for (IBaseFilter* filter : m_filters)
            static_cast<ScriptedFilter*>(filter)->ReleaseObject();
    }

    LOGGED_REFCOUNT("graph")
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override
    {
        Log("AddFilter:" + WideToAnsi(pName));
        // The cast reaches the unlogged refcount, which IBaseFilter does not offer. It is valid
        // because the filters come from the factories below; any other IBaseFilter would break it.
        static_cast<ScriptedFilter*>(pFilter)->AddRefObject();
        m_filters.push_back(pFilter);
        return S_OK;
    }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override
    {
        // Null pins change the log entry but not the result, so a test can tell a missing pin from
        // a refused connection.
        Log(ppinOut && ppinIn ? "Connect" : "Connect:null");
        return g_script.connectResult;
    }
    HRESULT Render(IPin* ppinOut) override
    {
        Log(ppinOut ? "Render" : "Render:null");
        // Unlike Connect, a null pin fails here whatever the script says.
        return ppinOut ? g_script.renderResult : E_POINTER;
    }

    void Run()
    {
        Log("Run");
        g_script.run = std::make_shared<CRunRecord>();
        MakeFrameFileRunCurrent(g_script.run);
        ISampleGrabberCB* callback = g_liveGrabber ? g_liveGrabber->Callback() : nullptr;
        if (callback == nullptr || g_script.framesToDeliver == 0)
            return;
        int frames = g_script.framesToDeliver;
        LONG bytes = g_script.frameBytes;
        m_streaming = std::thread([callback, frames, bytes, run = g_script.run] {
            CFrameFileRunScope scope(run);
            std::vector<BYTE> frame(static_cast<size_t>(bytes));
            for (int i = 0; i < frames && !run->EndedEarly(); ++i) {
                std::memset(frame.data(), (i + 1) & 0xFF, frame.size());
                callback->BufferCB(i / 25.0, frame.data(), bytes);
            }
        });
    }
    void WaitForCompletion()
    {
        Log("WaitForCompletion");
        if (m_streaming.joinable())
            m_streaming.join();
    }

private:
    std::vector<IBaseFilter*> m_filters;
    std::thread m_streaming;
};

class ScriptedEvent final : public ComObjectBase, public IMediaEvent {
public:
    explicit ScriptedEvent(ScriptedGraph* graph) : m_graph(graph) { m_graph->AddRefObject(); }
    ~ScriptedEvent() override { m_graph->ReleaseObject(); }

    LOGGED_REFCOUNT("event")
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetEvent(LONG*, LONG_PTR*, LONG_PTR*, LONG) override { return E_ABORT; }
    // Joins the delivering thread first, so the record can be read afterwards without a race. A
    // failed run still returns S_OK and shows in the event code, which then takes precedence over
    // the scripted completionCode.
    HRESULT WaitForCompletion(LONG, LONG* pEvCode) override
    {
        m_graph->WaitForCompletion();
        const bool failed = g_script.run && FAILED(g_script.run->Failure());
        if (failed)
            SetErrorReason(g_script.run->FailureReason());
        *pEvCode = failed ? EC_ERRORABORT : g_script.completionCode;
        return S_OK;
    }
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

private:
    ScriptedGraph* m_graph;
};

class ScriptedControl final : public ComObjectBase, public IMediaControl {
public:
    explicit ScriptedControl(ScriptedGraph* graph) : m_graph(graph) { m_graph->AddRefObject(); }
    ~ScriptedControl() override { m_graph->ReleaseObject(); }

    LOGGED_REFCOUNT("control")
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Run() override
    {
        m_graph->Run();
        return S_OK;
    }
    HRESULT Pause() override { return S_OK; }
    // Only logs. It neither ends delivery nor joins the thread, so WaitForCompletion is still
    // needed after a Run with frames.
    HRESULT Stop() override
    {
        Log("Stop");
        return S_OK;
    }
    HRESULT GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }

private:
    ScriptedGraph* m_graph;
};

// The graph's run interface, as the real graph has it: takes the request, and gives the outcome
// of the last run from its record. Its references are not logged: the procedure never names it.
class ScriptedRun final : public ComObjectBase, public IGraphRun {
public:
    explicit ScriptedRun(ScriptedGraph* graph) : m_graph(graph) { m_graph->AddRefObject(); }
    ~ScriptedRun() override { m_graph->ReleaseObject(); }

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT SetRunRequest(const RunRequest& request) override
    {
        g_script.request = request;
        return S_OK;
    }
    RunOutcome LastRunOutcome() override
    {
        if (!g_script.run)
            return {};
        const bool failed = FAILED(g_script.run->Failure());
        return g_script.run->Outcome(failed ? EC_ERRORABORT : g_script.completionCode);
    }
    std::shared_ptr<CRunRecord> CurrentRun() override { return g_script.run; }

private:
    ScriptedGraph* m_graph;
};

HRESULT ScriptedGraph::QueryInterface(REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IGraphBuilder || riid == IID_IFilterGraph) {
        *ppv = static_cast<IGraphBuilder*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IMediaEvent && g_script.graphHasEvent) {
        *ppv = static_cast<IMediaEvent*>(new ScriptedEvent(this));
        return S_OK;
    }
    if (riid == IID_IMediaControl && g_script.graphHasControl) {
        *ppv = static_cast<IMediaControl*>(new ScriptedControl(this));
        return S_OK;
    }
    if (riid == IID_IGraphRun) {
        *ppv = static_cast<IGraphRun*>(new ScriptedRun(this));
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The object starts with one reference, a successful query adds the caller's, and dropping the
// first leaves one. If the query fails, that same drop destroys the object. ReleaseObject is used
// so that none of this appears in the log.
template <typename T> HRESULT CreateAs(REFIID riid, void** ppv)
{
    auto* object = new T;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->ReleaseObject();
    return hr;
}

HRESULT CreateGraph(REFIID riid, void** ppv) { return CreateAs<ScriptedGraph>(riid, ppv); }
HRESULT CreateReader(REFIID riid, void** ppv) { return CreateAs<ScriptedReader>(riid, ppv); }
HRESULT CreateGrabber(REFIID riid, void** ppv)
{
    return CreateAs<ScriptedGrabberFilter>(riid, ppv);
}

class ScriptedRenderer final : public ScriptedFilter {
public:
    ScriptedRenderer() : ScriptedFilter("renderer", {PINDIR_INPUT}) {}
};

HRESULT CreateRenderer(REFIID riid, void** ppv) { return CreateAs<ScriptedRenderer>(riid, ppv); }

} // namespace

GraphScript& Script() { return g_script; }

std::string RunSummary()
{
    return g_script.run ? FrameFilesSummary(g_script.run->Files()) : std::string();
}

void RegisterScriptedGraph()
{
    g_script = GraphScript{};
    // An earlier test's grabber may be gone by now, and Run would otherwise follow the old
    // pointer.
    g_liveGrabber = nullptr;
    CoRegisterClass(CLSID_FilterGraph, CreateGraph);
    CoRegisterClass(CLSID_WMAsfReader, CreateReader);
    CoRegisterClass(CLSID_SampleGrabber, CreateGrabber);
    CoRegisterClass(CLSID_NullRenderer, CreateRenderer);
}

// Not stored in g_liveGrabber, so a graph's Run does not deliver to it.
ISampleGrabber* CreateScriptedSampleGrabber() { return new ScriptedSampleGrabber; }
