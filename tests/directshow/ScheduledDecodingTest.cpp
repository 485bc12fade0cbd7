// A run that takes pictures on a schedule decodes only what the pictures taken need, and takes
// exactly the pictures that decoding everything gives the schedule: the same count, pixels and
// times, the same last picture and outcome. For every codec, on clips made here (short and long
// key-picture intervals, damaged, cut short) and on the real files where the shared folder has
// them, with intervals below, equal to and above the key-picture interval. Where the codec's key
// pictures start afresh, the intervals without a picture taken are passed over undecoded; where
// they do not, everything is decoded. Beside each run, the same schedule decoding everything: the
// outcome and its reason, which count the pictures taken, are that run's. A file's intervals with
// a picture taken are decoded side by side on the threads there are, on three, and on one lane
// as the reader gives them, alike; on three, on more than one thread. And the packets of a
// live stream (joined inside an interval, with a gap) held within budgets down to none.
#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/RunRequest.h"
#include "platform/directshow/ffmpeg/AsfHeader.h"
#include "platform/directshow/filters/ScheduledDecoding.h"
#include "platform/directshow/filters/ScheduledIntervals.h"
#include "platform/directshow/filters/VideoDecoder.h"
#include "platform/directshow/filters/DecodingLane.h"
#include "platform/directshow/base/PictureSchedule.h"
#include "platform/directshow/base/RunRecord.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/directshow/VideoPackets.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/RealFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr LONG kWaitMs = 60000;
constexpr double kUnitsPerSecond = 1e7;

struct Outcome {
    LONG code = 0;
    std::string reason;
    std::vector<std::vector<BYTE>> frames;
    std::vector<double> times;
    std::vector<BYTE> current;
    long passedOver = 0;
    long threadsDecoded = 0;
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

// Captures path taking a picture every so many seconds of stream time (0: every picture),
// passing over what the schedule does not take or decoding everything, on the threads given (0:
// those there are; 1: one lane).
Outcome Capture(const std::string& path, double every, bool digests, bool passOver = true,
                size_t threads = 0)
{
    ScheduledDecoding::SetPassingOverForTesting(passOver);
    CVideoDecoder::SetIntervalThreadsForTesting(threads);
    const long threadsBefore = ScheduledIntervals::ThreadsThatDecoded();
    Outcome outcome;
    FrameCollector frames;
    frames.digests = digests;
    const long passedBefore = ScheduledDecoding::PacketsPassedOver();
    // The reason is the whole outcome's, with what Stop adds to it: nothing of an earlier run's.
    TakeErrorReason();
    {
        CaptureGraph capture;
        EXPECT_EQ(capture.Build(path), S_OK);
        RunRequest request;
        request.pictureInterval = every;
        EXPECT_EQ(capture.Ask(request), S_OK);
        EXPECT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&frames, 1);
        outcome.code = capture.RunToEnd(kWaitMs);
        capture.grabber->SetCallback(nullptr, 1);
        outcome.current = CurrentBuffer(capture.grabber.Get());
    }
    outcome.reason = TakeErrorReason();
    ScheduledDecoding::SetPassingOverForTesting(true);
    CVideoDecoder::SetIntervalThreadsForTesting(0);
    outcome.passedOver = ScheduledDecoding::PacketsPassedOver() - passedBefore;
    outcome.threadsDecoded = ScheduledIntervals::ThreadsThatDecoded() - threadsBefore;
    outcome.frames = std::move(frames.frames);
    outcome.times = std::move(frames.times);
    return outcome;
}

// The pictures and times the schedule takes of every picture decoded.
Outcome Scheduled(const Outcome& everything, double every)
{
    Outcome taken;
    CPictureSchedule schedule;
    schedule.SetInterval(std::llround(every * kUnitsPerSecond));
    for (size_t i = 0; i < everything.times.size(); ++i) {
        if (!schedule.Due(std::llround(everything.times[i] * kUnitsPerSecond)))
            continue;
        taken.frames.push_back(everything.frames[i]);
        taken.times.push_back(everything.times[i]);
    }
    return taken;
}

void ExpectSamePictures(const Outcome& taken, const Outcome& expected)
{
    ASSERT_EQ(taken.times.size(), expected.times.size()) << "pictures taken";
    for (size_t i = 0; i < expected.times.size(); ++i) {
        EXPECT_EQ(taken.times[i], expected.times[i]) << "picture " << i;
        EXPECT_TRUE(taken.frames[i] == expected.frames[i]) << "picture " << i;
    }
}

enum class Change { None, Damage, Cut };

struct ScheduleCase {
    const char* name;
    // A clip made with that encoder, or the real file of that name.
    const char* codec;
    const char* realFile;
    int keyInterval;
    Change change;
    std::vector<double> intervals;
    // Whether the codec's intervals without a picture taken are passed over.
    bool skips;
    LONG width = 320;
    LONG height = 240;
    int frames = 240;
};

// The payloads of three packets from the middle damaged, their headers left whole; or the file
// cut inside a packet past its middle.
void ChangeFile(const std::string& path, Change change)
{
    std::string bytes = ReadWholeFile(path);
    AsfHeaderFacts facts;
    ASSERT_EQ(ReadAsfHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &facts),
              AsfHeaderRead::Known);
    const int64_t packets = facts.declaredPackets;
    if (change == Change::Cut) {
        bytes.resize(static_cast<size_t>(facts.dataStart + packets * 3 / 5 * facts.packetSize +
                                         facts.packetSize / 2));
    } else {
        for (int64_t p = packets / 2; p < packets / 2 + 3; ++p) {
            for (int64_t at = 40; at < facts.packetSize; at += 7)
                bytes[static_cast<size_t>(facts.dataStart + p * facts.packetSize + at)] ^= 0x5A;
        }
    }
    WriteWholeFile(path, bytes);
}

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class ScheduledDecodingFiles : public testing::TestWithParam<ScheduleCase> {
protected:
    void SetUp() override { alive = PlatformObjectsAlive(); }
    void TearDown() override { EXPECT_EQ(PlatformObjectsAlive(), alive); }

    long alive = 0;
    TempDir folder;
};

TEST_P(ScheduledDecodingFiles, TakeWhatDecodingEverythingTakes)
{
    const ScheduleCase& param = GetParam();
    std::string path;
    if (param.realFile != nullptr) {
        path = RealFixture(param.realFile);
        if (path.empty())
            GTEST_SKIP() << param.realFile << " is not in ../shared/fixtures/real/ here";
    } else {
        ClipShape shape;
        shape.videoCodec = param.codec;
        shape.width = param.width;
        shape.height = param.height;
        shape.frames = param.frames;
        shape.audio = true;
        shape.keyInterval = param.keyInterval;
        path = folder.File("clip.asf");
        std::string error;
        ASSERT_TRUE(MakeAsfFile(path, shape, &error)) << error;
        if (param.change != Change::None)
            ChangeFile(path, param.change);
    }
    const bool digests = param.width > 640;
    const Outcome everything = Capture(path, 0, digests);
    ASSERT_GT(everything.frames.size(), 20u);
    EXPECT_EQ(everything.code, param.change == Change::Cut ? EC_ERRORABORT : EC_COMPLETE);
    for (double every : param.intervals) {
        SCOPED_TRACE("every " + std::to_string(every) + " s");
        const Outcome expected = Scheduled(everything, every);
        ASSERT_GT(expected.frames.size(), 1u);
        const Outcome decodingAll = Capture(path, every, digests, false);
        {
            SCOPED_TRACE("decoding everything");
            ExpectSamePictures(decodingAll, expected);
        }
        EXPECT_EQ(decodingAll.passedOver, 0);
        EXPECT_EQ(decodingAll.threadsDecoded, 0);
        for (const size_t threads : {0, 3, 1}) {
            SCOPED_TRACE("passing over on " + std::to_string(threads) + " threads");
            const Outcome skipping = Capture(path, every, digests, true, threads);
            ExpectSamePictures(skipping, expected);
            EXPECT_EQ(skipping.code, decodingAll.code);
            EXPECT_EQ(skipping.reason, decodingAll.reason);
            EXPECT_TRUE(skipping.current == decodingAll.current) << "the last picture taken";
            if (!param.skips) {
                EXPECT_EQ(skipping.passedOver, 0) << "everything decoded";
                EXPECT_EQ(skipping.threadsDecoded, 0);
            } else if (expected.frames.size() * 3 < everything.frames.size()) {
                EXPECT_GT(skipping.passedOver, 0)
                    << "intervals without a picture taken passed over";
            }
            if (threads == 1) {
                EXPECT_EQ(skipping.threadsDecoded, 0) << "one lane";
            } else if (param.skips && threads == 3) {
                EXPECT_GE(skipping.threadsDecoded, 2) << "intervals decoded side by side";
            }
        }
    }
}

// The encoders' key pictures come every 12 pictures (0.48 s at 25 a second).
const std::vector<double> kAroundTwelve = {0.2, 0.48, 1.3, 4};

INSTANTIATE_TEST_SUITE_P(
    Files, ScheduledDecodingFiles,
    testing::Values(
        ScheduleCase{"Wmv2", "wmv2", nullptr, 0, Change::None, kAroundTwelve, true},
        ScheduleCase{"Wmv2LongIntervals", "wmv2", nullptr, 75, Change::None, {0.5, 3, 4.5}, true},
        ScheduleCase{"Wmv1", "wmv1", nullptr, 0, Change::None, kAroundTwelve, true},
        ScheduleCase{"Wmv2Damaged", "wmv2", nullptr, 0, Change::Damage, kAroundTwelve, true},
        ScheduleCase{"Wmv1Damaged", "wmv1", nullptr, 0, Change::Damage, kAroundTwelve, true},
        ScheduleCase{"Wmv2Cut", "wmv2", nullptr, 0, Change::Cut, kAroundTwelve, true},
        ScheduleCase{"Msmpeg4", "msmpeg4", nullptr, 0, Change::None, kAroundTwelve, false},
        ScheduleCase{"Msmpeg4v2", "msmpeg4v2", nullptr, 24, Change::None, {0.4, 0.96, 2}, false},
        ScheduleCase{"Mpeg4", "mpeg4", nullptr, 0, Change::None, kAroundTwelve, false},
        ScheduleCase{
            "Hd720", "wmv2", nullptr, 0, Change::None, {0.2, 0.48, 1.3}, true, 1280, 720, 72},
        // Sizes that are no multiple of the codecs' 16-pixel blocks.
        ScheduleCase{"Wmv2OddSize", "wmv2", nullptr, 0, Change::None, kAroundTwelve, true, 330,
                     246},
        ScheduleCase{"Wmv1OddSize", "wmv1", nullptr, 0, Change::None, kAroundTwelve, true, 198,
                     134},
        // WMV8 with its loop filter, which libavcodec applies from what it kept of the pictures
        // before a key picture: decoded whole.
        ScheduleCase{
            "RealWmv8", nullptr, "timecode-long.wmv", 0, Change::None, {0.3, 1, 2.5, 10}, false},
        // WMV9 with B pictures: decoded whole.
        ScheduleCase{"RealWmv9", nullptr, "xbox.wmv", 0, Change::None, {0.5, 2, 10}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The packets of a stream as a live source gives them: joined inside an interval, with a gap
// after which the data goes on. Through the scheduled decoding of a lane with held packets
// within a budget (none, a few packets, the default), the schedule takes the pictures that
// decoding every packet gives it.
struct LiveCase {
    const char* name;
    int firstPacket;
    int gapAt; // the packet after a gap, marked as a discontinuity; 0 for none
    size_t heldBytes;
    // The packet from which the times start again (a server looping its file), 0 for none;
    // whether it follows a break; the picture whose time they start again at.
    int restartAt = 0;
    bool restartBreaks = true;
    int restartTo = 0;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class ScheduledDecodingLive : public testing::TestWithParam<LiveCase> {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TempDir>();
        ClipShape shape;
        shape.frames = 200;
        shape.keyInterval = 25;
        std::string error;
        ASSERT_TRUE(MakeAsfFile(s_folder->File("live.asf"), shape, &error)) << error;
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static std::unique_ptr<TempDir> s_folder;
};

std::unique_ptr<TempDir> ScheduledDecodingLive::s_folder;

struct Decoded {
    std::vector<REFERENCE_TIME> times;
    std::vector<std::vector<BYTE>> lumas;
};

Decoded DecodeScheduled(const VideoStream& video, const LiveCase& param, REFERENCE_TIME every,
                        bool passOver)
{
    Decoded decoded;
    std::unique_ptr<DecodingLane> lane;
    EXPECT_EQ(DecodingLane::Open(video.type.Get(), 1 << 24, nullptr, &lane), S_OK);
    if (!lane)
        return decoded;
    const auto run = std::make_shared<CRunRecord>();
    run->SpacePictures(every);
    ScheduledDecoding::SetPassingOverForTesting(passOver);
    ScheduledDecoding scheduled(*lane, run, param.heldBytes);
    ScheduledDecoding::SetPassingOverForTesting(true);
    const DecodingLane::Sink sink = [&](DecodingLane::FramePtr picture) {
        const REFERENCE_TIME start = picture->best_effort_timestamp;
        if (run->DecidePicture(&start) != S_OK)
            return true;
        scheduled.Taken();
        decoded.times.push_back(start);
        std::vector<BYTE> luma;
        for (int y = 0; y < picture->height; ++y) {
            const BYTE* row = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            luma.insert(luma.end(), row, row + picture->width);
        }
        decoded.lumas.push_back(std::move(luma));
        return true;
    };
    constexpr REFERENCE_TIME kPicture = 400000;
    for (size_t i = static_cast<size_t>(param.firstPacket); i < video.packets.size(); ++i) {
        const int at = static_cast<int>(i);
        const bool restarted = param.restartAt > 0 && at >= param.restartAt;
        const bool discontinuity = at == param.firstPacket || at == param.gapAt ||
                                   (at == param.restartAt && param.restartBreaks);
        const REFERENCE_TIME start =
            (restarted ? at - param.restartAt + param.restartTo : at) * kPicture;
        const ComPtr<CBufferSample> sample =
            PacketSample(video.packets[i], start, video.keys[i], discontinuity);
        EXPECT_EQ(scheduled.Decode(sample.Get(), sink), S_OK);
    }
    EXPECT_EQ(scheduled.Drain(sink), S_OK);
    return decoded;
}

TEST_P(ScheduledDecodingLive, TakesWhatDecodingEveryPacketTakes)
{
    const VideoStream video = ReadVideo(s_folder->File("live.asf"));
    ASSERT_EQ(video.packets.size(), 200u);
    // Below, equal to and above the key-picture interval of one second.
    for (const REFERENCE_TIME every : {3000000ll, 10000000ll, 24000000ll}) {
        SCOPED_TRACE("every " + std::to_string(every) + " units");
        const long passedBefore = ScheduledDecoding::PacketsPassedOver();
        const Decoded skipping = DecodeScheduled(video, GetParam(), every, true);
        const long passed = ScheduledDecoding::PacketsPassedOver() - passedBefore;
        const Decoded everything = DecodeScheduled(video, GetParam(), every, false);
        ASSERT_GT(everything.times.size(), 2u);
        EXPECT_EQ(skipping.times, everything.times);
        EXPECT_TRUE(skipping.lumas == everything.lumas);
        if (every > 10000000 && GetParam().heldBytes > 0) {
            EXPECT_GT(passed, 0) << "intervals without a picture taken passed over";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ScheduledDecodingLive,
    testing::Values(
        LiveCase{"FromTheStart", 0, 0, ScheduledDecoding::kHeldBytes},
        LiveCase{"JoinedInsideAnInterval", 7, 0, ScheduledDecoding::kHeldBytes},
        LiveCase{"WithAGap", 3, 90, ScheduledDecoding::kHeldBytes},
        LiveCase{"BudgetOfAFewPackets", 7, 90, 6000}, LiveCase{"NoBudget", 7, 90, 0},
        // Inside an interval, after a break: nothing comes up to the next key picture.
        LiveCase{"TimesStartAgain", 0, 0, ScheduledDecoding::kHeldBytes, 120},
        LiveCase{"TimesStartAgainAtAKeyPicture", 0, 0, ScheduledDecoding::kHeldBytes, 125},
        LiveCase{"TimesStartAgainWithoutABreak", 0, 0, ScheduledDecoding::kHeldBytes, 110, false},
        // Back to after the last picture taken, before those passed over.
        LiveCase{"TimesGoBackInsideAnInterval", 0, 0, ScheduledDecoding::kHeldBytes, 40, false, 20},
        LiveCase{"TimesGoBackAtAKeyPicture", 0, 0, ScheduledDecoding::kHeldBytes, 50, false, 20}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
