// The decoder runs ahead of delivery on threads of its own: a slow callback still gets every
// picture, in order, while the decoder keeps only a few pictures and packets in hand; a stop and
// a failure downstream with pictures in flight end the run cleanly, and nothing is delivered after
// the graph has stopped; a stream declaring a picture too large for the decoder's memory budget is
// refused at connection without taking that memory.
#include "platform/com/ComObject.h"
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/FilterBase.h"
#include "platform/directshow/base/OwnedMediaType.h"
#include "platform/directshow/SampleGrabberCB.h"
#include "platform/directshow/filters/VideoDecoder.h"
#include "platform/win32/WaitPump.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/PacketFeeder.h"
#include "tests/directshow/VideoPackets.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/MediaSuite.h"
#include "tests/support/Files.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
constexpr LONG kWaitMs = 60000;
constexpr int kFrames = 60;

// A callback that takes its time over every picture, keeps a copy of each with its time, and
// notes the most pool buffers alive and the most packets taken ahead of it while it runs.
class SlowSink final : public ISampleGrabberCB {
public:
    explicit SlowSink(std::chrono::milliseconds delay) : m_delay(delay) {}

    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
    HRESULT BufferCB(double time, BYTE* buffer, LONG length) override
    {
        std::this_thread::sleep_for(m_delay);
        std::lock_guard lock(m_lock);
        frames.emplace_back(buffer, buffer + length);
        times.push_back(time);
        mostBuffers = std::max(mostBuffers, CBufferPool::BuffersAlive());
        mostPacketsAhead =
            std::max(mostPacketsAhead, packetsTaken.load() - static_cast<long>(frames.size()));
        return S_OK;
    }
    size_t Count()
    {
        std::lock_guard lock(m_lock);
        return frames.size();
    }

    std::atomic<long> packetsTaken{0};
    std::vector<std::vector<BYTE>> frames;
    std::vector<double> times;
    long mostBuffers = 0;
    long mostPacketsAhead = 0;

private:
    const std::chrono::milliseconds m_delay;
    std::mutex m_lock;
};

// A renderer that fails the picture with the given number (from 1) and takes the others.
class FailingRenderer final : public CFilterBase {
public:
    static ComPtr<FailingRenderer> Create(int failAt)
    {
        auto filter = ComPtr<FailingRenderer>::Adopt(new FailingRenderer(failAt));
        filter->AddPin(CInputPin::Create(filter.Get(), L"In"));
        return filter;
    }
    HRESULT CheckInputType(CInputPin*, const AM_MEDIA_TYPE&) override { return S_OK; }
    HRESULT Receive(CInputPin*, IMediaSample*) override
    {
        return ++m_received == m_failAt ? E_FAIL : S_OK;
    }

private:
    explicit FailingRenderer(int failAt) : m_failAt(failAt) {}
    const int m_failAt;
    std::atomic<int> m_received{0};
};

class DecodeAhead : public MediaSuite {
protected:
    static void SetUpTestSuite() { MakeSuiteClip(kFrames); }
    void TearDown() override
    {
        MediaSuite::TearDown();
        EXPECT_EQ(CBufferPool::BuffersAlive(), 0) << "frame buffers left alive";
    }

    // Every picture of the clip through a graph without delays, as the reference.
    static const std::vector<std::vector<BYTE>>& Reference()
    {
        static std::vector<std::vector<BYTE>> frames;
        if (frames.empty()) {
            SlowSink sink(0ms);
            CaptureGraph capture;
            EXPECT_EQ(capture.Build(Clip()), S_OK);
            EXPECT_EQ(capture.Connect(), S_OK);
            capture.grabber->SetCallback(&sink, 1);
            EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_COMPLETE);
            capture.grabber->SetCallback(nullptr, 1);
            frames = sink.frames;
        }
        return frames;
    }
};

TEST_F(DecodeAhead, SlowCallbackGetsEveryPictureInOrderFromAFile)
{
    const std::vector<std::vector<BYTE>>& reference = Reference();
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    SlowSink sink(5ms);
    // The pipeline's own buffers: decoding intervals side by side has a budget of its own.
    CVideoDecoder::SetIntervalThreadsForTesting(1);
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(Clip()), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&sink, 1);
        EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_COMPLETE);
        capture.grabber->SetCallback(nullptr, 1);
    }
    CVideoDecoder::SetIntervalThreadsForTesting(0);
    ASSERT_EQ(sink.frames.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_TRUE(sink.frames[i] == reference[i]) << "frame " << i;
    for (size_t i = 1; i < sink.times.size(); ++i)
        EXPECT_GT(sink.times[i], sink.times[i - 1]) << "frame " << i;
    // However long the stream, a few buffers: one kept as the current buffer, a few in flight.
    EXPECT_GE(sink.mostBuffers, 2);
    EXPECT_LE(sink.mostBuffers, 6);
}

TEST_F(DecodeAhead, SlowCallbackHoldsBackTheSourceAfterAFewPackets)
{
    const std::vector<std::vector<BYTE>>& reference = Reference();
    VideoStream stream = ReadVideo(Clip());
    ASSERT_EQ(stream.packets.size(), static_cast<size_t>(kFrames));
    SlowSink sink(5ms);
    {
        CaptureGraph capture;
        ComPtr<PacketFeeder> feeder = PacketFeeder::Create(stream.type.Get());
        ASSERT_EQ(capture.BuildFed(feeder.Get(), feeder->Output()), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&sink, 1);
        ASSERT_EQ(capture.control->Run(), S_OK);
        for (size_t i = 0; i < stream.packets.size(); ++i) {
            EXPECT_EQ(feeder->Feed(stream.packets[i], static_cast<REFERENCE_TIME>(i) * 400000,
                                   stream.keys[i]),
                      S_OK);
            ++sink.packetsTaken;
        }
        feeder->End();
        LONG code = 0;
        EXPECT_EQ(capture.event->WaitForCompletion(kWaitMs, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        capture.grabber->SetCallback(nullptr, 1);
    }
    ASSERT_EQ(sink.frames.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_TRUE(sink.frames[i] == reference[i]) << "frame " << i;
    // The decoder runs ahead, but only by a few packets and pictures, not by the stream.
    EXPECT_GE(sink.mostPacketsAhead, 2);
    EXPECT_LE(sink.mostPacketsAhead, 16);
    EXPECT_LE(sink.mostBuffers, 6);
}

// A run ended with pictures in flight, by the graph's Stop or by the user's stop, delivers nothing
// after it has ended, and what it delivered is the stream's beginning in order.
enum class Ending { GraphStop, UserStop };

class StopWithPicturesInFlight : public DecodeAhead, public testing::WithParamInterface<Ending> {};

// Asks to stop once the callback has had a few pictures.
class StopAfter final : public IWaitPump {
public:
    explicit StopAfter(LONG pictures) : m_pictures(pictures) {}
    bool Pump(DWORD, LONG framesReceived) override { return framesReceived >= m_pictures; }

private:
    const LONG m_pictures;
};

TEST_P(StopWithPicturesInFlight, EndsCleanlyAndDeliversNothingAfter)
{
    const std::vector<std::vector<BYTE>>& reference = Reference();
    SlowSink sink(20ms);
    size_t atEnd = 0;
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(Clip()), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&sink, 1);
        if (GetParam() == Ending::GraphStop) {
            ASSERT_EQ(capture.control->Run(), S_OK);
            const auto limit = std::chrono::steady_clock::now() + 20s;
            while (sink.Count() < 5 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(1ms);
            EXPECT_GE(CBufferPool::BuffersAlive(), 2)
                << "pictures are in flight when the stop comes";
            EXPECT_EQ(capture.control->Stop(), S_OK);
        } else {
            StopAfter pump(5);
            SetWaitPump(&pump);
            EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_USERABORT);
            SetWaitPump(nullptr);
        }
        atEnd = sink.Count();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(sink.Count(), atEnd) << "a picture came after the run had ended";
        capture.grabber->SetCallback(nullptr, 1);
    }
    ASSERT_GE(atEnd, 5u);
    ASSERT_LT(atEnd, reference.size());
    for (size_t i = 0; i < atEnd; ++i)
        EXPECT_TRUE(sink.frames[i] == reference[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Endings, StopWithPicturesInFlight,
                         testing::Values(Ending::GraphStop, Ending::UserStop),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::GraphStop ? "GraphStop" : "UserStop";
                         });

TEST_F(DecodeAhead, FailureDownstreamEndsTheRunAfterThePicturesBeforeIt)
{
    const std::vector<std::vector<BYTE>>& reference = Reference();
    constexpr int kFailAt = 7;
    SlowSink sink(10ms);
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(Clip()), S_OK);
        ASSERT_EQ(capture.graph->RemoveFilter(capture.renderer.Get()), S_OK);
        ComPtr<FailingRenderer> failing = FailingRenderer::Create(kFailAt);
        capture.renderer = ComPtr<IBaseFilter>(failing.Get());
        ASSERT_EQ(capture.graph->AddFilter(capture.renderer.Get(), L"Failing Renderer"), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetCallback(&sink, 1);
        EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_ERRORABORT);
        std::this_thread::sleep_for(100ms);
        capture.grabber->SetCallback(nullptr, 1);
    }
    // The grabber shows a picture to its callback before passing it on; none comes after the one
    // that failed.
    ASSERT_EQ(sink.frames.size(), static_cast<size_t>(kFailAt));
    for (size_t i = 0; i < sink.frames.size(); ++i)
        EXPECT_TRUE(sink.frames[i] == reference[i]) << "frame " << i;
}

struct Peak {
    bool refused = false;
    double megabytes = 0;
};

// Connects a capture graph for path in a child process of its own, so that its peak memory is its
// alone (plus what it shares with this process).
Peak ConnectInChild(const std::string& path)
{
    pid_t pid = fork();
    if (pid == 0) {
        CaptureGraph capture;
        const bool built = SUCCEEDED(capture.Build(path));
        const bool refused = built && FAILED(capture.Connect());
        _exit(!built ? 2 : refused ? 0 : 1);
    }
    Peak peak;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return peak;
    peak.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    peak.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return peak;
}

// The header of a small file claiming another picture size: both places of the stream properties
// that hold width and height (the encoded size and the bitmap header) say 8192 x 8192.
TEST_F(DecodeAhead, PictureSizeBeyondTheBudgetIsRefusedWithoutTakingItsMemory)
{
    const std::string small = SuiteFile("small.asf");
    ClipShape shape;
    shape.width = 328;
    shape.height = 248;
    shape.frames = 12;
    shape.audio = true;
    std::string error;
    ASSERT_TRUE(MakeAsfFile(small, shape, &error)) << error;
    std::string bytes = ReadWholeFile(small);
    const uint32_t from[2] = {328, 248};
    const uint32_t to[2] = {8192, 8192};
    const std::string pattern(reinterpret_cast<const char*>(from), sizeof from);
    const std::string replacement(reinterpret_cast<const char*>(to), sizeof to);
    // The header object comes first; its size is at byte 16.
    uint64_t headerSize = 0;
    std::memcpy(&headerSize, bytes.data() + 16, sizeof headerSize);
    int patched = 0;
    for (size_t at = bytes.find(pattern); at != std::string::npos && at < headerSize;
         at = bytes.find(pattern, at + 8)) {
        bytes.replace(at, 8, replacement);
        ++patched;
    }
    ASSERT_EQ(patched, 2);
    const std::string huge = SuiteFile("huge.asf");
    std::ofstream(huge, std::ios::binary) << bytes;

    Peak smallPeak = ConnectInChild(small);
    EXPECT_FALSE(smallPeak.refused) << "the file as made connects";
    Peak hugePeak = ConnectInChild(huge);
    EXPECT_TRUE(hugePeak.refused);
    EXPECT_LT(hugePeak.megabytes, 150.0);
}

TEST(DecoderBudget, HoldsTheUsualSizesAndRefusesHugeOnes)
{
    for (auto [width, height] : {std::pair{320, 240}, {1920, 1080}, {4096, 2160}})
        EXPECT_TRUE(CVideoDecoder::FitsMemoryBudget(width, height)) << width << "x" << height;
    for (auto [width, height] : {std::pair{8192, 8192}, {7680, 4320}})
        EXPECT_FALSE(CVideoDecoder::FitsMemoryBudget(width, height)) << width << "x" << height;
}

} // namespace
