// The schedule of a run that takes a picture every so much stream time: which pictures it takes
// for the times the stream gives (late pictures, a clock that goes back, times at the clock's
// ends), and how it goes with the frame limit.
#include "platform/directshow/base/RunRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

struct ScheduleCase {
    const char* what;
    REFERENCE_TIME interval;
    std::vector<std::optional<REFERENCE_TIME>> times; // nullopt: a picture without a time
    std::vector<bool> taken;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.what; }

class PictureSchedule : public testing::TestWithParam<ScheduleCase> {};

TEST_P(PictureSchedule, TakesTheFirstPictureAtOrAfterEachInterval)
{
    const ScheduleCase& c = GetParam();
    CRunRecord run;
    run.SpacePictures(c.interval);
    std::vector<bool> taken;
    LONG counted = 0;
    for (const std::optional<REFERENCE_TIME>& time : c.times) {
        const HRESULT hr = run.TakePicture(time ? &*time : nullptr);
        EXPECT_TRUE(hr == S_OK || hr == S_PICTURE_NOT_DUE) << hr;
        taken.push_back(hr == S_OK);
        counted += hr == S_OK ? 1 : 0;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(run.Pictures(), counted) << "pictures passed over are not counted";
}

constexpr REFERENCE_TIME k40ms = 400000;

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureSchedule,
    testing::Values(
        ScheduleCase{
            "every picture without an interval", 0, {0, k40ms, 2 * k40ms}, {true, true, true}},
        // 25 pictures a second from 3 s on, one a second: every 25th, the first included.
        ScheduleCase{"a steady stream",
                     kSecond,
                     {3 * kSecond, 3 * kSecond + k40ms, 3 * kSecond + 24 * k40ms,
                      3 * kSecond + 25 * k40ms, 3 * kSecond + 26 * k40ms, 3 * kSecond + 50 * k40ms},
                     {true, false, false, true, false, true}},
        // After a gap the late picture is taken, and the grid goes on where it was: no bunching.
        ScheduleCase{
            "pictures that come late",
            kSecond,
            {0, kSecond / 2, 27 * kSecond / 10, 29 * kSecond / 10, 3 * kSecond, 31 * kSecond / 10},
            {true, false, true, false, true, false}},
        ScheduleCase{"half a second between pictures",
                     kSecond / 2,
                     {0, kSecond / 4, kSecond / 2, kSecond / 2 + 1, kSecond},
                     {true, false, true, false, true}},
        // An encoder that restarts its clock: the schedule starts again at the earlier time.
        ScheduleCase{"a clock that goes back",
                     kSecond,
                     {10 * kSecond, 11 * kSecond, 2 * kSecond, 25 * kSecond / 10, 3 * kSecond},
                     {true, true, true, false, true}},
        // A server looping a clip shorter than the interval: each loop's first picture is taken,
        // though its time is not before the last picture taken.
        ScheduleCase{"times that start again more often than the interval",
                     5 * kSecond,
                     {0, kSecond, 4 * kSecond, 0, kSecond, 4 * kSecond, 0, 2 * kSecond},
                     {true, false, false, true, false, false, true, false}},
        ScheduleCase{"times that go back to after the last picture taken",
                     7 * kSecond,
                     {0, 3 * kSecond, 6 * kSecond, 2 * kSecond, 5 * kSecond, 9 * kSecond,
                      10 * kSecond, 2 * kSecond + 1},
                     {true, false, false, true, false, true, false, true}},
        ScheduleCase{"pictures without a time are due",
                     kSecond,
                     {0, std::nullopt, k40ms, kSecond},
                     {true, true, false, true}},
        ScheduleCase{"negative times",
                     kSecond,
                     {-5 * kSecond, -5 * kSecond + k40ms, -4 * kSecond},
                     {true, false, true}},
        // At the ends of the clock the next step is never due, and nothing overflows.
        ScheduleCase{"the start of the clock",
                     kSecond,
                     {INT64_MIN, INT64_MIN + 1, INT64_MIN + kSecond, 0},
                     {true, false, true, true}},
        ScheduleCase{
            "the end of the clock", kSecond, {0, INT64_MAX - 1, INT64_MAX}, {true, true, false}},
        ScheduleCase{"an interval as long as the clock",
                     INT64_MAX,
                     {0, 1, INT64_MAX - 1, INT64_MAX, INT64_MAX},
                     {true, false, false, true, false}}));

TEST(PictureScheduleLimit, CountsOnlyThePicturesTaken)
{
    CRunRecord run;
    run.LimitPictures(2);
    run.SpacePictures(kSecond);
    const REFERENCE_TIME times[] = {0, k40ms, kSecond, kSecond + k40ms, 2 * kSecond};
    std::vector<HRESULT> answers;
    for (const REFERENCE_TIME& time : times)
        answers.push_back(run.TakePicture(&time));
    EXPECT_EQ(answers,
              (std::vector<HRESULT>{S_OK, S_PICTURE_NOT_DUE, S_PICTURE_LAST, S_FALSE, S_FALSE}));
    EXPECT_EQ(run.Pictures(), 2);
}

} // namespace
