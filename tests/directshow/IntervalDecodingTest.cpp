// Decoding key-picture intervals side by side gives what decoding as one stream gives: every
// picture with its pixels and time, in order, and the same outcome and reason, for files with
// short and long intervals, without an index, with the sound first, cut short, damaged, and in
// each codec that allows it. A stop with many intervals in flight ends at once and leaves nothing
// behind; a process on one core decodes as one stream, on two apart.
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/EndStream.h"
#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/BufferSample.h"
#include "platform/directshow/ffmpeg/AsfHeader.h"
#include "platform/directshow/filters/IntervalDecoders.h"
#include "platform/directshow/filters/VideoDecoder.h"
#include "platform/win32/WaitPump.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr LONG kWaitMs = 60000;
constexpr size_t kThreads = 4;

struct Outcome {
    LONG code = 0;
    std::string reason;
    std::vector<std::vector<BYTE>> frames;
    std::vector<double> times;
    std::vector<BYTE> current;
    long intervals = 0; // intervals decoded apart in the run
};

std::vector<BYTE> CurrentBuffer(ISampleGrabber* grabber)
{
    LONG size = 0;
    if (FAILED(grabber->GetCurrentBuffer(&size, nullptr)) || size <= 0)
        return {};
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(bytes.data()));
    return bytes;
}

// Captures path with that many interval threads (1: decoding as one stream).
Outcome Capture(const std::string& path, size_t threads)
{
    CVideoDecoder::SetIntervalThreadsForTesting(threads);
    Outcome outcome;
    FrameCollector frames;
    const long intervalsBefore = CIntervalDecoders::IntervalsBegun();
    {
        CaptureGraph capture;
        EXPECT_EQ(capture.Build(path), S_OK);
        EXPECT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&frames, 1);
        outcome.code = capture.RunToEnd(kWaitMs);
        outcome.reason = TakeErrorReason();
        capture.grabber->SetCallback(nullptr, 1);
        outcome.current = CurrentBuffer(capture.grabber.Get());
    }
    CVideoDecoder::SetIntervalThreadsForTesting(0);
    outcome.intervals = CIntervalDecoders::IntervalsBegun() - intervalsBefore;
    outcome.frames = std::move(frames.frames);
    outcome.times = std::move(frames.times);
    return outcome;
}

void ExpectSame(const Outcome& apart, const Outcome& whole)
{
    EXPECT_EQ(apart.code, whole.code);
    EXPECT_EQ(apart.reason, whole.reason);
    ASSERT_EQ(apart.frames.size(), whole.frames.size());
    for (size_t i = 0; i < whole.frames.size(); ++i) {
        EXPECT_TRUE(apart.frames[i] == whole.frames[i]) << "picture " << i;
        EXPECT_EQ(apart.times[i], whole.times[i]) << "picture " << i;
    }
    EXPECT_TRUE(apart.current == whole.current) << "the last picture";
}

AsfHeaderFacts FactsOf(const std::string& bytes)
{
    AsfHeaderFacts facts;
    EXPECT_EQ(ReadAsfHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &facts),
              AsfHeaderRead::Known);
    return facts;
}

enum class Change { None, DropIndex, CutMidInterval, DamageInterval };

struct FileCase {
    const char* name;
    const char* codec;
    int keyInterval;
    bool audioFirst;
    Change change;
};

class IntervalDecoding : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override { alive = PlatformObjectsAlive(); }
    void TearDown() override { EXPECT_EQ(PlatformObjectsAlive(), alive); }

    long alive = 0;
    TempDir folder;
};

TEST_P(IntervalDecoding, GivesWhatDecodingAsOneStreamGives)
{
    const FileCase& param = GetParam();
    ClipShape shape;
    shape.videoCodec = param.codec;
    shape.frames = 240;
    shape.audio = true;
    shape.audioFirst = param.audioFirst;
    shape.keyInterval = param.keyInterval;
    const std::string path = folder.File("clip.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(path, shape, &error)) << error;

    std::string bytes = ReadWholeFile(path);
    const AsfHeaderFacts facts = FactsOf(bytes);
    const int64_t packets = facts.declaredPackets;
    switch (param.change) {
    case Change::None:
        break;
    case Change::DropIndex:
        bytes.resize(static_cast<size_t>(facts.dataEnd));
        break;
    case Change::CutMidInterval:
        // Past the middle of the data, inside an interval of 12 pictures.
        bytes.resize(static_cast<size_t>(facts.dataStart + packets * 3 / 5 * facts.packetSize +
                                         facts.packetSize / 2));
        break;
    case Change::DamageInterval:
        // The payloads of three packets inside an interval, their headers left whole.
        for (int64_t p = packets / 2; p < packets / 2 + 3; ++p) {
            for (int64_t at = 40; at < facts.packetSize; at += 7)
                bytes[static_cast<size_t>(facts.dataStart + p * facts.packetSize + at)] ^= 0x5A;
        }
        break;
    }
    WriteWholeFile(path, bytes);

    const Outcome whole = Capture(path, 1);
    const Outcome apart = Capture(path, kThreads);
    EXPECT_EQ(whole.intervals, 0);
    EXPECT_GE(apart.intervals, 3) << "the intervals were decoded apart";
    ASSERT_FALSE(whole.frames.empty());
    ExpectSame(apart, whole);
    if (param.change == Change::CutMidInterval) {
        EXPECT_EQ(whole.code, EC_ERRORABORT);
        EXPECT_NE(whole.reason, "");
    } else {
        EXPECT_EQ(whole.code, EC_COMPLETE);
    }
    if (param.change == Change::None || param.change == Change::DropIndex) {
        EXPECT_EQ(whole.frames.size(), 240u);
    } else {
        EXPECT_LT(whole.frames.size(), 240u) << "the change cost pictures";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, IntervalDecoding,
    ::testing::Values(FileCase{"ShortIntervals", "wmv2", 0, false, Change::None},
                      FileCase{"LongIntervals", "wmv2", 75, false, Change::None},
                      FileCase{"NoIndex", "wmv2", 0, false, Change::DropIndex},
                      FileCase{"AudioFirst", "wmv2", 0, true, Change::None},
                      FileCase{"CutMidInterval", "wmv2", 0, false, Change::CutMidInterval},
                      FileCase{"DamagedInterval", "wmv2", 0, false, Change::DamageInterval},
                      FileCase{"Wmv1", "wmv1", 0, false, Change::None},
                      FileCase{"Msmpeg4", "msmpeg4", 0, false, Change::None},
                      FileCase{"Msmpeg4v2", "msmpeg4v2", 24, false, Change::DropIndex}),
    [](const auto& info) { return std::string(info.param.name); });

// The threads' pools fit the budget with a whole default interval each, or there are none:
// large pictures decode as one stream.
TEST(IntervalShape, PoolsFitTheBudgetWithWholeIntervalsOrThereAreNone)
{
    constexpr double kBudget = 48.0 * 1024 * 1024;
    const struct {
        LONG width;
        LONG height;
        bool apart;
    } sizes[] = {{160, 120, true}, {320, 240, true}, {640, 480, true}, {1920, 1080, false}};
    for (const auto& size : sizes) {
        for (size_t threads : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " on " +
                         std::to_string(threads));
            const CIntervalDecoders::Shape shape = CIntervalDecoders::ShapeFor(
                size.width, size.height, size.width, size.height, threads, kBudget);
            if (threads < 2 || !size.apart) {
                EXPECT_EQ(shape.threads, 0u);
                continue;
            }
            EXPECT_GE(shape.threads, 2u);
            EXPECT_LE(shape.threads, threads);
            EXPECT_GE(shape.picturesPerThread, 12u);
            const double converted =
                static_cast<double>(CVideoDecoder::RowStride(size.width)) * size.height;
            EXPECT_LE(static_cast<double>(shape.threads * shape.picturesPerThread) * converted,
                      kBudget);
        }
    }
}

// Stops when the pictures received reach a number.
class StopAt final : public IWaitPump {
public:
    explicit StopAt(LONG frames) : m_frames(frames) {}
    bool Pump(DWORD timeoutMs, LONG framesReceived) override
    {
        if (framesReceived >= m_frames && !stopped) {
            stopped = true;
            stoppedAt = std::chrono::steady_clock::now();
        }
        if (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(timeoutMs, 1)));
        return stopped;
    }

    bool stopped = false;
    std::chrono::steady_clock::time_point stoppedAt;

private:
    LONG m_frames;
};

class IntervalStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        alive = PlatformObjectsAlive();
        buffers = CBufferPool::BuffersAlive();
    }
    void TearDown() override
    {
        CVideoDecoder::SetIntervalThreadsForTesting(0);
        EXPECT_EQ(PlatformObjectsAlive(), alive);
        EXPECT_EQ(CBufferPool::BuffersAlive(), buffers);
    }

    // A clip of that many pictures, made in the test's folder; empty when ffmpeg failed.
    std::string Clip(int frames)
    {
        ClipShape shape;
        shape.frames = frames;
        const std::string path = folder.File("clip.asf");
        std::string error;
        EXPECT_TRUE(MakeAsfFile(path, shape, &error)) << error;
        return error.empty() ? path : std::string();
    }

    long alive = 0;
    long buffers = 0;
    TempDir folder;
};

// A slow grabber callback lets every thread fill its pool; the stop then ends the run at once,
// with nothing delivered after the wait returned, and every thread and buffer gone with the graph.
TEST_F(IntervalStop, StopWithManyIntervalsInFlightEndsAtOnce)
{
    const std::string path = Clip(1500);
    ASSERT_FALSE(path.empty());
    CVideoDecoder::SetIntervalThreadsForTesting(kThreads);
    const long intervalsBefore = CIntervalDecoders::IntervalsBegun();
    FrameCollector frames;
    frames.AfterFrame(20, [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    StopAt pump(20);
    size_t atReturn = 0;
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(path), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&frames, 1);
        SetWaitPump(&pump);
        ASSERT_EQ(capture.control->Run(), S_OK);
        LONG code = 0;
        EXPECT_EQ(capture.event->WaitForCompletion(kWaitMs, &code), S_OK);
        SetWaitPump(nullptr);
        const auto waited = std::chrono::steady_clock::now() - pump.stoppedAt;
        EXPECT_EQ(code, EC_USERABORT);
        EXPECT_LT(waited, std::chrono::milliseconds(1000));
        atReturn = frames.frames.size();
        // The picture being delivered when the stop came, none of those decoded ahead.
        EXPECT_LE(atReturn, 22u);
        const auto stopping = std::chrono::steady_clock::now();
        capture.control->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1000));
        EXPECT_EQ(frames.frames.size(), atReturn);
        capture.grabber->SetCallback(nullptr, 1);
    }
    EXPECT_GE(CIntervalDecoders::IntervalsBegun() - intervalsBefore, 2);
}

class OneByte final : public CBufferSample::Memory {
public:
    BYTE* Data() override { return &m_byte; }
    LONG Size() const override { return 1; }

private:
    BYTE m_byte = 0;
};

// The run can ask the decoder to end before it asks the reader: the end goes downstream at once
// behind the pictures delivered, and a sample the reader still delivers is refused (S_FALSE), not
// failed, so the reader ends its stream normally instead of reporting a broken one.
TEST_F(IntervalStop, TheDecodersEarlyEndIsARefusalUpstream)
{
    const std::string path = Clip(600);
    ASSERT_FALSE(path.empty());
    CVideoDecoder::SetIntervalThreadsForTesting(kThreads);
    FrameCollector frames;
    CaptureGraph capture;
    ASSERT_EQ(capture.Build(path), S_OK);
    ASSERT_EQ(capture.Connect(), S_OK);
    const ComPtr<IPin> grabberIn =
        CaptureGraph::FirstPin(capture.grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> decoderOut;
    ASSERT_EQ(grabberIn->ConnectedTo(decoderOut.Put()), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(decoderOut->QueryPinInfo(&info), S_OK);
    const ComPtr<IBaseFilter> decoder = ComPtr<IBaseFilter>::Adopt(info.pFilter);
    ComPtr<IEndStream> end;
    ASSERT_EQ(decoder->QueryInterface(IID_IEndStream, reinterpret_cast<void**>(end.Put())), S_OK);
    frames.AfterFrame(10, [&end] { end->EndStream(); });
    capture.grabber->SetBufferSamples(TRUE);
    capture.grabber->SetCallback(&frames, 1);
    EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_COMPLETE);
    EXPECT_GE(frames.frames.size(), 10u);
    EXPECT_LT(frames.frames.size(), 600u);

    ComPtr<IMemInputPin> decoderIn;
    ASSERT_EQ(CaptureGraph::FirstPin(decoder.Get(), PINDIR_INPUT)
                  ->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(decoderIn.Put())),
              S_OK);
    ComPtr<CBufferSample> late = CBufferSample::Create(std::make_unique<OneByte>());
    EXPECT_EQ(decoderIn->Receive(late.Get()), S_FALSE);
    capture.control->Stop();
    capture.grabber->SetCallback(nullptr, 1);
}

// Restricted to one core, the process decodes as one stream; on two, one interval per thread.
// Either way it gets every picture.
TEST_F(IntervalStop, TheCoresAllowedChooseTheDecoding)
{
    const std::string path = Clip(100);
    ASSERT_FALSE(path.empty());
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    for (const int cores : {1, 2}) {
        if (CPU_COUNT(&before) < cores)
            continue;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&allowed) < cores; ++cpu) {
            if (CPU_ISSET(cpu, &before))
                CPU_SET(cpu, &allowed);
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        const Outcome outcome = Capture(path, 0);
        sched_setaffinity(0, sizeof before, &before);
        EXPECT_EQ(outcome.code, EC_COMPLETE) << cores;
        EXPECT_EQ(outcome.frames.size(), 100u) << cores;
        if (cores == 1)
            EXPECT_EQ(outcome.intervals, 0);
        else
            EXPECT_GT(outcome.intervals, 1);
    }
}

} // namespace
