// Decoding key-picture intervals side by side gives what decoding as one stream gives: every
// picture with its pixels and time, in order, and the same outcome and reason, for files with
// short and long intervals, without an index, with the sound first, cut short, damaged, in each
// codec that allows it, and at sizes up to 1920 x 1080; every key picture starts an interval.
// The decoded pictures waiting stay within the window, and the converted ones within their pool.
// A stop with many intervals in flight ends at once and leaves nothing behind; packets that give
// no picture do not hold the window; a process on one core decodes as one stream, on two apart.
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/EndStream.h"
#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/BufferSample.h"
#include "platform/directshow/ffmpeg/AsfHeader.h"
#include "platform/directshow/ffmpeg/AsfKeyPictures.h"
#include "platform/directshow/filters/ConverterThreads.h"
#include "platform/directshow/filters/DecodedPicturePool.h"
#include "platform/directshow/filters/IntervalDecoders.h"
#include "platform/directshow/filters/VideoDecoder.h"
#include "platform/win32/WaitPump.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/directshow/VideoPackets.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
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

// Captures path with that many interval threads (1: decoding as one stream); of large pictures
// only their digests are kept.
Outcome Capture(const std::string& path, size_t threads, bool digests = false)
{
    CVideoDecoder::SetIntervalThreadsForTesting(threads);
    Outcome outcome;
    FrameCollector frames;
    frames.digests = digests;
    const long intervalsBefore = CIntervalDecoders::IntervalsBegun();
    // The reason is the whole outcome's, with what Stop adds to it (the pictures concealed or
    // withheld): nothing of an earlier run's.
    TakeErrorReason();
    {
        CaptureGraph capture;
        EXPECT_EQ(capture.Build(path), S_OK);
        EXPECT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&frames, 1);
        outcome.code = capture.RunToEnd(kWaitMs);
        capture.grabber->SetCallback(nullptr, 1);
        outcome.current = CurrentBuffer(capture.grabber.Get());
    }
    outcome.reason = TakeErrorReason();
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

// The key pictures of the file's video, as the demuxer flags them.
long KeyPictures(const std::string& path)
{
    long keys = 0;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return keys;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY) != 0)
            ++keys;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return keys;
}

// The ASF file at from written again to to, its third key picture eight zero bytes longer, as an
// encoder that pads its pictures writes it: the picture decodes the same, with data to spare
// after its last block. False when a step fails.
bool PadThirdKeyPicture(const std::string& from, const std::string& to)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0)
        return false;
    AVFormatContext* out = nullptr;
    bool written = avformat_find_stream_info(in, nullptr) >= 0 &&
                   avformat_alloc_output_context2(&out, nullptr, "asf", to.c_str()) >= 0;
    for (unsigned i = 0; written && i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        written = stream != nullptr &&
                  avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) >= 0;
        if (written)
            stream->time_base = in->streams[i]->time_base;
    }
    written = written && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 &&
              avformat_write_header(out, nullptr) >= 0;
    const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    int keys = 0;
    while (written && packet != nullptr && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY) != 0 &&
            ++keys == 3) {
            const int size = packet->size;
            written = av_grow_packet(packet, 8) >= 0;
            if (written)
                std::fill(packet->data + size, packet->data + size + 8, uint8_t{0});
        }
        packet->pos = -1;
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                             out->streams[packet->stream_index]->time_base);
        written = written && av_interleaved_write_frame(out, packet) >= 0;
        av_packet_unref(packet);
    }
    written = written && keys >= 3 && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    if (out != nullptr)
        avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return written;
}

AsfHeaderFacts FactsOf(const std::string& bytes)
{
    AsfHeaderFacts facts;
    EXPECT_EQ(ReadAsfHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &facts),
              AsfHeaderRead::Known);
    return facts;
}

enum class Change {
    None,
    DropIndex,
    CutMidInterval,
    DamageInterval,
    DamageKeyPicture,
    PadKeyPicture
};

struct FileCase {
    const char* name;
    const char* codec;
    int keyInterval;
    bool audioFirst;
    Change change;
    LONG width = 320;
    LONG height = 240;
    int frames = 240;
    // Whether the codec's intervals are decoded apart; the others decode as one stream whatever
    // the threads.
    bool apart = true;
    bool deblocked = false;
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
    shape.width = param.width;
    shape.height = param.height;
    shape.frames = param.frames;
    shape.audio = true;
    shape.audioFirst = param.audioFirst;
    shape.keyInterval = param.keyInterval;
    shape.deblocked = param.deblocked;
    const std::string path = folder.File("clip.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(path, shape, &error)) << error;

    if (param.change == Change::PadKeyPicture) {
        const std::string padded = folder.File("padded.asf");
        ASSERT_TRUE(PadThirdKeyPicture(path, padded));
        std::filesystem::rename(padded, path);
    }
    std::string bytes = ReadWholeFile(path);
    const AsfHeaderFacts facts = FactsOf(bytes);
    const int64_t packets = facts.declaredPackets;
    switch (param.change) {
    case Change::None:
    case Change::PadKeyPicture:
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
    case Change::DamageKeyPicture: {
        // The payloads of packets from the first after the middle where a picture starts that is
        // no key picture (three packets), or a key picture (the packet alone), their headers
        // left whole.
        const bool key = param.change == Change::DamageKeyPicture;
        int64_t first = packets / 2;
        for (; first < packets; ++first) {
            const AsfPictureStarts starts =
                AsfPacketPictureStarts(reinterpret_cast<const uint8_t*>(bytes.data()) +
                                           facts.dataStart + first * facts.packetSize,
                                       static_cast<size_t>(facts.packetSize), facts.videoStream);
            if (key ? starts.keyPictures > 0 : starts.pictures > starts.keyPictures)
                break;
        }
        const int64_t damaged = key ? 1 : 3;
        ASSERT_LT(first + damaged, packets);
        for (int64_t p = first; p < first + damaged; ++p) {
            for (int64_t at = 40; at < facts.packetSize; at += 7)
                bytes[static_cast<size_t>(facts.dataStart + p * facts.packetSize + at)] ^= 0x5A;
        }
        break;
    }
    }
    WriteWholeFile(path, bytes);

    const bool digests = param.width > 640;
    const Outcome whole = Capture(path, 1, digests);
    const Outcome apart = Capture(path, kThreads, digests);
    const bool wholeFile = param.change == Change::None || param.change == Change::DropIndex ||
                           param.change == Change::PadKeyPicture;
    EXPECT_EQ(whole.intervals, 0);
    if (!param.apart) {
        EXPECT_EQ(apart.intervals, 0) << "decoded as one stream";
    } else {
        EXPECT_GE(apart.intervals, 3) << "the intervals were decoded apart";
        if (wholeFile) {
            EXPECT_EQ(apart.intervals, KeyPictures(path)) << "every key picture starts an interval";
        }
    }
    ASSERT_FALSE(whole.frames.empty());
    ExpectSame(apart, whole);
    if (param.change == Change::CutMidInterval) {
        EXPECT_EQ(whole.code, EC_ERRORABORT);
        EXPECT_NE(whole.reason, "");
    } else {
        EXPECT_EQ(whole.code, EC_COMPLETE);
    }
    const auto frames = static_cast<size_t>(param.frames);
    if (wholeFile) {
        EXPECT_EQ(whole.frames.size(), frames);
    } else {
        EXPECT_LT(whole.frames.size(), frames) << "the change cost pictures";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, IntervalDecoding,
    ::testing::Values(
        FileCase{"ShortIntervals", "wmv2", 0, false, Change::None},
        FileCase{"LongIntervals", "wmv2", 75, false, Change::None},
        FileCase{"NoIndex", "wmv2", 0, false, Change::DropIndex},
        FileCase{"AudioFirst", "wmv2", 0, true, Change::None},
        FileCase{"CutMidInterval", "wmv2", 0, false, Change::CutMidInterval},
        FileCase{"DamagedInterval", "wmv2", 0, false, Change::DamageInterval},
        FileCase{"Wmv1", "wmv1", 0, false, Change::None},
        FileCase{"Wmv1DamagedKeyPicture", "wmv1", 0, false, Change::DamageKeyPicture},
        FileCase{"Wmv2DamagedKeyPicture", "wmv2", 0, false, Change::DamageKeyPicture},
        FileCase{"Wmv1PaddedKeyPicture", "wmv1", 0, false, Change::PadKeyPicture},
        FileCase{"Wmv2PaddedKeyPicture", "wmv2", 0, false, Change::PadKeyPicture},
        // A padded key picture keeps the rounding of the one before it in MS-MPEG4 v3.
        FileCase{"Msmpeg4", "msmpeg4", 0, false, Change::None, 320, 240, 240, false},
        FileCase{"Msmpeg4PaddedKeyPicture", "msmpeg4", 0, false, Change::PadKeyPicture, 320, 240,
                 240, false},
        FileCase{"Msmpeg4v2", "msmpeg4v2", 24, false, Change::DropIndex, 320, 240, 240, false},
        // A deblocked WMV8 key picture is deblocked after the skipped macroblocks of a P picture
        // before it.
        FileCase{"Wmv2Deblocked", "wmv2", 0, false, Change::None, 320, 240, 240, false, true},
        FileCase{"Hd720", "wmv2", 0, false, Change::None, 1280, 720, 72},
        FileCase{"Hd720Cut", "wmv2", 0, false, Change::CutMidInterval, 1280, 720, 144},
        FileCase{"Hd1080", "wmv2", 0, true, Change::None, 1920, 1080, 48},
        FileCase{"Hd1080Damaged", "wmv2", 0, false, Change::DamageInterval, 1920, 1080, 48}),
    [](const auto& info) { return std::string(info.param.name); });

// What a run holds at most fits the budget: the window's pictures, those the codecs and the
// converters hold, and the converted ones; or there are no threads. Large pictures get no larger
// a window and converter threads, and on two threads none; small ones no more window than two
// intervals for each thread.
TEST(IntervalShape, PicturesInFlightFitTheBudgetOrThereAreNone)
{
    constexpr double kBudget = 80.0 * 1024 * 1024;
    const struct {
        LONG width;
        LONG height;
    } sizes[] = {{160, 120}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}, {4096, 2160}};
    size_t lastWindow = SIZE_MAX;
    for (const auto& size : sizes) {
        const double decoded = (size.width + 64.0) * (size.height + 64.0) * 1.5;
        const double converted =
            static_cast<double>(CVideoDecoder::RowStride(size.width)) * size.height;
        size_t window = 0;
        for (size_t threads : {1u, 2u, 4u, 8u}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " on " +
                         std::to_string(threads));
            const CIntervalDecoders::Shape shape = CIntervalDecoders::ShapeFor(
                size.width, size.height, size.width, size.height, threads, 0, kBudget);
            if (threads < 2) {
                EXPECT_EQ(shape.threads, 0u);
                continue;
            }
            if (shape.threads == 0)
                continue;
            EXPECT_GE(shape.threads, 2u);
            EXPECT_LE(shape.threads, threads);
            EXPECT_LE(shape.converters, 3u);
            EXPECT_GE(shape.window, 8u);
            EXPECT_LE(shape.window, 2 * 12 * shape.threads);
            if (threads < 3) {
                EXPECT_EQ(shape.converters, 0u) << "two cores are not shared with converters";
            }
            if (threads == 4) {
                EXPECT_EQ(shape.converters == 0, size.width <= 640)
                    << "small pictures converted by their own threads, large ones apart";
            }
            const double held =
                static_cast<double>(CIntervalDecoders::DecodedPicturesHeld(shape)) * decoded +
                static_cast<double>(CIntervalDecoders::ConvertedPicturesHeld(shape)) * converted;
            EXPECT_LE(held, kBudget);
            window = std::max(window, shape.window);
        }
        if (size.width <= 1920) {
            EXPECT_GT(window, 0u) << size.width << "x" << size.height << " decodes apart";
        } else {
            EXPECT_EQ(window, 0u) << size.width << "x" << size.height << " decodes as one stream";
        }
        if (window > 0) {
            EXPECT_LE(window, lastWindow) << size.width << "x" << size.height;
            lastWindow = window;
        }
    }
}

// As many threads as the window keeps busy: four for intervals of the encoders' default length,
// fewer for longer ones, which take the converter threads' larger window once the threads' own
// keeps fewer busy; intervals much longer than that decode as one stream.
TEST(IntervalShape, ThreadsFollowTheIntervalsAndLongOnesDecodeAsOneStream)
{
    constexpr double kBudget = 64.0 * 1024 * 1024;
    const auto shapeFor = [](double meanInterval) {
        return CIntervalDecoders::ShapeFor(640, 480, 640, 480, 4, meanInterval, kBudget);
    };
    const CIntervalDecoders::Shape usual = shapeFor(12);
    ASSERT_EQ(usual.threads, 4u);
    ASSERT_EQ(usual.converters, 0u);
    const auto window = static_cast<double>(usual.window);
    EXPECT_EQ(shapeFor(0).threads, 4u) << "not known: the encoders' default";
    const CIntervalDecoders::Shape longer = shapeFor(window * 1.5);
    EXPECT_GE(longer.threads, 2u);
    EXPECT_LT(longer.threads, 4u);
    EXPECT_GE(longer.converters, 1u);
    EXPECT_GT(static_cast<double>(longer.window), window * 1.5);
    EXPECT_EQ(shapeFor(window * 5).threads, 0u);
    // The benchmark's files with a key picture every 150 and every 250.
    EXPECT_GE(shapeFor(150).threads, 2u);
    EXPECT_EQ(shapeFor(225).threads, 0u);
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
    std::string Clip(int frames, int width = 320, int height = 240)
    {
        ClipShape shape;
        shape.frames = frames;
        shape.width = width;
        shape.height = height;
        const std::string path = folder.File("clip.asf");
        std::string error;
        EXPECT_TRUE(MakeAsfFile(path, shape, &error)) << error;
        return error.empty() ? path : std::string();
    }

    long alive = 0;
    long buffers = 0;
    TempDir folder;
};

struct StopCase {
    const char* name;
    int width;
    int height;
    int frames;
};

class IntervalStopAt : public IntervalStop, public ::testing::WithParamInterface<StopCase> {};

// A slow grabber callback lets the threads fill the window; the stop then ends the run at once,
// with nothing delivered after the wait returned, and every thread and buffer gone with the graph.
TEST_P(IntervalStopAt, StopWithManyIntervalsInFlightEndsAtOnce)
{
    const std::string path = Clip(GetParam().frames, GetParam().width, GetParam().height);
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
    EXPECT_EQ(DecodedPicturePool::BuffersAlive(), 0) << "decoded pictures left alive";
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntervalStopAt,
                         ::testing::Values(StopCase{"Small", 320, 240, 1500},
                                           StopCase{"Hd720", 1280, 720, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes its time over every picture and notes the most decoded and converted pictures alive.
class SlowCounter final : public ISampleGrabberCB {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
    HRESULT BufferCB(double, BYTE*, LONG) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        ++frames;
        mostDecoded = std::max(mostDecoded, DecodedPicturePool::BuffersAlive());
        mostConverted = std::max(mostConverted, CBufferPool::BuffersAlive());
        return S_OK;
    }

    size_t frames = 0;
    long mostDecoded = 0;
    long mostConverted = 0;
};

struct WindowCase {
    const char* name;
    int width;
    int height;
    int frames;
    bool converters;
};

class IntervalWindow : public IntervalStop, public ::testing::WithParamInterface<WindowCase> {};

// Delivery slower than decoding: the threads run ahead by the whole window and no further, the
// decoded pictures waiting with converter threads, the converted ones without.
TEST_P(IntervalWindow, PicturesDecodedAheadStayWithinTheWindow)
{
    const WindowCase& param = GetParam();
    const std::string path = Clip(param.frames, param.width, param.height);
    ASSERT_FALSE(path.empty());
    CVideoDecoder::SetIntervalThreadsForTesting(kThreads);
    // Key pictures 12 apart: the encoder's default.
    const CIntervalDecoders::Shape shape =
        CVideoDecoder::IntervalShapeFor(param.width, param.height, param.width, param.height, 12);
    ASSERT_GE(shape.threads, 2u);
    ASSERT_EQ(shape.converters > 0, param.converters);
    ASSERT_LT(shape.window, static_cast<size_t>(param.frames) / 2);
    ASSERT_EQ(DecodedPicturePool::BuffersAlive(), 0);
    SlowCounter counter;
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(path), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&counter, 1);
        EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_COMPLETE);
        capture.grabber->SetCallback(nullptr, 1);
    }
    EXPECT_EQ(counter.frames, static_cast<size_t>(param.frames));
    const long waiting = param.converters ? counter.mostDecoded : counter.mostConverted - buffers;
    EXPECT_GE(waiting, static_cast<long>(shape.window)) << "the threads ran ahead";
    EXPECT_LE(counter.mostDecoded,
              static_cast<long>(CIntervalDecoders::DecodedPicturesHeld(shape)));
    EXPECT_LE(counter.mostConverted - buffers,
              static_cast<long>(CIntervalDecoders::ConvertedPicturesHeld(shape)));
    EXPECT_EQ(DecodedPicturePool::BuffersAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntervalWindow,
                         ::testing::Values(WindowCase{"OwnConversion", 640, 480, 200, false},
                                           WindowCase{"ConverterThreads", 1280, 720, 120, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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

struct WithheldCase {
    const char* name;
    size_t converters;
    // The stream starts at its second packet, so its first interval gives no picture.
    bool firstKeyMissing;
    // This packet is marked as the first after a break: the rest of its interval gives none.
    int discontinuity;
};

// Runs of packets that give no picture, longer than a window of two, in the interval being
// delivered and in one that a thread decodes ahead: the window moves past them, and every
// picture after them comes out in order.
TEST_F(IntervalStop, PacketsThatGiveNoPictureMoveTheWindow)
{
    constexpr int kFrames = 60;
    constexpr REFERENCE_TIME kFrameDuration = 400000;
    const std::string path = Clip(kFrames);
    ASSERT_FALSE(path.empty());
    const VideoStream video = ReadVideo(path);
    ASSERT_EQ(video.packets.size(), static_cast<size_t>(kFrames));
    ASSERT_TRUE(video.keys[0] && video.keys[12] && video.keys[24] && video.keys[36]);
    const WithheldCase cases[] = {
        {"first interval, own conversion", 0, true, -1},
        {"first interval, converter threads", 2, true, -1},
        {"an interval ahead, own conversion", 0, false, 27},
        {"an interval ahead, converter threads", 2, false, 27},
    };
    for (const WithheldCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CIntervalDecoders> decoders;
        ASSERT_EQ(CIntervalDecoders::Start(video.type.Get(), int64_t{1} << 30, 320, 240,
                                           kFrameDuration, {3, c.converters, 2}, &decoders),
                  S_OK);
        std::vector<REFERENCE_TIME> expected;
        for (int i = c.firstKeyMissing ? 1 : 0; i < kFrames; ++i) {
            const REFERENCE_TIME start = i * kFrameDuration;
            ComPtr<CBufferSample> sample =
                PacketSample(video.packets[i], start, video.keys[i], i == c.discontinuity);
            sample->SetKeyIntervalStart(video.keys[i] ? TRUE : FALSE);
            ASSERT_TRUE(decoders->Receive(sample.Get()));
            const bool withheld = (c.firstKeyMissing && i < 12) ||
                                  (c.discontinuity >= 0 && i >= c.discontinuity && i < 36);
            if (!withheld)
                expected.push_back(start);
        }
        ASSERT_TRUE(decoders->EndOfStream());
        std::future<std::vector<REFERENCE_TIME>> delivered =
            std::async(std::launch::async, [&decoders] {
                std::vector<REFERENCE_TIME> times;
                ComPtr<IMediaSample> sample;
                HRESULT how = E_FAIL;
                while (decoders->Next(&sample, &how) == Popped::Item) {
                    REFERENCE_TIME start = -1;
                    REFERENCE_TIME end = -1;
                    sample->GetTime(&start, &end);
                    times.push_back(start);
                    sample.Reset();
                }
                EXPECT_EQ(how, S_OK);
                return times;
            });
        // Held by the window, the threads would wait for ever: the run is ended instead.
        if (delivered.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready)
            decoders->Abandon();
        EXPECT_EQ(delivered.get(), expected);
        PictureTallies tallies;
        decoders->Finish(&tallies);
        EXPECT_EQ(tallies.passedOn, static_cast<int64_t>(expected.size()));
    }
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
