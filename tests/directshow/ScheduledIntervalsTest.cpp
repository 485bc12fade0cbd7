// The key-picture intervals of a file with a schedule, decoded side by side on three threads, give
// the schedule exactly what one lane decoding every packet gives it: the same times and pixels.
// The packets go in as a local file's reader gives them, changed where the side-by-side decoding
// foresees wrongly which pictures are taken: a picture due that does not decode (so the schedule
// takes a later one, in the same interval or the next, which was foreseen to be passed over), a
// damaged key picture, a break inside an interval, times that start again, a stream joined
// inside an interval. Intervals are decoded on more than one thread, and those without a picture
// taken are passed over.
#include "platform/directshow/base/RunRecord.h"
#include "platform/directshow/filters/DecodingLane.h"
#include "platform/directshow/filters/ScheduledDecoding.h"
#include "platform/directshow/filters/ScheduledIntervals.h"
#include "tests/directshow/VideoPackets.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr REFERENCE_TIME kPicture = 400000;
// The clip's key pictures: every 25 packets, one second.
constexpr int kKeyInterval = 25;

struct IntervalCase {
    const char* name;
    int firstPacket = 0;
    // A packet whose data is cut to a few bytes, so that it does not decode; -1 for none.
    int damaged = -1;
    // A packet after a break, marked as a discontinuity; 0 for none.
    int gapAt = 0;
    // The packet from which the times start again at the picture restartTo, 0 for none.
    int restartAt = 0;
    int restartTo = 0;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

struct Taken {
    std::vector<REFERENCE_TIME> times;
    std::vector<std::vector<BYTE>> lumas;
};

void Keep(const AVFrame& picture, Taken* taken)
{
    taken->times.push_back(picture.best_effort_timestamp);
    std::vector<BYTE> luma;
    for (int y = 0; y < picture.height; ++y) {
        const BYTE* row = picture.data[0] + static_cast<ptrdiff_t>(y) * picture.linesize[0];
        luma.insert(luma.end(), row, row + picture.width);
    }
    taken->lumas.push_back(std::move(luma));
}

class ScheduledIntervalsTest : public testing::TestWithParam<IntervalCase> {
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<TempDir>();
        ClipShape shape;
        shape.frames = 250;
        shape.keyInterval = kKeyInterval;
        std::string error;
        ASSERT_TRUE(MakeAsfFile(s_folder->File("clip.asf"), shape, &error)) << error;
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    // The packets of the case, as the reader marks them.
    static std::vector<ComPtr<CBufferSample>> Samples(const VideoStream& video,
                                                      const IntervalCase& param)
    {
        std::vector<ComPtr<CBufferSample>> samples;
        for (size_t i = static_cast<size_t>(param.firstPacket); i < video.packets.size(); ++i) {
            const int at = static_cast<int>(i);
            const bool restarted = param.restartAt > 0 && at >= param.restartAt;
            const REFERENCE_TIME start =
                (restarted ? at - param.restartAt + param.restartTo : at) * kPicture;
            std::vector<BYTE> bytes = video.packets[i];
            if (at == param.damaged)
                bytes.resize(3);
            ComPtr<CBufferSample> sample = PacketSample(
                bytes, start, video.keys[i], at == param.firstPacket || at == param.gapAt);
            sample->SetKeyIntervalStart(video.keys[i] ? TRUE : FALSE);
            samples.push_back(std::move(sample));
        }
        return samples;
    }

    static std::unique_ptr<TempDir> s_folder;
};

std::unique_ptr<TempDir> ScheduledIntervalsTest::s_folder;

// One lane decoding every packet, as a file is decoded without passing over.
Taken DecodeEverything(const VideoStream& video, const std::vector<ComPtr<CBufferSample>>& samples,
                       REFERENCE_TIME every)
{
    Taken taken;
    std::unique_ptr<DecodingLane> lane;
    EXPECT_EQ(DecodingLane::Open(video.type.Get(), 1 << 24, nullptr, &lane), S_OK);
    if (!lane)
        return taken;
    lane->StartOverAtKeyIntervals(true);
    CRunRecord run;
    run.SpacePictures(every);
    const DecodingLane::Sink sink = [&](DecodingLane::FramePtr picture) {
        const REFERENCE_TIME start = picture->best_effort_timestamp;
        if (run.DecidePicture(&start) == S_OK)
            Keep(*picture, &taken);
        return true;
    };
    for (const ComPtr<CBufferSample>& sample : samples)
        EXPECT_EQ(lane->Decode(*sample.Get(), sink), S_OK);
    EXPECT_EQ(lane->Drain(sink), S_OK);
    return taken;
}

struct SideBySide {
    Taken taken;
    long intervals = 0;
    long threads = 0;
    long passedOver = 0;
};

SideBySide DecodeSideBySide(const VideoStream& video,
                            const std::vector<ComPtr<CBufferSample>>& samples, REFERENCE_TIME every)
{
    SideBySide result;
    const long intervalsBefore = ScheduledIntervals::IntervalsDecoded();
    const long threadsBefore = ScheduledIntervals::ThreadsThatDecoded();
    const long passedBefore = ScheduledDecoding::PacketsPassedOver();
    const auto run = std::make_shared<CRunRecord>();
    run->SpacePictures(every);
    std::unique_ptr<ScheduledIntervals> intervals;
    EXPECT_EQ(ScheduledIntervals::Start(video.type.Get(), 1 << 24, run,
                                        ScheduledIntervals::Shape{3, 2}, &intervals),
              S_OK);
    if (!intervals)
        return result;
    HRESULT delivered = E_FAIL;
    std::thread deciding([&] {
        delivered = intervals->Deliver([&](DecodingLane::FramePtr picture) {
            const REFERENCE_TIME start = picture->best_effort_timestamp;
            if (run->DecidePicture(&start) == S_OK)
                Keep(*picture, &result.taken);
            return true;
        });
    });
    for (const ComPtr<CBufferSample>& sample : samples)
        EXPECT_TRUE(intervals->Receive(sample.Get()));
    EXPECT_TRUE(intervals->EndOfStream());
    deciding.join();
    EXPECT_EQ(delivered, S_OK);
    PictureTallies tallies;
    intervals->Finish(&tallies);
    result.intervals = ScheduledIntervals::IntervalsDecoded() - intervalsBefore;
    result.threads = ScheduledIntervals::ThreadsThatDecoded() - threadsBefore;
    result.passedOver = ScheduledDecoding::PacketsPassedOver() - passedBefore;
    return result;
}

TEST_P(ScheduledIntervalsTest, TakeWhatOneLaneDecodingEverythingTakes)
{
    const VideoStream video = ReadVideo(s_folder->File("clip.asf"));
    ASSERT_EQ(video.packets.size(), 250u);
    const std::vector<ComPtr<CBufferSample>> samples = Samples(video, GetParam());
    // Below, equal to and above the key-picture interval of one second; the picture due at a
    // damaged packet 112 (4.48 s) with every 0.32 s, 1.12 s and 2.24 s.
    for (const REFERENCE_TIME every : {3200000ll, 10000000ll, 11200000ll, 22400000ll, 35000000ll}) {
        SCOPED_TRACE("every " + std::to_string(every) + " units");
        const Taken expected = DecodeEverything(video, samples, every);
        ASSERT_GT(expected.times.size(), 2u);
        const SideBySide decoded = DecodeSideBySide(video, samples, every);
        EXPECT_EQ(decoded.taken.times, expected.times);
        EXPECT_TRUE(decoded.taken.lumas == expected.lumas) << "the pictures' pixels";
        EXPECT_GE(decoded.intervals, 2);
        EXPECT_GE(decoded.threads, 2) << "intervals decoded on several threads";
        if (every > 10000000) {
            EXPECT_GT(decoded.passedOver, 0) << "intervals without a picture taken passed over";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ScheduledIntervalsTest,
    testing::Values(IntervalCase{"Whole"}, IntervalCase{"JoinedInsideAnInterval", 7},
                    // The pictures after it wait for the next key picture.
                    IntervalCase{"DuePictureDoesNotDecode", 0, 112},
                    IntervalCase{"KeyPictureDoesNotDecode", 0, 100},
                    IntervalCase{"LastPictureOfAnIntervalDoesNotDecode", 0, 124},
                    IntervalCase{"BreakInsideAnInterval", 0, -1, 90},
                    IntervalCase{"TimesStartAgainInsideAnInterval", 0, -1, 0, 110},
                    IntervalCase{"TimesStartAgainAtAKeyPicture", 0, -1, 0, 125},
                    IntervalCase{"TimesGoBackInsideAnInterval", 0, -1, 0, 140, 20},
                    IntervalCase{"TimesGoBackAtAKeyPicture", 0, -1, 0, 150, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// A run stopped while the threads still decode, the deciding thread waiting for an interval's
// pictures and the threads for room to queue more: Deliver ends as told, the reader is refused
// and every thread is joined.
struct StopCase {
    const char* name;
    // The sink refuses the first picture; otherwise the run is ended now from the reader's side.
    bool sinkRefuses;
    HRESULT delivered;
};

TEST_F(ScheduledIntervalsTest, StoppedRunEndsEveryWait)
{
    const VideoStream video = ReadVideo(s_folder->File("clip.asf"));
    const std::vector<ComPtr<CBufferSample>> samples = Samples(video, IntervalCase{"Whole"});
    for (const StopCase c :
         {StopCase{"SinkRefuses", true, S_FALSE}, StopCase{"EndedNow", false, S_OK}}) {
        SCOPED_TRACE(c.name);
        const auto run = std::make_shared<CRunRecord>();
        // Several pictures taken in every interval, more than a thread may queue ahead.
        run->SpacePictures(3200000);
        std::unique_ptr<ScheduledIntervals> intervals;
        ASSERT_EQ(ScheduledIntervals::Start(video.type.Get(), 1 << 24, run,
                                            ScheduledIntervals::Shape{3, 2}, &intervals),
                  S_OK);
        std::mutex lock;
        std::condition_variable handed;
        bool first = false;
        HRESULT delivered = E_FAIL;
        std::thread deciding([&] {
            delivered = intervals->Deliver([&](DecodingLane::FramePtr) {
                std::lock_guard guard(lock);
                first = true;
                handed.notify_one();
                return !c.sinkRefuses;
            });
        });
        // No end of stream: the run can only end by being stopped.
        for (const ComPtr<CBufferSample>& sample : samples) {
            if (!intervals->Receive(sample.Get()))
                break;
        }
        {
            std::unique_lock wait(lock);
            handed.wait(wait, [&] { return first; });
        }
        if (!c.sinkRefuses)
            intervals->EndNow();
        deciding.join();
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_FALSE(intervals->Receive(samples.back().Get()));
        PictureTallies tallies;
        intervals->Finish(&tallies);
    }
}

} // namespace

namespace {

// The pictures the threads may hold fit the budget at every size; where fewer than two threads
// fit, the run decodes on one lane.
TEST(ScheduledIntervalsShape, ThreadsHoldTheirPicturesWithinTheBudget)
{
    constexpr double kBudget = 76.0 * 1024 * 1024;
    struct Size {
        LONG width;
        LONG height;
        size_t least;
    };
    for (const Size size :
         {Size{320, 240, 4}, Size{1280, 720, 4}, Size{1920, 1080, 2}, Size{3840, 2160, 0}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const ScheduledIntervals::Shape shape =
            ScheduledIntervals::ShapeFor(size.width, size.height, 4, kBudget);
        EXPECT_GE(shape.threads, size.least);
        EXPECT_LE(shape.threads, 4u);
        if (shape.threads == 0)
            continue;
        EXPECT_GE(shape.picturesAhead, 2u);
        // Each thread's queue and lane, and the deciding thread's lane.
        const double held = static_cast<double>(shape.threads * (shape.picturesAhead + 4) + 4);
        EXPECT_LE(held * DecodingLane::DecodedBytes(size.width, size.height), kBudget);
    }
    EXPECT_EQ(ScheduledIntervals::ShapeFor(1280, 720, 1, kBudget).threads, 0u) << "one core";
}

} // namespace
