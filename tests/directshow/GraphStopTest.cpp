// Ending a run early and what crosses threads around a run: a stop asked by the waiting thread's
// pump (also while the source is silent), a frame limit, the count of pictures given to the pump,
// the reason for a stream error carried from the streaming thread to the waiting thread, and the
// summary of frame files added at Stop.
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/directshow/base/OwnedMediaType.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/GraphRun.h"
#include "platform/win32/File.h"
#include "platform/win32/Sleep.h"
#include "platform/win32/WaitPump.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/directshow/PacketFeeder.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/MmshReplayServer.h"
#include "tests/support/MmshServer.h"
#include "tests/support/MediaSuite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr LONG kWaitMs = 30000;
constexpr int kLongFrames = 200;
constexpr int kBFrameFrames = 60;

// A wait pump for tests. It checks how it is called (on the thread that made it, in slices of at
// most 50 ms, with a count that never falls, with the graph's lock free: it asks the graph its
// state), and asks to stop once stopWhen says so and from then on.
class TestPump final : public IWaitPump {
public:
    bool Pump(DWORD timeoutMs, LONG framesReceived) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_owner);
        EXPECT_LE(timeoutMs, 50u);
        ++calls;
        if (framesReceived >= 0) {
            EXPECT_GE(framesReceived, lastFrames);
            lastFrames = framesReceived;
        }
        if (control != nullptr) {
            OAFilterState state;
            control->GetState(0, &state);
        }
        if (!stopped && stopWhen && stopWhen(framesReceived)) {
            stoppedAt = Clock::now();
            framesAtStop = framesReceived;
            stopped = true;
        }
        return stopped;
    }
    std::function<bool(LONG framesReceived)> stopWhen;
    IMediaControl* control = nullptr;

    int calls = 0;
    LONG lastFrames = 0;
    LONG framesAtStop = -1;
    Clock::time_point stoppedAt;
    std::atomic<bool> stopped{false};

private:
    const std::thread::id m_owner = std::this_thread::get_id();
};

// The pump installed on this thread for a scope.
class InstalledPump {
public:
    explicit InstalledPump(IWaitPump* pump) { SetWaitPump(pump); }
    ~InstalledPump() { SetWaitPump(nullptr); }
    InstalledPump(const InstalledPump&) = delete;
    InstalledPump& operator=(const InstalledPump&) = delete;
};

std::vector<BYTE> CurrentBuffer(ISampleGrabber* grabber)
{
    LONG size = 0;
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    std::vector<BYTE> bytes(static_cast<size_t>(std::max<LONG>(size, 0)));
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(bytes.data())), S_OK);
    return bytes;
}

class GraphStop : public MediaSuite {
protected:
    static void SetUpTestSuite()
    {
        MakeSuiteClip(kLongFrames);
        std::string error;
        // Pictures held back in the codec come out at the end: a limit must hold against them.
        ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v",
                               std::to_string(kBFrameFrames), "-c:v", "mpeg4", "-bf", "2", "-f",
                               "asf", BFrameClip()},
                              &error))
            << error;
    }
    static std::string LongClip() { return Clip(); }
    static std::string BFrameClip() { return SuiteFile("bframes.asf"); }

    void SetUp() override
    {
        MediaSuite::SetUp();
        SetErrorReason("");
    }
};

TEST_F(GraphStop, StopEndsTheRunWithUserAbortAfterThePicturesSoFar)
{
    FrameCollector frames;
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(LongClip()), S_OK);
    ASSERT_EQ(capture.Connect(), S_OK);
    capture.grabber->SetBufferSamples(TRUE);
    capture.grabber->SetCallback(&frames, 1);

    TestPump pump;
    pump.control = capture.control.Get();
    pump.stopWhen = [](LONG received) { return received >= 10; };
    // The stream waits at its tenth picture until the stop has been asked, so the stop comes in
    // the middle of the stream whatever the speed of decoding.
    frames.AfterFrame(10, [&pump] {
        const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
        while (!pump.stopped && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    size_t atReturn = 0;
    {
        InstalledPump installed(&pump);
        ASSERT_EQ(capture.control->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(capture.event->WaitForCompletion(kWaitMs, &code), S_OK);
        EXPECT_EQ(code, EC_USERABORT);
        atReturn = frames.frames.size();
        EXPECT_EQ(pump.framesAtStop, 10) << "the pump is given the pictures received so far";
        EXPECT_GE(pump.calls, 1);
        // Pictures decoded before the stop may drain; reading stops.
        EXPECT_GE(atReturn, 10u);
        EXPECT_LT(atReturn, 20u);
        ASSERT_FALSE(frames.frames.empty());
        EXPECT_EQ(CurrentBuffer(capture.grabber.Get()), frames.frames.back());

        // As the capture procedure goes on: the pause, the snapshot, the teardown.
        Sleep(300);
        EXPECT_EQ(frames.frames.size(), atReturn) << "a picture came after the stop was answered";
        EXPECT_EQ(CurrentBuffer(capture.grabber.Get()), frames.frames.back());
        EXPECT_EQ(capture.control->Stop(), S_OK);
    }
    EXPECT_EQ(frames.frames.size(), atReturn);
    capture.grabber->SetCallback(nullptr, 1);

    // The next run plays the whole stream again.
    FrameCollector again;
    TestPump quiet;
    InstalledPump installed(&quiet);
    capture.grabber->SetCallback(&again, 1);
    EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_COMPLETE);
    capture.grabber->SetCallback(nullptr, 1);
    ASSERT_EQ(again.frames.size(), size_t{kLongFrames});
    EXPECT_EQ(again.frames[0], frames.frames[0]);
    EXPECT_EQ(quiet.lastFrames, kLongFrames) << "the pump hears the run's final count";
}

TEST_F(GraphStop, StopWhileTheServerIsSilentIsAnsweredWithinASecond)
{
    MmshReplayServer server(LongClip(), MmshReplayServer::Ending::GoSilent, 4);
    ASSERT_GT(server.Port(), 0);
    FrameCollector frames;
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(server.Address("mmsh")), S_OK);
    ASSERT_EQ(capture.Connect(), S_OK);
    capture.grabber->SetCallback(&frames, 1);

    TestPump pump;
    Clock::time_point started;
    pump.stopWhen = [&started](LONG) {
        return Clock::now() - started >= std::chrono::milliseconds(300);
    };
    InstalledPump installed(&pump);
    started = Clock::now();
    ASSERT_EQ(capture.control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(capture.event->WaitForCompletion(kWaitMs, &code), S_OK);
    const Clock::time_point answered = Clock::now();
    ASSERT_TRUE(pump.stopped);
    EXPECT_EQ(code, EC_USERABORT) << "a read aborted by the stop is no stream error";
    EXPECT_LT(answered - pump.stoppedAt, std::chrono::seconds(1));
    EXPECT_LT(answered - started, AsfSource::kReadStallTimeout)
        << "the source's own time-out ended it";
    const Clock::time_point stopping = Clock::now();
    EXPECT_EQ(capture.control->Stop(), S_OK);
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
    capture.grabber->SetCallback(nullptr, 1);
}

// A broadcast joined well after its start, as a Windows Media server gives it (VLC, live, at
// the file's pace), stopped by a frame limit: every picture is a whole picture of the stream.
TEST_F(GraphStop, LiveStreamJoinedLateGivesWholePicturesUpToTheLimit)
{
    if (!MmshServer::Available())
        GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
    std::vector<std::vector<BYTE>> reference;
    std::string error;
    ASSERT_TRUE(DecodeWithFfmpeg(LongClip(), 176, 144, &reference, &error)) << error;
    std::unique_ptr<MmshServer> server =
        MmshServer::Start(LongClip(), SuiteFile("vlc.log"), &error);
    ASSERT_NE(server, nullptr) << error;
    // Well past the first key frame, whatever the server's start took.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    FrameCollector frames;
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(server->Address("mmsh")), S_OK);
    ASSERT_EQ(capture.Connect(), S_OK);
    capture.grabber->SetCallback(&frames, 1);
    ASSERT_EQ(capture.LimitPictures(20), S_OK);
    TestPump pump;
    InstalledPump installed(&pump);
    EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_USERABORT);
    capture.grabber->SetCallback(nullptr, 1);
    ASSERT_EQ(frames.frames.size(), 20u);
    for (size_t i = 0; i < frames.frames.size(); ++i) {
        double best = 0;
        for (const std::vector<BYTE>& picture : reference)
            best = std::max(best, Psnr(frames.frames[i], picture, 176, 144));
        EXPECT_GE(best, 38.0) << "picture " << i << " is no whole picture of the stream";
    }
}

struct LimitCase {
    const char* name;
    bool bFrames;
    LONG limit;
    LONG method; // of SetCallback
};

class GraphFrameLimit : public GraphStop, public testing::WithParamInterface<LimitCase> {};

TEST_P(GraphFrameLimit, ExactlyThatManyPicturesReachTheCallbackAndTheBuffer)
{
    const LimitCase& shape = GetParam();
    const size_t total = shape.bFrames ? kBFrameFrames : kLongFrames;
    const size_t expected = std::min(total, static_cast<size_t>(shape.limit));
    FrameCollector frames;
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(shape.bFrames ? BFrameClip() : LongClip()), S_OK);
    ASSERT_EQ(capture.Connect(), S_OK);
    capture.grabber->SetBufferSamples(TRUE);
    capture.grabber->SetCallback(&frames, shape.method);
    ASSERT_EQ(capture.LimitPictures(shape.limit), S_OK);
    TestPump pump;
    InstalledPump installed(&pump);
    EXPECT_EQ(capture.RunToEnd(kWaitMs), expected < total ? EC_USERABORT : EC_COMPLETE);
    Sleep(100);
    EXPECT_EQ(frames.frames.size(), expected);
    EXPECT_EQ(frames.sampleCalls, shape.method == 0 ? expected : 0u);
    ASSERT_FALSE(frames.frames.empty());
    EXPECT_EQ(CurrentBuffer(capture.grabber.Get()), frames.frames.back());
    capture.grabber->SetCallback(nullptr, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, GraphFrameLimit,
    testing::Values(LimitCase{"OnePicture", false, 1, 1}, LimitCase{"Seven", false, 7, 1},
                    LimitCase{"SevenToSampleCB", false, 7, 0},
                    LimitCase{"SevenWithHeldBackPictures", true, 7, 1},
                    LimitCase{"AllButTheLast", true, kBFrameFrames - 1, 1},
                    LimitCase{"MoreThanTheStream", false, kLongFrames + 50, 1}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// A feeder offering pictures straight to a grabber, for runs whose events a test makes itself.
class FedGraph {
public:
    FedGraph()
    {
        VIDEOINFOHEADER info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 16;
        info.bmiHeader.biHeight = 16;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biSizeImage = 16 * 16 * 3;
        OwnedMediaType type;
        type.Get().majortype = MEDIATYPE_Video;
        type.Get().subtype = MEDIASUBTYPE_RGB24;
        type.SetFormat(FORMAT_VideoInfo, &info, sizeof info);
        feeder = PacketFeeder::Create(type.Get());
        EXPECT_EQ(capture.BuildFed(feeder.Get(), feeder->Output()), S_OK);
    }

    // Runs the graph, calls stream on a thread of its own as the streaming thread, and waits for
    // the run's end on this thread; the event code.
    LONG Run(const std::function<void()>& stream)
    {
        EXPECT_EQ(capture.control->Run(), S_OK);
        std::thread streaming(stream);
        LONG code = 0;
        EXPECT_EQ(capture.event->WaitForCompletion(kWaitMs, &code), S_OK);
        streaming.join();
        return code;
    }

    ComPtr<PacketFeeder> feeder;
    CaptureGraph capture;
};

TEST_F(GraphStop, LimitReachedBeforeRunHasReturnedStillEndsTheRunAsStopped)
{
    FedGraph fed;
    fed.capture.grabber->SetBufferSamples(TRUE);
    fed.feeder->OnRun([&fed] {
        EXPECT_EQ(fed.feeder->Feed(std::vector<BYTE>(16 * 16 * 3, 0x80), 0, true), S_FALSE)
            << "the last picture the limit allows ends the grabber's stream";
        EXPECT_EQ(fed.feeder->Feed(std::vector<BYTE>(16 * 16 * 3, 0x40), 0, true), S_FALSE);
    });
    ASSERT_EQ(fed.capture.LimitPictures(1), S_OK);
    TestPump pump;
    InstalledPump installed(&pump);
    EXPECT_EQ(fed.capture.RunToEnd(kWaitMs), EC_USERABORT);
    EXPECT_EQ(CurrentBuffer(fed.capture.grabber.Get()), std::vector<BYTE>(16 * 16 * 3, 0x80));
}

struct ErrorCase {
    const char* name;
    LONG code;
};

class GraphErrorReason : public GraphStop, public testing::WithParamInterface<ErrorCase> {};

TEST_P(GraphErrorReason, ReasonRecordedOnTheStreamingThreadReachesTheWaitingThread)
{
    const std::string reason = "The server at mmsh://127.0.0.1:1/ stopped sending.";
    std::string leftOnStreamingThread = "not looked at";
    {
        FedGraph fed;
        const LONG code = fed.Run([&] {
            fed.feeder->Fail(GetParam().code, E_FAIL, reason);
            if (GetParam().code == EC_STREAM_ERROR_STOPPED)
                fed.feeder->End();
            leftOnStreamingThread = PeekErrorReason();
        });
        EXPECT_EQ(code, EC_ERRORABORT);
        EXPECT_EQ(TakeErrorReason(), reason);
    }
    EXPECT_EQ(leftOnStreamingThread, "") << "the reason went to the run, not to the thread";
}

INSTANTIATE_TEST_SUITE_P(Codes, GraphErrorReason,
                         testing::Values(ErrorCase{"StreamErrorThenEnd", EC_STREAM_ERROR_STOPPED},
                                         ErrorCase{"ErrorAbort", EC_ERRORABORT}),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(GraphStop, NormalEndLeavesTheWaitingThreadsRecordAlone)
{
    SetErrorReason("earlier");
    FedGraph fed;
    EXPECT_EQ(fed.Run([&] { fed.feeder->End(); }), EC_COMPLETE);
    EXPECT_EQ(PeekErrorReason(), "earlier");
    SetErrorReason("");
}

// A request whose words for the frame files name the first and last written and the first that
// failed.
RunRequest TellingTheFiles()
{
    RunRequest request;
    request.describeFiles = [](const FrameFileTally& files) {
        return files.firstWritten + " " + files.lastWritten + " " + files.firstFailed;
    };
    return request;
}

TEST_F(GraphStop, StopAddsTheSummaryOfTheFramesWrittenInTheRun)
{
    {
        FedGraph fed;
        ASSERT_EQ(fed.capture.Ask(TellingTheFiles()), S_OK);
        ComPtr<IGraphRun> graphRun;
        ASSERT_EQ(fed.capture.graph->QueryInterface(IID_IGraphRun,
                                                    reinterpret_cast<void**>(graphRun.Put())),
                  S_OK);
        EXPECT_EQ(fed.Run([&] {
            // As the grabber's callback writes them, on the streaming thread.
            CFrameFileRunScope streaming(graphRun->CurrentRun());
            RecordFrameFileWritten("shot1.bmp");
            RecordFrameFileWritten("shot2.bmp");
            fed.feeder->End();
        }),
                  EC_COMPLETE);
        EXPECT_EQ(PeekErrorReason(), "") << "the summary belongs to the Stop, after the last write";
        EXPECT_EQ(fed.capture.control->Stop(), S_OK);
        const std::string summary = TakeErrorReason();
        EXPECT_NE(summary.find("shot1.bmp"), std::string::npos) << summary;
        EXPECT_NE(summary.find("shot2.bmp"), std::string::npos) << summary;

        // A file outside a run belongs to no run, and a Stop outside a run adds nothing.
        EXPECT_EQ(CurrentFrameFileRun(), nullptr);
        RecordFrameFileWritten("shot3.bmp");
        EXPECT_EQ(fed.capture.control->Stop(), S_OK);
        EXPECT_EQ(TakeErrorReason(), "");
    }
    {
        // The last release of a running graph stops it, and takes the summary too.
        FedGraph fed;
        ASSERT_EQ(fed.capture.Ask(TellingTheFiles()), S_OK);
        ASSERT_EQ(fed.capture.control->Run(), S_OK);
        RecordFrameFileWritten("shot4.bmp");
        fed.capture.control.Reset();
        fed.capture.event.Reset();
        fed.capture.grabberFilter.Reset();
        fed.capture.graph.Reset();
        fed.feeder.Reset();
        const std::string summary = TakeErrorReason();
        EXPECT_NE(summary.find("shot4.bmp"), std::string::npos) << summary;
    }
}

// A frame file written beside the streaming thread may find its folder gone only after the
// stream has ended and the wait has said so; Stop still tells why the run ended, before the
// summary, and only once when the wait had told it already.
TEST_F(GraphStop, AFrameFileThatEndsTheRunAfterTheWaitStillSaysWhy)
{
    const std::string why = "No frame file can be written: the folder /gone does not exist.";
    for (bool beforeTheEnd : {false, true}) {
        SCOPED_TRACE(beforeTheEnd ? "before the end" : "after the wait");
        FedGraph fed;
        ASSERT_EQ(fed.capture.Ask(TellingTheFiles()), S_OK);
        ComPtr<IGraphRun> graphRun;
        ASSERT_EQ(fed.capture.graph->QueryInterface(IID_IGraphRun,
                                                    reinterpret_cast<void**>(graphRun.Put())),
                  S_OK);
        auto failAsAWorker = [&] {
            std::thread worker([&, run = graphRun->CurrentRun()] {
                CFrameFileRunScope scope(run);
                EndRunForFrameFiles(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), why);
                RecordFrameFileFailed("gone/f1.bmp", "the output folder does not exist");
            });
            worker.join();
        };
        const LONG code = fed.Run([&] {
            if (beforeTheEnd)
                failAsAWorker();
            fed.feeder->End();
        });
        EXPECT_EQ(code, beforeTheEnd ? EC_ERRORABORT : EC_COMPLETE);
        std::string told = beforeTheEnd ? TakeErrorReason() : std::string();
        if (!beforeTheEnd)
            failAsAWorker();
        EXPECT_EQ(fed.capture.control->Stop(), S_OK);
        told += TakeErrorReason();
        const size_t reason = told.find(why);
        ASSERT_NE(reason, std::string::npos) << told;
        EXPECT_EQ(told.find(why, reason + 1), std::string::npos) << "told twice: " << told;
        EXPECT_LT(reason, told.find("gone/f1.bmp")) << told;
    }
}

} // namespace
