// Building graphs through the public interfaces: classes and their interfaces, the reader's pins,
// pin enumeration and reference counts, Connect with and without a decoder, Render, the graph's
// control and events, and the Sample Grabber's controls.
#include "platform/com/ComObject.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/MediaSuite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// An upper limit for a run that hangs; a run that completes ends the wait early.
constexpr LONG kWaitMs = 60000;
constexpr DWORD kWmv2 = 0x32564D57; // "WMV2"

// Release returns the count that is left, so the pair reads it without changing it. The caller's
// own reference is included, and the number means something only while no other thread takes or
// drops one.
ULONG CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Every pin in the result holds one reference, which is part of any count a test takes while the
// vector lives.
std::vector<ComPtr<IPin>> AllPins(IBaseFilter* filter)
{
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pinEnum;
    EXPECT_EQ(filter->EnumPins(pinEnum.Put()), S_OK);
    ComPtr<IPin> pin;
    // The fetched count may be null because one pin is asked for at a time. The move leaves pin
    // empty, ready for the next Put.
    while (pinEnum->Next(1, pin.Put(), nullptr) == S_OK)
        pins.push_back(std::move(pin));
    return pins;
}

// A failed creation is recorded and gives an empty pointer, so a test that goes on must be ready
// for one.
template <class T> ComPtr<T> Create(REFCLSID clsid, REFIID iid)
{
    ComPtr<T> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid,
                               reinterpret_cast<void**>(object.Put())),
              S_OK);
    return object;
}

// One clip with video and audio for the whole suite; each test builds its own graph on it.
class GraphBuild : public MediaSuite {
protected:
    // The 30 is the number of video frames, which the run tests count on: 30 callbacks for one
    // run, 60 for two.
    static void SetUpTestSuite() { MakeSuiteClip(30); }
};

TEST_F(GraphBuild, ClassesGiveTheirInterfaces)
{
    struct Case {
        const char* name;
        CLSID clsid;
        std::vector<IID> interfaces;
    };
    const Case cases[] = {
        {"graph",
         CLSID_FilterGraph,
         {IID_IUnknown, IID_IGraphBuilder, IID_IFilterGraph, IID_IMediaControl, IID_IMediaEvent}},
        {"reader", CLSID_WMAsfReader, {IID_IUnknown, IID_IBaseFilter, IID_IFileSourceFilter}},
        {"grabber", CLSID_SampleGrabber, {IID_IUnknown, IID_IBaseFilter, IID_ISampleGrabber}},
        {"renderer", CLSID_NullRenderer, {IID_IUnknown, IID_IBaseFilter}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> object = Create<IUnknown>(c.clsid, IID_IUnknown);
        ASSERT_TRUE(object);
        for (const IID& iid : c.interfaces) {
            ComPtr<IUnknown> asked;
            EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(asked.Put())), S_OK);
            EXPECT_TRUE(asked);
        }
        // Starts as a pointer that is not null, so the check below proves that a refused
        // QueryInterface clears it.
        void* none = &none;
        // The callback interface is implemented by the user of the grabber, so none of these
        // classes may claim it.
        EXPECT_EQ(object->QueryInterface(IID_ISampleGrabberCB, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        // Back to the one reference held here: the interfaces asked for have been released, and
        // the refused request took none.
        EXPECT_EQ(CountOf(object.Get()), 1u);
    }
}

TEST_F(GraphBuild, ReaderHasOnePinPerStreamOnlyAfterLoad)
{
    auto reader = Create<IBaseFilter>(CLSID_WMAsfReader, IID_IBaseFilter);
    // The streams are unknown until a file is loaded, so there is nothing to make pins from.
    EXPECT_TRUE(AllPins(reader.Get()).empty());
    ComPtr<IFileSourceFilter> source;
    ASSERT_EQ(reader.As(IID_IFileSourceFilter, &source), S_OK);
    ASSERT_EQ(source->Load(AnsiToWide(Clip()).c_str(), nullptr), S_OK);
    // A loaded reader refuses another Load, even of the same file, so its pins cannot change under
    // a connection.
    EXPECT_EQ(source->Load(AnsiToWide(Clip()).c_str(), nullptr), E_UNEXPECTED);

    LPWSTR name = nullptr;
    ASSERT_EQ(source->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::wstring(name), AnsiToWide(Clip()));
    // The name is allocated for the caller, who frees it with the COM task allocator.
    CoTaskMemFree(name);

    std::vector<ComPtr<IPin>> pins = AllPins(reader.Get());
    ASSERT_EQ(pins.size(), 2u);
    AM_MEDIA_TYPE types[2]{};
    for (size_t i = 0; i < 2; ++i) {
        PIN_DIRECTION direction;
        ASSERT_EQ(pins[i]->QueryDirection(&direction), S_OK);
        EXPECT_EQ(direction, PINDIR_OUTPUT);
        ComPtr<IPin> peer;
        EXPECT_EQ(pins[i]->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
        PIN_INFO info{};
        ASSERT_EQ(pins[i]->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.pFilter, reader.Get());
        // QueryPinInfo returns the filter with a reference added, which has to be given back or
        // the reader would leak.
        info.pFilter->Release();
    }
    // The types offered are what a direct connection to the Null Renderer gets.
    auto renderer = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    auto graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    ASSERT_EQ(graph->AddFilter(reader.Get(), L"WM ASF Reader"), S_OK);
    // One renderer serves both pins in turn. It has a single input, so it must be taken out of the
    // graph, which disconnects it, before the next round.
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Null Renderer"), S_OK);
        ComPtr<IPin> in = CaptureGraph::FirstPin(renderer.Get(), PINDIR_INPUT);
        ASSERT_EQ(graph->ConnectDirect(pins[i].Get(), in.Get(), nullptr), S_OK);
        // The type is a copy with its own format block, so it can still be read after the
        // disconnection and has to be freed at the end.
        ASSERT_EQ(pins[i]->ConnectionMediaType(&types[i]), S_OK);
        ASSERT_EQ(graph->RemoveFilter(renderer.Get()), S_OK);
        ComPtr<IPin> peer;
        EXPECT_EQ(pins[i]->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED) << "removing disconnects";
    }
    EXPECT_TRUE(types[0].majortype == MEDIATYPE_Video);
    EXPECT_TRUE(types[0].subtype == MediaSubtypeFromFourCC(kWmv2));
    ASSERT_TRUE(types[0].formattype == FORMAT_VideoInfo);
    // 88 bytes is the size of a VIDEOINFOHEADER, and codec data may follow it. The check has to
    // come before the cast below.
    ASSERT_GE(types[0].cbFormat, 88u);
    const auto* video = reinterpret_cast<const VIDEOINFOHEADER*>(types[0].pbFormat);
    EXPECT_EQ(video->bmiHeader.biWidth, 176);
    EXPECT_EQ(video->bmiHeader.biHeight, 144);
    EXPECT_EQ(video->bmiHeader.biCompression, kWmv2);
    EXPECT_TRUE(types[1].majortype == MEDIATYPE_Audio);
    EXPECT_TRUE(types[1].formattype == FORMAT_WaveFormatEx);
    // Frees the format blocks that ConnectionMediaType allocated.
    FreeMediaType(types[0]);
    FreeMediaType(types[1]);
}

TEST_F(GraphBuild, EnumeratorWalksPinsInOrderAndReleasesEachOnce)
{
    auto grabber = Create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
    std::vector<ComPtr<IPin>> pins = AllPins(grabber.Get());
    ASSERT_EQ(pins.size(), 2u);
    // Taken while pins holds one reference to each; the same vector is still alive for the
    // comparison at the end.
    const ULONG inCount = CountOf(pins[0].Get());
    const ULONG outCount = CountOf(pins[1].Get());
    PIN_DIRECTION direction;
    pins[0]->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_INPUT);
    pins[1]->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_OUTPUT);

    ComPtr<IEnumPins> pinEnum;
    ASSERT_EQ(grabber->EnumPins(pinEnum.Put()), S_OK);
    IPin* two[2] = {};
    ULONG fetched = 0;
    // Next adds a reference to each pin it returns. The array holds plain pointers, so both are
    // released by hand.
    ASSERT_EQ(pinEnum->Next(2, two, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(two[0], pins[0].Get());
    EXPECT_EQ(two[1], pins[1].Get());
    two[0]->Release();
    two[1]->Release();
    IPin* one = nullptr;
    // Both pins have been handed out, so the enumerator gives S_FALSE and no pin.
    EXPECT_EQ(pinEnum->Next(1, &one, nullptr), S_FALSE);
    EXPECT_EQ(one, nullptr);
    // When more than one pin is asked for, the caller must learn how many came, so a null count is
    // refused.
    EXPECT_EQ(pinEnum->Next(2, two, nullptr), E_POINTER);

    ASSERT_EQ(pinEnum->Reset(), S_OK);
    // Reset and Skip(1) leave the enumerator before the second pin, and the clone must start from
    // there and not from the beginning.
    ASSERT_EQ(pinEnum->Skip(1), S_OK);
    ComPtr<IEnumPins> clone;
    ASSERT_EQ(pinEnum->Clone(clone.Put()), S_OK);
    ASSERT_EQ(clone->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(one, pins[1].Get()) << "a clone goes on where the original was";
    one->Release();
    // The clone's Next has not moved the original, which still has one pin to go and so cannot
    // skip five.
    EXPECT_EQ(pinEnum->Skip(5), S_FALSE);

    // Enumerators may hold references to the pins, so both go before the counts are compared.
    pinEnum.Reset();
    clone.Reset();
    EXPECT_EQ(CountOf(pins[0].Get()), inCount);
    EXPECT_EQ(CountOf(pins[1].Get()), outCount);
}

TEST_F(GraphBuild, ConnectPutsADecoderBetweenAndHoldsOneReferencePerSide)
{
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(Clip()), S_OK);
    std::vector<ComPtr<IPin>> readerPins = AllPins(capture.reader.Get());
    ASSERT_EQ(readerPins.size(), 2u);
    ComPtr<IPin> grabberIn = CaptureGraph::FirstPin(capture.grabberFilter.Get(), PINDIR_INPUT);
    // Counts before any connection, against which the references taken by the peers are measured
    // below.
    const ULONG videoCount = CountOf(readerPins[0].Get());
    const ULONG audioCount = CountOf(readerPins[1].Get());
    const ULONG inCount = CountOf(grabberIn.Get());

    // Audio: neither the grabber nor a decoder takes it, and no decoder stays behind.
    const long beforeFailure = PlatformObjectsAlive();
    EXPECT_EQ(capture.graph->Connect(readerPins[1].Get(), grabberIn.Get()), VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(PlatformObjectsAlive(), beforeFailure);
    EXPECT_EQ(CountOf(readerPins[1].Get()), audioCount);

    ASSERT_EQ(capture.graph->Connect(readerPins[0].Get(), grabberIn.Get()), S_OK);
    ComPtr<IPin> upstream;
    ASSERT_EQ(grabberIn->ConnectedTo(upstream.Put()), S_OK);
    EXPECT_NE(upstream.Get(), readerPins[0].Get()) << "a decoder sits between";
    ComPtr<IPin> decoderIn;
    ASSERT_EQ(readerPins[0]->ConnectedTo(decoderIn.Put()), S_OK);
    // The reader's peer and the grabber's peer are different pins of one filter, which shows that
    // a single decoder was put between them.
    PIN_INFO upstreamInfo{}, decoderInfo{};
    upstream->QueryPinInfo(&upstreamInfo);
    decoderIn->QueryPinInfo(&decoderInfo);
    EXPECT_EQ(upstreamInfo.pFilter, decoderInfo.pFilter);
    upstreamInfo.pFilter->Release();
    decoderInfo.pFilter->Release();
    decoderIn.Reset();
    EXPECT_EQ(CountOf(readerPins[0].Get()), videoCount + 1) << "held by the decoder's input";
    EXPECT_GT(CountOf(grabberIn.Get()), inCount) << "held by the decoder's output";
    // A connected pin must be refused before another decoder is tried.
    EXPECT_EQ(capture.graph->Connect(readerPins[0].Get(), grabberIn.Get()),
              VFW_E_ALREADY_CONNECTED);

    // Each side lets go of its peer when it is disconnected.
    ASSERT_EQ(capture.graph->Disconnect(grabberIn.Get()), S_OK);
    EXPECT_EQ(capture.graph->Disconnect(grabberIn.Get()), S_FALSE);
    ASSERT_EQ(capture.graph->Disconnect(upstream.Get()), S_OK);
    EXPECT_EQ(CountOf(grabberIn.Get()), inCount);
    upstream.Reset();
}

TEST_F(GraphBuild, RenderCompletesToAFilterInTheGraphOrFails)
{
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(Clip()), S_OK);
    EXPECT_EQ(capture.graph->Render(nullptr), E_POINTER);
    ComPtr<IPin> grabberOut = CaptureGraph::FirstPin(capture.grabberFilter.Get(), PINDIR_OUTPUT);
    // Which failure is reported is left open; it matters only that an unconnected grabber cannot
    // be rendered.
    EXPECT_TRUE(FAILED(capture.graph->Render(grabberOut.Get())))
        << "the grabber's input is not connected";
    ASSERT_EQ(capture.Connect(), S_OK);
    ComPtr<IPin> rendered;
    // The graph must have used the renderer already in it and not made another, so the peer's
    // filter is compared with the one from Build.
    ASSERT_EQ(capture.grabberOut->ConnectedTo(rendered.Put()), S_OK);
    PIN_INFO info{};
    rendered->QueryPinInfo(&info);
    EXPECT_EQ(info.pFilter, capture.renderer.Get());
    info.pFilter->Release();

    // The audio pin: the renderer's one input is taken, and the grabber upstream is not offered.
    std::vector<ComPtr<IPin>> readerPins = AllPins(capture.reader.Get());
    EXPECT_EQ(capture.graph->Render(readerPins[1].Get()), VFW_E_CANNOT_RENDER);
    // The output rendered by Connect has its peer, and asking again must not look for a second
    // one.
    EXPECT_EQ(capture.graph->Render(capture.grabberOut.Get()), VFW_E_ALREADY_CONNECTED);
}

// A capture graph on the suite's clip, connected and configured as the capture procedure does.
class GraphRun : public GraphBuild {
protected:
    void SetUp() override
    {
        GraphBuild::SetUp();
        capture = std::make_unique<CaptureGraph>();
        ASSERT_EQ(capture->Build(Clip()), S_OK);
        ASSERT_EQ(capture->Connect(), S_OK);
        // Without one-shot the run goes on to the end of the clip. Buffering keeps a copy of the
        // last picture for GetCurrentBuffer.
        capture->grabber->SetOneShot(FALSE);
        capture->grabber->SetBufferSamples(TRUE);
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so frames would go before capture. Resetting the
        // graph here ends the streaming while the collector, which counts no references, still
        // exists.
        capture.reset();
        GraphBuild::TearDown();
    }

    std::unique_ptr<CaptureGraph> capture;
    FrameCollector frames;
};

TEST_F(GraphRun, StopIsSafeBeforeRunAndWaitingNeedsARun)
{
    // A value that is no event code, so the checks for 0 prove that a failed wait writes it.
    LONG code = -1;
    EXPECT_EQ(capture->control->Stop(), S_OK);
    // With an infinite timeout, a graph that did not refuse at once would hang the test.
    EXPECT_EQ(capture->event->WaitForCompletion(INFINITE, &code), VFW_E_WRONG_STATE);
    EXPECT_EQ(code, 0);

    // Paused, nothing flows, so the wait runs out.
    capture->grabber->SetCallback(&frames, 1);
    ASSERT_EQ(capture->control->Pause(), S_OK);
    code = -1;
    // Running out of time gives E_ABORT, unlike the refusal above, and again sets the code to 0.
    EXPECT_EQ(capture->event->WaitForCompletion(50, &code), E_ABORT);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(frames.frames.empty());

    EXPECT_EQ(capture->control->Run(), S_OK);
    EXPECT_EQ(capture->event->WaitForCompletion(kWaitMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    capture->grabber->SetCallback(nullptr, 1);
    EXPECT_EQ(frames.frames.size(), 30u);
    OAFilterState state;
    capture->control->GetState(0, &state);
    // Completion does not stop the graph; it stays in the running state until Stop is called.
    EXPECT_EQ(state, State_Running);
}

TEST_F(GraphRun, RunAfterStopPlaysFromTheStartAgain)
{
    // Stays set across Stop, so the second run adds to the same vectors: frame 0 of that run is at
    // index 30.
    capture->grabber->SetCallback(&frames, 1);
    EXPECT_EQ(capture->RunToEnd(kWaitMs), EC_COMPLETE);
    ASSERT_EQ(capture->control->Stop(), S_OK);
    EXPECT_EQ(capture->RunToEnd(kWaitMs), EC_COMPLETE);
    capture->grabber->SetCallback(nullptr, 1);
    ASSERT_EQ(frames.frames.size(), 60u);
    // The same frame decoded twice must match byte for byte and carry the same time, so the second
    // run neither goes on from the end nor keeps decoder state from the first.
    EXPECT_EQ(frames.frames[0], frames.frames[30]);
    EXPECT_EQ(frames.times[0], frames.times[30]);
}

TEST_F(GraphRun, ReleaseWhileRunningStopsTheStreamFirst)
{
    capture->grabber->SetCallback(&frames, 1);
    ASSERT_EQ(capture->control->Run(), S_OK);
    // The capture procedure's releases, without its Stop.
    capture->control.Reset();
    capture->grabber.Reset();
    capture->event.Reset();
    // The last of the interfaces the procedure lets go. Other members of capture are still held,
    // so the streaming has to be ended by the graph's release and not by the filters going away.
    capture->graph.Reset();
    // Any number of frames may have come by now. Reading the count without a lock is right only
    // because the stream has stopped.
    const size_t delivered = frames.frames.size();
    capture.reset();
    EXPECT_EQ(frames.frames.size(), delivered) << "no callback after the graph went";
}

TEST_F(GraphRun, CallbacksComeOncePerFrameInEitherMode)
{
    // Mode 0 asks for SampleCB. sampleCalls counts those calls alone, so its 30 shows which of the
    // two methods was used, and the 30 frames show that BufferCB was not called as well.
    capture->grabber->SetCallback(&frames, 0);
    EXPECT_EQ(capture->RunToEnd(kWaitMs), EC_COMPLETE);
    EXPECT_EQ(frames.sampleCalls, 30u);
    EXPECT_EQ(frames.frames.size(), 30u);
    // 0 and 1 are the two modes; another number is refused.
    EXPECT_EQ(capture->grabber->SetCallback(&frames, 2), E_INVALIDARG);
}

TEST_F(GraphRun, CompletionIsQueuedAsAnEventToo)
{
    EXPECT_EQ(capture->RunToEnd(kWaitMs), EC_COMPLETE);
    LONG code = 0;
    LONG_PTR first = -1, second = -1;
    // The run has been waited for already, yet its completion must still be in the queue. For
    // EC_COMPLETE the first parameter is the result of the run, here S_OK.
    ASSERT_EQ(capture->event->GetEvent(&code, &first, &second, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(capture->event->FreeEventParams(code, first, second), S_OK);
    // The queue held that one event. With a timeout of 0 an empty queue answers E_ABORT at once.
    EXPECT_EQ(capture->event->GetEvent(&code, &first, &second, 0), E_ABORT);
}

TEST_F(GraphRun, OneShotTakesOneFrameAndCompletes)
{
    // Replaces what SetUp chose. The clip has 30 frames, so a single one collected shows that the
    // grabber ended the stream itself.
    capture->grabber->SetOneShot(TRUE);
    capture->grabber->SetCallback(&frames, 1);
    EXPECT_EQ(capture->RunToEnd(kWaitMs), EC_COMPLETE);
    capture->grabber->SetCallback(nullptr, 1);
    EXPECT_EQ(frames.frames.size(), 1u);
}

TEST_F(GraphRun, CurrentBufferAnswersWithItsFailureCodes)
{
    LONG size = 0;
    EXPECT_EQ(capture->grabber->GetCurrentBuffer(nullptr, nullptr), E_POINTER);
    // Connected and buffering, but no picture has come yet. This differs from buffering being off,
    // which is asked next and gives E_INVALIDARG.
    EXPECT_EQ(capture->grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE)
        << "nothing yet";
    capture->grabber->SetBufferSamples(FALSE);
    EXPECT_EQ(capture->grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG);
    capture->grabber->SetBufferSamples(TRUE);
    EXPECT_EQ(capture->RunToEnd(kWaitMs), EC_COMPLETE);

    // A null buffer asks only for the size, so the caller can allocate before asking for the
    // picture.
    ASSERT_EQ(capture->grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    // Rows of a bitmap are padded to a multiple of four bytes. Here 176 * 3 = 528 is one already,
    // so the picture takes 528 * 144 = 76032 bytes.
    const LONG stride = (176 * 3 + 3) & ~3;
    EXPECT_EQ(size, stride * 144);
    std::vector<BYTE> buffer(static_cast<size_t>(size));
    // One byte short must be refused and not filled in part.
    LONG tooSmall = size - 1;
    EXPECT_EQ(capture->grabber->GetCurrentBuffer(&tooSmall, reinterpret_cast<LONG*>(buffer.data())),
              E_OUTOFMEMORY);
    LONG larger = size + 100;
    EXPECT_EQ(capture->grabber->GetCurrentBuffer(&larger, reinterpret_cast<LONG*>(buffer.data())),
              S_OK);
    // The size passed in is that of the buffer, 76132, and the one handed back is what was
    // written, 76032.
    EXPECT_EQ(larger, size);

    ComPtr<IMediaSample> sample;
    ASSERT_EQ(capture->grabber->GetCurrentSample(sample.Put()), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), size);

    // A grabber outside any graph has no connection, so it has neither a picture nor a type to
    // give.
    auto lone = Create<ISampleGrabber>(CLSID_SampleGrabber, IID_ISampleGrabber);
    EXPECT_EQ(lone->GetCurrentBuffer(&size, nullptr), VFW_E_NOT_CONNECTED);
    AM_MEDIA_TYPE type{};
    EXPECT_EQ(lone->GetConnectedMediaType(&type), VFW_E_NOT_CONNECTED);
}

// A program that takes its pictures through the callback and never reads the current buffer
// says so in its request: the grabber then keeps no picture for the buffer (which would hold a
// converted picture's memory between pictures), and every picture still reaches the callback.
TEST_F(GraphBuild, ARunWhoseCurrentBufferIsUnreadKeepsNoPictureForIt)
{
    for (const bool unread : {false, true}) {
        SCOPED_TRACE(unread ? "unread" : "read");
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(Clip()), S_OK);
        RunRequest request;
        request.currentBufferUnread = unread;
        ASSERT_EQ(capture.Ask(request), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        FrameCollector frames;
        capture.grabber->SetCallback(&frames, 1);
        EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_COMPLETE);
        capture.grabber->SetCallback(nullptr, 1);
        EXPECT_EQ(frames.frames.size(), 30u);
        LONG size = 0;
        EXPECT_EQ(capture.grabber->GetCurrentBuffer(&size, nullptr),
                  unread ? VFW_E_WRONG_STATE : S_OK);
    }
}

// The hand-over the capture procedure relies on: once SetCallback has returned, the callback's
// last call is over and what it wrote may be read without a lock.
TEST_F(GraphRun, SetCallbackWaitsForTheRunningCallback)
{
    // Only this flag is atomic. written is a plain int on purpose: the test may read it because
    // SetCallback has waited, and for no other reason.
    std::atomic<bool> inside{false};
    int written = 0;
    frames.AfterFrame(3, [&] {
        // Set before the sleep, so the test calls SetCallback while the hook is still running. If
        // it returned without waiting, written would most likely still be 1.
        inside = true;
        written = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = 2;
    });
    capture->grabber->SetCallback(&frames, 1);
    ASSERT_EQ(capture->control->Run(), S_OK);
    // Waits for the third frame's callback to be entered, which makes the overlap certain without
    // guessing at times.
    while (!inside)
        std::this_thread::yield();
    capture->grabber->SetCallback(nullptr, 1);
    EXPECT_EQ(written, 2);
    const size_t seen = frames.frames.size();
    LONG code = 0;
    // The graph plays on without a callback. Waiting for its end gives a late call every chance to
    // show up in the count.
    capture->event->WaitForCompletion(kWaitMs, &code);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(frames.frames.size(), seen) << "no call after the callback was removed";
    // The next frame may still win the lock from SetCallback once the third call is over.
    EXPECT_GE(seen, 3u);
}

TEST_F(GraphBuild, GrabberWithoutATypeTakesAnyStream)
{
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(Clip()), S_OK);
    // An all-zero type names no major type and so lifts the restriction. With the type from Build,
    // this audio pin is refused in the decoder test above.
    AM_MEDIA_TYPE any{};
    ASSERT_EQ(capture.grabber->SetMediaType(&any), S_OK);
    std::vector<ComPtr<IPin>> readerPins = AllPins(capture.reader.Get());
    ComPtr<IPin> grabberIn = CaptureGraph::FirstPin(capture.grabberFilter.Get(), PINDIR_INPUT);
    ASSERT_EQ(capture.graph->Connect(readerPins[1].Get(), grabberIn.Get()), S_OK);
    AM_MEDIA_TYPE type{};
    // Gives a copy of the type of the grabber's input, whose format block belongs to the caller
    // and is freed below.
    ASSERT_EQ(capture.grabber->GetConnectedMediaType(&type), S_OK);
    EXPECT_TRUE(type.majortype == MEDIATYPE_Audio);
    FreeMediaType(type);
}

} // namespace
