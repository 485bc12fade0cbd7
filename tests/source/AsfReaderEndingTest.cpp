// The reader's side of an ending: the reason of a broken stream recorded in the run's record
// before the graph hears of it, the end of the stream reaching pins that refused samples, Load
// keeping a thread with a wait pump alive and stopping on request, and a stream without video.
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/KnownGuids.h"
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/directshow/DShow.h"
#include "platform/directshow/GraphRun.h"
#include "platform/directshow/base/FilterBase.h"
#include "platform/win32/File.h"
#include "platform/win32/WaitPump.h"

#include "tests/source/ClipFolder.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Stands in for the graph: gives its filters a run record, and takes their events with, for each,
// the reason that the record held at that moment.
class EventRecorder final : public ComObjectBase,
                            public IFilterGraph,
                            public IMediaEventSink,
                            public IGraphRun {
public:
    struct Event {
        LONG code;
        LONG_PTR param;
        std::string reason;
    };

    COM_OBJECT_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IFilterGraph)
            *ppv = static_cast<IFilterGraph*>(this);
        else if (riid == IID_IMediaEventSink)
            *ppv = static_cast<IMediaEventSink*>(this);
        else if (riid == IID_IGraphRun)
            *ppv = static_cast<IGraphRun*>(this);
        else
            return *ppv = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }

    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR) override
    {
        std::lock_guard lock(m_lock);
        m_events.push_back({code, param1, m_run->FailureReason()});
        m_changed.notify_all();
        return S_OK;
    }
    HRESULT SetRunRequest(const RunRequest&) override { return E_NOTIMPL; }
    RunOutcome LastRunOutcome() override { return {}; }
    std::shared_ptr<CRunRecord> CurrentRun() override { return m_run; }

    // The events so far, once one with the code has come or the time is up.
    std::vector<Event> WaitFor(LONG code, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, limit, [&] {
            for (const Event& event : m_events)
                if (event.code == code)
                    return true;
            return false;
        });
        return m_events;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    const std::shared_ptr<CRunRecord> m_run = std::make_shared<CRunRecord>();
};

// Takes any type and answers every sample the same way; where its data ends it completes.
class AnsweringSink final : public CFilterBase {
public:
    static ComPtr<AnsweringSink> Create(HRESULT answer)
    {
        auto sink = ComPtr<AnsweringSink>::Adopt(new AnsweringSink(answer));
        sink->m_input = CInputPin::Create(sink.Get(), L"In");
        sink->AddPin(sink->m_input);
        return sink;
    }
    HRESULT CheckInputType(CInputPin*, const AM_MEDIA_TYPE&) override { return S_OK; }
    HRESULT Receive(CInputPin*, IMediaSample*) override
    {
        ++received;
        return m_answer;
    }
    IPin* Input() const { return m_input.Get(); }

    std::atomic<int> received{0};

private:
    explicit AnsweringSink(HRESULT answer) : m_answer(answer) {}
    const HRESULT m_answer;
    ComPtr<CInputPin> m_input;
};

ComPtr<IPin> FirstVideoPin(IBaseFilter* filter)
{
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Put());
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        if (info.pFilter != nullptr)
            info.pFilter->Release();
        if (std::wstring(info.achName).rfind(L"Raw Video", 0) == 0)
            return pin;
    }
    return {};
}

class AsfReaderEnding : public ClipFolder {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        ClipFolder::SetUp();
        aliveBefore = PlatformObjectsAlive();
    }
    void TearDown() override
    {
        SetWaitPump(nullptr);
        AsfSource::SetDefaultTimeoutsForTesting(AsfSource::kDefaultTimeouts);
        TakeErrorReason();
    }

    ComPtr<IBaseFilter> NewReader()
    {
        ComPtr<IBaseFilter> reader;
        EXPECT_EQ(CoCreateInstance(CLSID_WMAsfReader, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, reinterpret_cast<void**>(reader.Put())),
                  S_OK);
        return reader;
    }
    HRESULT Load(IBaseFilter* reader, const std::string& address)
    {
        ComPtr<IFileSourceFilter> source;
        EXPECT_EQ(
            reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(source.Put())),
            S_OK);
        const std::wstring wide(address.begin(), address.end());
        return source->Load(wide.c_str(), nullptr);
    }

    // Loads the address into a reader, connects its video to a sink that answers every sample
    // so, runs both and returns the events up to the sink's completion.
    std::vector<EventRecorder::Event> Run(const std::string& address, HRESULT answer, int* received)
    {
        auto events = ComPtr<EventRecorder>::Adopt(new EventRecorder);
        ComPtr<IBaseFilter> reader = NewReader();
        EXPECT_EQ(Load(reader.Get(), address), S_OK);
        ComPtr<AnsweringSink> sink = AnsweringSink::Create(answer);
        reader->JoinFilterGraph(events.Get(), L"reader");
        sink->JoinFilterGraph(events.Get(), L"sink");
        ComPtr<IPin> video = FirstVideoPin(reader.Get());
        EXPECT_EQ(video->Connect(sink->Input(), nullptr), S_OK);
        sink->Run(0);
        reader->Run(0);
        std::vector<EventRecorder::Event> seen = events->WaitFor(EC_COMPLETE, 20s);
        reader->Stop();
        sink->Stop();
        video->Disconnect();
        sink->Input()->Disconnect();
        reader->JoinFilterGraph(nullptr, nullptr);
        sink->JoinFilterGraph(nullptr, nullptr);
        *received = sink->received;
        return seen;
    }

    long aliveBefore = 0;
};

TEST_F(AsfReaderEnding, ABrokenStreamsReasonIsInTheRunsRecordWhenTheGraphHearsOfIt)
{
    const std::string whole = ReadWholeFile(clip);
    const std::string cut = folder.File("cut.asf");
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);

    int received = 0;
    const std::vector<EventRecorder::Event> events = Run(cut, S_OK, &received);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, EC_STREAM_ERROR_STOPPED);
    EXPECT_EQ(events[0].param, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
    EXPECT_NE(events[0].reason.find("The stream was cut short ("), std::string::npos)
        << events[0].reason;
    // No picture was made of the packets here: the run counts none, and the packets are said.
    EXPECT_NE(events[0].reason.find(cut + " ends after 0 frames (" + std::to_string(received) +
                                    (received == 1 ? " video packet)." : " video packets).")),
              std::string::npos)
        << events[0].reason;
    EXPECT_EQ(events[1].code, EC_COMPLETE);
    EXPECT_EQ(PlatformObjectsAlive(), aliveBefore);
}

// Pins that take no more samples, with a success code (S_FALSE) or a failure, still get the end
// of the stream, so that the graph's wait ends.
TEST_F(AsfReaderEnding, PinsThatRefuseSamplesStillGetTheEndOfTheStream)
{
    for (const HRESULT answer : {S_FALSE, HRESULT(E_FAIL)}) {
        SCOPED_TRACE(answer);
        int received = 0;
        const std::vector<EventRecorder::Event> events = Run(clip, answer, &received);
        EXPECT_EQ(received, 1);
        ASSERT_FALSE(events.empty()) << "no end reached the sink";
        if (FAILED(answer)) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0].code, EC_STREAM_ERROR_STOPPED);
            EXPECT_EQ(events[0].param, answer);
        }
        EXPECT_EQ(events.back().code, EC_COMPLETE);
    }
    EXPECT_EQ(PlatformObjectsAlive(), aliveBefore);
}

TEST_F(AsfReaderEnding, AStreamWithoutVideoLoadsAndSaysSo)
{
    std::string error;
    const std::string sound = folder.File("sound.asf");
    ASSERT_TRUE(MakeSoundOnlyAsfFile(sound, &error)) << error;
    TakeErrorReason();
    EXPECT_EQ(Load(NewReader().Get(), sound), S_OK);
    EXPECT_EQ(TakeErrorReason(), "There is no video stream in " + sound + ".");
    EXPECT_EQ(Load(NewReader().Get(), clip), S_OK);
    EXPECT_EQ(TakeErrorReason(), "");
}

// Counts its calls on the thread that installed it, and asks to stop after a number of them.
class CountingPump final : public IWaitPump {
public:
    explicit CountingPump(int stopAfter) : m_stopAfter(stopAfter) {}
    bool Pump(DWORD timeoutMs, LONG framesReceived) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_thread);
        EXPECT_LE(timeoutMs, 50u);
        EXPECT_EQ(framesReceived, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return ++calls > m_stopAfter && m_stopAfter >= 0;
    }
    int calls = 0;

private:
    const int m_stopAfter;
    const std::thread::id m_thread = std::this_thread::get_id();
};

TEST_F(AsfReaderEnding, LoadPumpsWhileItConnectsAndStopsWhenThePumpAsks)
{
    ScriptedHttpServer silent({"", 0, ScriptedHttpServer::After::Hold});
    ASSERT_GT(silent.Port(), 0);
    const std::string address = silent.Address("http");

    // A stop: Load ends soon after, with the reason on this thread.
    CountingPump stopping(5);
    SetWaitPump(&stopping);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Load(NewReader().Get(), address), E_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_GT(stopping.calls, 5);
    EXPECT_EQ(TakeErrorReason(),
              "The capture was stopped before the stream " + address + " opened.");

    // No stop: the pump runs for the whole budget, and the worker's reason reaches this thread.
    AsfSource::SetDefaultTimeoutsForTesting({1s, 1s});
    CountingPump patient(-1);
    SetWaitPump(&patient);
    EXPECT_EQ(Load(NewReader().Get(), address), VFW_E_TIMEOUT);
    EXPECT_GE(patient.calls, 20);
    EXPECT_EQ(TakeErrorReason(),
              "Cannot open " + address + ": the server did not answer within 1 second.");

    EXPECT_EQ(Load(NewReader().Get(), folder.File("missing.asf")),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(TakeErrorReason(),
              "Cannot open " + folder.File("missing.asf") + ": no such file or folder.");
    EXPECT_EQ(PlatformObjectsAlive(), aliveBefore);
}

} // namespace
