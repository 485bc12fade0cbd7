// The command's pieces in the test's own process: reading the command line, the pictures' names,
// the outcome's lines, and the console wait pump (limits over several runs, signals, the
// progress line, the lines of events).

#include "command/CaptureEvents.h"
#include "command/CaptureNames.h"
#include "command/CaptureOptions.h"
#include "command/ConsoleOutcome.h"
#include "command/ConsolePump.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct OptionsCase {
    std::vector<std::string> arguments;
    CaptureRequest request;
    CaptureOptions options;
};

// GoogleTest finds this by the argument's type and names a failing case with it. The brackets keep
// blank and empty arguments visible: {" ", ""} prints as "[ ] [] ".
void PrintTo(const OptionsCase& c, std::ostream* os)
{
    if (c.arguments.empty())
        *os << "nothing";
    for (const std::string& argument : c.arguments)
        *os << "[" << argument << "] ";
}

CaptureOptions Options(bool buffer, long frames, double seconds, bool quiet, std::string url,
                       std::string saveTo)
{
    CaptureOptions options;
    options.buffer = buffer;
    options.frames = frames;
    options.seconds = seconds;
    options.quiet = quiet;
    options.url = std::move(url);
    options.saveTo = std::move(saveTo);
    return options;
}

CaptureOptions Scheduled(double every, bool timeNames, bool retry, bool buffer = false,
                         std::string saveTo = "s")
{
    CaptureOptions options = Options(buffer, 0, 0, false, "u", std::move(saveTo));
    options.every = every;
    options.timeNames = timeNames;
    options.retry = retry;
    return options;
}

class CommandLine : public testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLine, IsReadAsTheUserMeantIt)
{
    const OptionsCase& c = GetParam();
    std::vector<const char*> argv{"tarnwick-capture"};
    for (const std::string& argument : c.arguments)
        argv.push_back(argument.c_str());
    CaptureOptions options;
    std::string problem;
    ASSERT_EQ(ParseCaptureOptions(static_cast<int>(argv.size()), argv.data(), &options, &problem),
              c.request)
        << problem;
    if (c.request == CaptureRequest::WrongUsage) {
        EXPECT_FALSE(problem.empty());
        return;
    }
    EXPECT_TRUE(problem.empty()) << problem;
    if (c.request != CaptureRequest::Capture)
        return;
    EXPECT_EQ(options.buffer, c.options.buffer);
    EXPECT_EQ(options.frames, c.options.frames);
    EXPECT_DOUBLE_EQ(options.seconds, c.options.seconds);
    EXPECT_EQ(options.quiet, c.options.quiet);
    EXPECT_EQ(options.url, c.options.url);
    EXPECT_EQ(options.saveTo, c.options.saveTo);
    EXPECT_DOUBLE_EQ(options.every, c.options.every);
    EXPECT_EQ(options.timeNames, c.options.timeNames);
    EXPECT_EQ(options.retry, c.options.retry);
    EXPECT_EQ(options.events, c.options.events);
    EXPECT_EQ(options.keep, c.options.keep);
}

// Fills the options of cases that don't end in a capture; the test returns before it would compare
// them.
const CaptureOptions kNone{};

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        OptionsCase{{"clip.asf", "f%d.bmp"},
                    CaptureRequest::Capture,
                    Options(false, 0, 0, false, "clip.asf", "f%d.bmp")},
        OptionsCase{{"--buffer", "--frames", "10", "--seconds", "2.5", "--quiet", "u", "s"},
                    CaptureRequest::Capture,
                    Options(true, 10, 2.5, true, "u", "s")},
        // Options after the operands, values after "=".
        OptionsCase{{"u", "s", "--frames=3", "--seconds=7"},
                    CaptureRequest::Capture,
                    Options(false, 3, 7, false, "u", "s")},
        // "--" ends the options; a lone "-" is an operand; blanks and empty texts are kept.
        OptionsCase{{"--frames", "1", "--", "--buffer", "-"},
                    CaptureRequest::Capture,
                    Options(false, 1, 0, false, "--buffer", "-")},
        OptionsCase{{" ", ""}, CaptureRequest::Capture, Options(false, 0, 0, false, " ", "")},
        OptionsCase{{"--every", "2.5", "--time-names", "--retry", "u", "s-%H"},
                    CaptureRequest::Capture,
                    Scheduled(2.5, true, true, false, "s-%H")},
        OptionsCase{{"--buffer", "--every=0.04", "u", "s"},
                    CaptureRequest::Capture,
                    Scheduled(0.04, false, false, true)},
        OptionsCase{{"--every", "0", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--every", "-1", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--every", "1e9", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"u", "s", "--every"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--retry=yes", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        // Names of their own for each picture, but one file kept: which one is meant?
        OptionsCase{{"--buffer", "--time-names", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--time-names", "u", ""}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--help"}, CaptureRequest::Help, kNone},
        OptionsCase{{"u", "--version"}, CaptureRequest::Version, kNone},
        OptionsCase{{}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"u"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"u", "s", "t"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--frames", "0", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--frames", "-4", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--frames", "1.5", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--frames", "99999999999", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--seconds", "0", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--seconds", "ten", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--seconds", "1e9999", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        // Past a year the limit would not stay countable on the clock it is kept on.
        OptionsCase{{"--seconds", "31536000", "u", "s"},
                    CaptureRequest::Capture,
                    Options(false, 0, 31536000, false, "u", "s")},
        OptionsCase{{"--seconds", "31536000.5", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--seconds", "9223372036", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{
            {"--seconds", "100000000000000000000", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        // A name with a control character would break the outcome's line and every list of
        // names; by time names too, where %n and %t make them. A UTF-8 name is a name.
        OptionsCase{{"--time-names", "u", "cam-%n%H.bmp"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--time-names", "u", "cam-%t%H.bmp"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--time-names", "u", "cam-\x7f%H.bmp"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"u", "frame\n%d.bmp"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--buffer", "u", "last\r.bmp"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--time-names", "u", "%%n-\u00e9t\u00e9-%H.bmp"},
                    CaptureRequest::Capture,
                    Scheduled(0, true, false, false, "%%n-\u00e9t\u00e9-%H.bmp")},
        OptionsCase{{"u", "s", "--frames"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--buffer=yes", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--last", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"-b", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"-h"}, CaptureRequest::Help, kNone},
        OptionsCase{
            {"-q", "u", "s"}, CaptureRequest::Capture, Options(false, 0, 0, true, "u", "s")},
        // Standard output takes one picture, and only once.
        OptionsCase{
            {"--buffer", "u", "-"}, CaptureRequest::Capture, Options(true, 0, 0, false, "u", "-")},
        OptionsCase{{"u", "-"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--frames", "2", "u", "-"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--buffer", "--events", "-", "u", "-"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--events", "", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--keep", "0", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--keep", "3", "--buffer", "u", "s"}, CaptureRequest::WrongUsage, kNone},
        // A time pattern must have a time in it: else every picture would land on one name.
        OptionsCase{{"--time-names", "u", "cam.bmp"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--time-names", "u", "cam-%%H.bmp"}, CaptureRequest::WrongUsage, kNone},
        OptionsCase{{"--time-names", "u", "cam-%S.bmp"},
                    CaptureRequest::Capture,
                    Scheduled(0, true, false, false, "cam-%S.bmp")},
        OptionsCase{{"--events", "ev.json", "--keep=5", "u", "s"}, CaptureRequest::Capture, [] {
                        CaptureOptions options = Options(false, 0, 0, false, "u", "s");
                        options.events = "ev.json";
                        options.keep = 5;
                        return options;
                    }()}));

// What the picture options give, with the address and the name always "u" and "s".
struct PictureCase {
    std::vector<std::string> options;
    // When false, the fields below are not looked at, and options must hold at least one entry
    // because the test takes the option's name from the first.
    bool valid = false;
    // True while the name's ending picks the kind of file. Any --format clears it, even "--format
    // bmp", which names the format that was there already.
    bool byName = false;
    FrameFileFormat format = FrameFileFormat::Bmp;
    int quality = 0;
    // 0 for both sides means no scaling was asked for; "-1x-1" comes out the same way. A single -1
    // is kept as it is, as in "160x-1", which gives 160 and -1.
    long width = 0;
    long height = 0;
};

void PrintTo(const PictureCase& c, std::ostream* os)
{
    for (const std::string& option : c.options)
        *os << "[" << option << "] ";
}

class PictureOptions : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureOptions, AreReadAsTheUserMeantThem)
{
    const PictureCase& c = GetParam();
    // The operands stand before the options here, so each case also relies on options being
    // accepted after them.
    std::vector<const char*> argv{"tarnwick-capture", "u", "s"};
    for (const std::string& option : c.options)
        argv.push_back(option.c_str());
    CaptureOptions options;
    std::string problem;
    CaptureRequest request =
        ParseCaptureOptions(static_cast<int>(argv.size()), argv.data(), &options, &problem);
    if (!c.valid) {
        EXPECT_EQ(request, CaptureRequest::WrongUsage);
        // The message has to begin with the name of the option at fault. For "--quality=9.5" the
        // "=" is at 9, so the first 9 characters, "--quality", are expected; without a "=" find
        // gives npos and the whole argument is the name. Calling rfind with position 0 matches at
        // the start only.
        EXPECT_EQ(problem.rfind(c.options[0].substr(0, c.options[0].find('=')), 0), 0u) << problem;
        return;
    }
    ASSERT_EQ(request, CaptureRequest::Capture) << problem;
    EXPECT_EQ(options.encoding.byName, c.byName);
    EXPECT_EQ(options.encoding.format, c.format);
    EXPECT_EQ(options.encoding.quality, c.quality);
    EXPECT_EQ(options.width, c.width);
    EXPECT_EQ(options.height, c.height);
}

constexpr auto kBmp = FrameFileFormat::Bmp;
constexpr auto kPng = FrameFileFormat::Png;
constexpr auto kJpeg = FrameFileFormat::Jpeg;

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureOptions,
    testing::Values(
        PictureCase{{}, true, true, kBmp, 90, 0, 0},
        PictureCase{{"--format", "png"}, true, false, kPng, 90, 0, 0},
        PictureCase{{"--format=jpeg", "--quality=95"}, true, false, kJpeg, 95, 0, 0},
        PictureCase{{"--format", "bmp", "--quality", "1"}, true, false, kBmp, 1, 0, 0},
        PictureCase{{"--quality", "100"}, true, true, kBmp, 100, 0, 0},
        PictureCase{{"--size", "160x-1"}, true, true, kBmp, 90, 160, -1},
        PictureCase{{"--size=-1x120"}, true, true, kBmp, 90, -1, 120},
        PictureCase{{"--size", "16384x1"}, true, true, kBmp, 90, 16384, 1},
        PictureCase{{"--size", "-1x-1"}, true, true, kBmp, 90, 0, 0},
        PictureCase{{"--format", "gif"}, false}, PictureCase{{"--format", "PNG"}, false},
        PictureCase{{"--quality", "0"}, false}, PictureCase{{"--quality", "101"}, false},
        PictureCase{{"--quality=9.5"}, false}, PictureCase{{"--size", "160"}, false},
        PictureCase{{"--size", "0x120"}, false}, PictureCase{{"--size", "16385x10"}, false},
        // Within the sides' limits but not in the memory a capture holds.
        PictureCase{{"--size", "4096x4096"}, false}, PictureCase{{"--size", "16384x16384"}, false},
        PictureCase{{"--size", "3840x2160"}, true, true, kBmp, 90, 3840, 2160},
        PictureCase{{"--size", "16384x-1"}, true, true, kBmp, 90, 16384, -1},
        PictureCase{{"--size", "160x-2"}, false}, PictureCase{{"--size", "160X120"}, false},
        PictureCase{{"--size", "x120"}, false}));

TEST(FrameFileKind, FollowsTheEndingInAnyLetterCaseOnlyWhenAskedTo)
{
    const FrameFileEncoding byName{true, FrameFileFormat::Bmp, 90};
    EXPECT_EQ(byName.For("a.png"), FrameFileFormat::Png);
    EXPECT_EQ(byName.For("dir.jpg/F%03d.PnG"), FrameFileFormat::Png);
    EXPECT_EQ(byName.For("a.JPG"), FrameFileFormat::Jpeg);
    EXPECT_EQ(byName.For("a.jpeg"), FrameFileFormat::Jpeg);
    EXPECT_EQ(byName.For(".JpEg"), FrameFileFormat::Jpeg);
    // Only the last ending counts, and it needs its dot: "a.png.bmp" is a bitmap, "apng" and "png"
    // have no ending, and the blank after "a.png " makes it a different one.
    for (const char* other : {"a.bmp", "a.png.bmp", "a.jpe", "apng", "png", "a.png ", ""})
        EXPECT_EQ(byName.For(other), FrameFileFormat::Bmp) << other;

    // A default-made encoding ignores the name and gives bitmaps. This differs from the command
    // line's default, where the ending decides.
    const FrameFileEncoding dialog{};
    EXPECT_EQ(dialog.For("a.png"), FrameFileFormat::Bmp);
    const FrameFileEncoding chosen{false, FrameFileFormat::Jpeg, 90};
    EXPECT_EQ(chosen.For("a.png"), FrameFileFormat::Jpeg);
}

TEST(RetriedAddresses, AreTheNetworkStreamsInAnyLetterCaseAndNeverALocalFile)
{
    for (const char* url : {"http://cam:8080/", "MMS://cam/live", "mmsh://cam", "mmst://cam:1755"})
        EXPECT_TRUE(IsNetworkAddress(url)) << url;
    for (const char* url : {"clip.asf", "/srv/http://clip.asf", "file:///srv/clip.asf",
                            "https://cam/", "rtsp://cam/", ""})
        EXPECT_FALSE(IsNetworkAddress(url)) << url;
}

// Pins the time zone to UTC for each test, since the names are formed in local time and the
// expected texts hold fixed hours. The zone is process-wide state and must be put back for the
// tests that follow.
class TimeNames : public testing::Test {
protected:
    void SetUp() override
    {
        const char* zone = std::getenv("TZ");
        // Copied into a string because the setenv below may overwrite or free what getenv
        // returned.
        m_zone = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        // The C library keeps its own copy of the zone, and not every conversion function reads TZ
        // again, so the change is announced here and once more in TearDown.
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things to the C library, so the unset state
        // is restored by unsetenv and not by an empty text.
        if (m_zone)
            setenv("TZ", m_zone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // 2026-03-04 05:06:07 UTC, a Wednesday.
    static constexpr std::time_t kWhen = 1772600767;
    std::optional<std::string> m_zone;
};

TEST_F(TimeNames, FollowStrftimeAndNothingElse)
{
    // %d is the day, not a number of the picture's; printf's conversions mean nothing here.
    EXPECT_EQ(FormatTimeName("cam-%Y%m%d-%H%M%S.bmp", kWhen), "cam-20260304-050607.bmp");
    // kWhen is 20516 days of 86400 s plus 18367 s, and 18367 = 5 * 3600 + 6 * 60 + 7, hence
    // 05:06:07. "%s" gives back the whole count, and "%%" a single percent sign.
    EXPECT_EQ(FormatTimeName("%F/%T %a %% %s", kWhen), "2026-03-04/05:06:07 Wed % 1772600767");
    // Checks only that "%ld" does not survive as text, because the other results depend on the
    // library and the locale. A missing result would pass too, as "?" does not contain it.
    EXPECT_EQ(FormatTimeName("%n%ld%x%p%.3s", kWhen).value_or("?").find("%ld"), std::string::npos);
    EXPECT_EQ(FormatTimeName("plain.bmp", kWhen), "plain.bmp");
    // An empty result is a name (that fails as any empty name); only a too long one is none.
    EXPECT_EQ(FormatTimeName("", kWhen), "");
    // 4095 characters are the longest name that fits; one more gives nullopt instead of a
    // shortened name. "%9999Y" shows that the limit applies to the result, not the pattern: six
    // characters ask for a year padded to 9999.
    EXPECT_EQ(FormatTimeName(std::string(4095, 'a'), kWhen), std::string(4095, 'a'));
    EXPECT_EQ(FormatTimeName(std::string(4096, 'a'), kWhen), std::nullopt);
    EXPECT_EQ(FormatTimeName("%9999Y", kWhen), std::nullopt);
}

TEST_F(TimeNames, NameEachPictureByTheClockAtWhichItIsTakenWhateverItsNumber)
{
    CCaptureNames names(CCaptureNames::Kind::TimeOfDay, "%s.bmp");
    // The second may turn while the name is made, so the clock is read on both sides and the name
    // has to lie between the two readings, ends included.
    const std::time_t before = std::time(nullptr);
    const std::string name = names.NameFrame(77).value_or("");
    const std::time_t after = std::time(nullptr);
    // atol stops at the dot. With no name at all it gives 0, which fails the first comparison
    // below.
    const long seconds = std::atol(name.c_str());
    EXPECT_GE(seconds, before) << name;
    EXPECT_LE(seconds, after) << name;
    EXPECT_EQ(name, std::to_string(seconds) + ".bmp");
}

TEST(CaptureNames, NumbersGoOnAcrossRunsAndTheLatestFileKeepsItsName)
{
    CCaptureNames numbered(CCaptureNames::Kind::Numbered, "f%03d-%%.bmp");
    EXPECT_EQ(numbered.NameFrame(1), "f001-%.bmp");
    EXPECT_EQ(numbered.NameFrame(3), "f003-%.bmp");
    // RunEnded takes the number the run would have used next, so a run adds that number less one:
    // 4 moves the following names on by 3, and picture 1 becomes 4.
    numbered.RunEnded(4); // the first run numbered 1 to 3
    EXPECT_EQ(numbered.NameFrame(1), "f004-%.bmp");
    // Adds 1 - 1 = 0, so an empty run leaves no gap. The next call adds 2, the sum is 5, and
    // picture 1 becomes 6.
    numbered.RunEnded(1); // a run that opened nothing
    numbered.RunEnded(3);
    EXPECT_EQ(numbered.NameFrame(1), "f006-%.bmp");

    // The one file's name is never read as a pattern.
    CCaptureNames latest(CCaptureNames::Kind::Latest, "latest-%d%%.bmp");
    EXPECT_EQ(latest.NameFrame(1), "latest-%d%%.bmp");
    latest.RunEnded(9);
    EXPECT_EQ(latest.NameFrame(5), "latest-%d%%.bmp");
}

TEST(ConsoleOutcome, PutsTheTextOnALineOfItsOwnAndIndentsEachLineOfTheReason)
{
    EXPECT_EQ(FormatOutcome("Image saved successfully", ""), "Image saved successfully\n");
    // A text that ends its own line keeps its bytes and gets no second line end.
    EXPECT_EQ(FormatOutcome("Could not render grabber output pin\r\n", ""),
              "Could not render grabber output pin\r\n");
    // The reason's carriage returns and its empty line are dropped, each remaining line is
    // indented by two blanks, and the line end at its close does not produce another line.
    EXPECT_EQ(FormatOutcome("Image capture failed",
                            "Cannot open \"a.asf\": no such file.\r\n\nWritten: none\n"),
              "Image capture failed\n  Cannot open \"a.asf\": no such file.\n  Written: none\n");
}

TEST(ConsoleOutcome, PutsTheLinesOfTheReasonOnOneLineForAnEvent)
{
    const struct {
        const char* details;
        const char* line;
    } cases[] = {
        {"", ""},
        {"One sentence.", "One sentence."},
        {"Cannot open a.asf.\r\n\n2 frame files were written.\n",
         "Cannot open a.asf. 2 frame files were written."},
        {"\r\n\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OnOneLine(c.details), c.line) << c.details;
}

class ConsolePumpTest : public testing::Test {
protected:
    // Waits in pumps of 20 ms until the pump asks to stop, at most for limit.
    static bool PumpUntilStop(CConsolePump& pump, std::chrono::milliseconds limit)
    {
        // The limit is checked between pumps only, so a wait can run past it by about one pump.
        // The -1 passed below tells the pump nothing new about the pictures.
        const Clock::time_point end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (pump.Pump(20, -1))
                return true;
        }
        return false;
    }
};

// --frames counts over every run of a capture: each run is asked what the runs before left.
TEST(FrameLimitForRun, IsWhatFramesLeavesAfterTheRunsBefore)
{
    CaptureOptions limited;
    limited.frames = 10;
    const CaptureOptions unlimited;
    const struct {
        const CaptureOptions& options;
        LONG taken;
        LONG limit;
    } cases[] = {
        {limited, 0, 10}, {limited, 4, 6},   {limited, 6, 4},
        {limited, 10, 1}, {unlimited, 0, 0}, {unlimited, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameLimitForRun(c.options, c.taken), c.limit)
            << c.options.frames << " after " << c.taken;
}

TEST_F(ConsolePumpTest, CountsThePicturesOverEveryRunAndKeepsNoPauses)
{
    CConsolePump pump(0, -1);
    EXPECT_FALSE(pump.KeepsPauses());
    pump.Pump(0, 4);
    EXPECT_EQ(pump.PicturesTaken(), 4);
    pump.BeginRun("");
    pump.Pump(0, 2);
    EXPECT_EQ(pump.PicturesTaken(), 6);
    pump.BeginRun("");
    EXPECT_EQ(pump.PicturesTaken(), 6);
    EXPECT_FALSE(pump.StopRequested());
}

TEST_F(ConsolePumpTest, SaysTheReconnectOnceTheNextRunIsRunning)
{
    CConsolePump pump(0, -1);
    pump.BeginRun("Reconnected.");
    testing::internal::CaptureStderr();
    // Opening the stream: the wait has no news of pictures yet.
    pump.Pump(0, -1);
    const std::string opening = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    pump.Pump(0, 0);
    pump.Pump(0, 3);
    const std::string running = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opening, "");
    // "tarnwick-capture: YYYY-MM-DD HH:MM:SS Reconnected.", once.
    ASSERT_EQ(running.size(),
              std::string("tarnwick-capture: 2026-01-01 00:00:00 Reconnected.\n").size())
        << running;
    EXPECT_EQ(running.rfind("tarnwick-capture: 2", 0), 0u) << running;
    EXPECT_EQ(running.substr(running.size() - 14), " Reconnected.\n") << running;
}

TEST_F(ConsolePumpTest, AsksToStopOnceTheTimeLimitHasPassedAndFromThenOn)
{
    const Clock::time_point start = Clock::now();
    CConsolePump pump(0.3, -1);
    EXPECT_FALSE(pump.Pump(20, 0));
    ASSERT_TRUE(PumpUntilStop(pump, 10s));
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_TRUE(pump.Pump(20, -1));
}

TEST_F(ConsolePumpTest, WithoutALimitOrASignalItNeverAsksToStop)
{
    CConsolePump pump(0, -1);
    EXPECT_FALSE(PumpUntilStop(pump, 300ms));
}

// A limit past what the clock counts is none, whatever the number: its deadline is never
// computed.
TEST_F(ConsolePumpTest, ALimitTooLongForTheClockIsNone)
{
    for (const double seconds : {9223372036.0, 1e20, 1e300}) {
        CConsolePump pump(seconds, -1);
        EXPECT_FALSE(PumpUntilStop(pump, 100ms)) << seconds;
    }
}

// The signal may reach any thread of the process; the waiting pump wakes at once all the same.
TEST_F(ConsolePumpTest, ASignalFromAnotherThreadEndsTheWaitAtOnceAsAStop)
{
    for (int signal : {SIGINT, SIGTERM}) {
        CConsolePump pump(0, -1);
        std::thread sender([signal] {
            std::this_thread::sleep_for(100ms);
            kill(getpid(), signal);
        });
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(pump.Pump(20000, -1)) << strsignal(signal);
        EXPECT_LT(Clock::now() - start, 10s) << strsignal(signal);
        sender.join();
        EXPECT_TRUE(pump.Pump(0, -1));
    }
}

TEST_F(ConsolePumpTest, GivesBackTheSignalHandlingThatWasThere)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, &ignore, &before), 0);
    {
        CConsolePump pump(0, -1);
        struct sigaction during {};
        sigaction(SIGTERM, nullptr, &during);
        EXPECT_NE(during.sa_handler, SIG_IGN);
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigaction(SIGTERM, &before, nullptr);
}

TEST_F(ConsolePumpTest, ASecondSignalEndsTheProgramAtOnceByThatSignal)
{
    EXPECT_EXIT(
        {
            CConsolePump pump(0, -1);
            raise(SIGINT);
            raise(SIGINT);
            _exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

// Reads until nothing is left. On an empty pipe whose writer is still open, read fails at once
// only because the descriptor is non-blocking; a blocking one would hang here.
std::string Drain(int fd)
{
    std::string text;
    char buffer[1024];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

TEST_F(ConsolePumpTest, KeepsOneUpdatingProgressLineAndEndsIt)
{
    int line[2];
    ASSERT_EQ(pipe2(line, O_NONBLOCK | O_CLOEXEC), 0);
    {
        CConsolePump pump(0, line[1]);
        pump.Pump(0, 1);
        std::string first = Drain(line[0]);
        EXPECT_EQ(first.rfind("\r1 frame, ", 0), 0u) << first;
        EXPECT_NE(first.find(" frames/s, 0:00\033[K"), std::string::npos) << first;

        // Redrawn at most a few times a second, over the same line; frames unknown (-1) keep
        // the last count.
        for (int i = 0; i < 50; ++i)
            pump.Pump(0, 2 + i);
        EXPECT_EQ(Drain(line[0]), "");
        std::this_thread::sleep_for(300ms);
        pump.Pump(0, -1);
        std::string later = Drain(line[0]);
        EXPECT_EQ(later.rfind("\r51 frames, ", 0), 0u) << later;
        EXPECT_EQ(later.find('\n'), std::string::npos) << later;

        pump.EndProgress();
        std::string ended = Drain(line[0]);
        ASSERT_FALSE(ended.empty());
        EXPECT_EQ(ended.rfind("\r51 frames, ", 0), 0u) << ended;
        EXPECT_EQ(ended.back(), '\n');
        pump.EndProgress();
        EXPECT_EQ(Drain(line[0]), "");
    }
    close(line[0]);
    close(line[1]);
}

// While the stream is asked for again (its close and requests, or the wait for the next run
// after a break), the progress line says "reconnecting"; once it is back it does not. Each
// notice goes to the command's teller as it came.
TEST_F(ConsolePumpTest, TheProgressLineSaysReconnectingWhileTheStreamIsAskedForAgain)
{
    int line[2];
    ASSERT_EQ(pipe2(line, O_NONBLOCK | O_CLOEXEC), 0);
    {
        CConsolePump pump(0, line[1]);
        std::vector<StreamNotice::Kind> told;
        pump.TellNoticesTo([&told](const StreamNotice& notice) { told.push_back(notice.kind); });
        pump.Pump(0, 4);
        EXPECT_EQ(Drain(line[0]).find("reconnecting"), std::string::npos);
        const struct {
            StreamNotice::Kind kind;
            bool reconnecting;
        } steps[] = {
            {StreamNotice::Kind::Closed, true},       {StreamNotice::Kind::Asking, true},
            {StreamNotice::Kind::Reconnected, false}, {StreamNotice::Kind::Closed, true},
            {StreamNotice::Kind::GaveUp, false},
        };
        for (const auto& step : steps) {
            pump.StreamNoticed({step.kind, 1, "what the stream did"});
            const std::string drawn = Drain(line[0]);
            EXPECT_EQ(drawn.rfind("\r4 frames, ", 0), 0u) << drawn;
            EXPECT_EQ(drawn.find(", reconnecting\033[K") != std::string::npos, step.reconnecting)
                << drawn;
        }
        EXPECT_EQ(told, (std::vector<StreamNotice::Kind>{
                            StreamNotice::Kind::Closed, StreamNotice::Kind::Asking,
                            StreamNotice::Kind::Reconnected, StreamNotice::Kind::Closed,
                            StreamNotice::Kind::GaveUp}));

        // The wait before the next run, until that run has opened the stream.
        pump.BeginRun("");
        std::this_thread::sleep_for(300ms);
        pump.Pump(0, -1);
        EXPECT_NE(Drain(line[0]).find(", reconnecting\033[K"), std::string::npos);
        std::this_thread::sleep_for(300ms);
        pump.Pump(0, 0);
        EXPECT_EQ(Drain(line[0]).find("reconnecting"), std::string::npos);
    }
    close(line[0]);
    close(line[1]);
}

} // namespace

namespace {

// Text as JSON strings: what must be escaped is, UTF-8 passes whole, and what is no UTF-8 (a
// stray byte, an overlong form, a surrogate, a sequence cut short) becomes U+FFFD.
TEST(EventText, IsAlwaysAValidJsonString)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"plain/f1.bmp", "\"plain/f1.bmp\""},
        {"a \"quoted\" \\ name", "\"a \\\"quoted\\\" \\\\ name\""},
        {"line\nend\ttab\x01\x7f", "\"line\\u000aend\\u0009tab\\u0001\\u007f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xFF", "\"\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

// --quality is for JPEG files; for the others it is said once that it does not apply.
TEST(QualityOption, IsWarnedAboutWhereItCannotApply)
{
    const struct {
        std::vector<std::string> arguments;
        std::string warning;
    } cases[] = {
        {{"--quality", "50", "u", "f.bmp"},
         "--quality is for JPEG files only; these pictures are BMP files, written without it"},
        {{"--quality", "50", "u", "f.PNG"},
         "--quality is for JPEG files only; these pictures are PNG files, written without it"},
        {{"--quality", "50", "--format", "bmp", "u", "f.jpg"},
         "--quality is for JPEG files only; these pictures are BMP files, written without it"},
        {{"--quality", "50", "u", "f.jpeg"}, ""},
        {{"--quality", "50", "--format", "jpeg", "u", "f.bmp"}, ""},
        {{"u", "f.bmp"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"tarnwick-capture"};
        for (const std::string& argument : c.arguments)
            argv.push_back(argument.c_str());
        CaptureOptions options;
        std::string problem;
        ASSERT_EQ(
            ParseCaptureOptions(static_cast<int>(argv.size()), argv.data(), &options, &problem),
            CaptureRequest::Capture)
            << problem;
        EXPECT_EQ(QualityWarning(options), c.warning) << c.arguments.back();
    }
}

} // namespace
