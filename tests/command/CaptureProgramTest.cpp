// tarnwick-capture as a process with no display: whole captures of generated files checked
// against an independent decode, the outcome on standard error and the exit status, usage, the
// progress line only on a terminal, and live captures from a real MMS-over-HTTP server stopped by
// a frame limit, a time limit or Ctrl+C.

#include "tests/command/CommandRun.h"

#include "tests/support/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/ForkedCall.h"
#include "tests/support/Loopback.h"
#include "tests/support/MmshReplayServer.h"
#include "tests/support/MmshServer.h"
#include "tests/support/PictureFile.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string kUsageLine =
    "Usage: tarnwick-capture [--buffer] [--every S] [--time-names] [--retry] [--frames N]\n"
    "                        [--seconds S] [--format F] [--quality Q] [--size WxH] [--quiet]\n"
    "                        [--events FILE] [--keep N] [--verbose] URL SAVE_TO\n";

// The fixed texts of the outcome on standard error (a pipe), leaving out the indented lines of
// their details; a line of anything else (progress, a library's log) comes out as itself.
std::vector<std::string> OutcomeTexts(const std::string& err)
{
    std::vector<std::string> texts;
    for (size_t start = 0; start < err.size();) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(start, end - start);
        if (line.rfind("  ", 0) != 0)
            texts.push_back(line);
        start = end + 1;
    }
    return texts;
}

const std::vector<std::string> kSaved{"Image saved successfully"};

std::vector<std::string> Numbered(const char* format, int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, format, i);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CaptureProgram : public testing::Test {
protected:
    void MakeClip(const ClipShape& shape)
    {
        m_shape = shape;
        std::string error;
        ASSERT_TRUE(MakeAsfFile(m_dir.File("clip.asf"), shape, &error)) << error;
        ASSERT_TRUE(DecodeWithFfmpeg(m_dir.File("clip.asf"), shape.width, shape.height,
                                     &m_reference, &error))
            << error;
        ASSERT_EQ(m_reference.size(), static_cast<size_t>(shape.frames));
    }

    double Match(const Picture& picture, size_t frame) const
    {
        return Psnr(picture.pixels, m_reference[frame], m_shape.width, m_shape.height);
    }

    void ExpectWholePicture(const Picture& picture, int width, int height) const
    {
        EXPECT_EQ(picture.infoHeader.biWidth, width);
        EXPECT_EQ(picture.infoHeader.biHeight, height);
        EXPECT_EQ(picture.infoHeader.biBitCount, 24);
        EXPECT_EQ(picture.pixels.size(), PictureBytes(width, height));
    }

    TempDir m_dir;
    ClipShape m_shape;
    std::vector<std::vector<BYTE>> m_reference;
};

TEST_F(CaptureProgram, WritesEveryFrameOfAFileNumberedAndAsTheReferenceDecodesIt)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 176, 144, 12, 25, false}));
    std::filesystem::create_directory(m_dir.File("frames"));

    // A relative pattern lands in the folder the program was started in.
    CommandResult run = RunCommand({"clip.asf", "frames/f%03d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;
    EXPECT_EQ(run.out, "");

    ASSERT_EQ(FolderEntries(m_dir.File("frames")), Numbered("f%03d.bmp", 12));
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frames/f%03d.bmp", i + 1);
        Picture picture = ReadPicture(m_dir.File(name));
        ASSERT_NO_FATAL_FAILURE(ExpectWholePicture(picture, 176, 144));
        EXPECT_GE(Match(picture, static_cast<size_t>(i)), 40.0) << name;
    }
}

// The trace is off by default; --verbose, or TARNWICK_TRACE=1 in the environment, writes the
// run's stages on standard error, each line marked, before the outcome.
TEST_F(CaptureProgram, TraceIsOffByDefaultAndTellsEachRunWhenAsked)
{
    MakeClip({"wmv2", 176, 144, 25, 25, false});
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool environment;
        bool traced;
    } cases[] = {
        {"by default", {"clip.asf", "f%d.bmp"}, false, false},
        {"--verbose", {"--verbose", "clip.asf", "f%d.bmp"}, false, true},
        {"TARNWICK_TRACE=1", {"clip.asf", "f%d.bmp"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment)
            ::setenv("TARNWICK_TRACE", "1", 1);
        const CommandResult result = RunCommand(c.arguments, m_dir.Path());
        ::unsetenv("TARNWICK_TRACE");
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(OutcomeTexts(result.err).back(), "Image saved successfully") << result.err;
        if (!c.traced) {
            EXPECT_EQ(result.err.find("tarnwick: "), std::string::npos) << result.err;
            continue;
        }
        for (const char* stage :
             {": opened clip.asf\n", ": a run starts: no frame limit, every picture\n",
              ": the stream reached its end\n",
              ": the run stopped: completed, 25 pictures, 25 frame files "
              "written, 0 failed\n"})
            EXPECT_NE(result.err.find(stage), std::string::npos) << stage << "\n" << result.err;
        EXPECT_EQ(result.err.rfind("tarnwick: ", 0), 0u) << result.err;
    }
}

TEST_F(CaptureProgram, BufferModeSavesTheLastFrame)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 320, 240, 20, 25, false}));
    CommandResult run = RunCommand({"--buffer", m_dir.File("clip.asf"), "last.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;
    EXPECT_EQ(FolderEntries(m_dir.Path()),
              (std::vector<std::string>{"clip.asf", "clip.asf.bgr", "last.bmp"}));

    Picture last = ReadPicture(m_dir.File("last.bmp"));
    ASSERT_NO_FATAL_FAILURE(ExpectWholePicture(last, 320, 240));
    EXPECT_GE(Match(last, 19), 40.0);
    EXPECT_LT(Match(last, 0), Match(last, 19)) << "the picture is not the last frame's";
}

// A local file is never retried: with --retry too, the first failure is the outcome.
TEST_F(CaptureProgram, AMissingFileFailsWithExitStatus1AndTheReason)
{
    for (const char* option : {"", "--buffer", "--retry"}) {
        std::vector<std::string> arguments{"no such clip.asf", "f%d.bmp"};
        if (*option != '\0')
            arguments.insert(arguments.begin(), option);
        CommandResult run = RunCommand(arguments, m_dir.Path());
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("Image capture failed\n", 0), 0u) << run.err;
        // The reason, on the indented line below, names the file.
        const std::string reason = run.err.substr(std::min(run.err.size(), size_t{21}));
        EXPECT_EQ(reason.rfind("  ", 0), 0u) << run.err;
        EXPECT_NE(reason.find("no such clip.asf"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(FolderEntries(m_dir.Path()).empty());
    }
}

// --every takes the first picture, then the first at or after each further interval of stream
// time, numbered 1, 2, 3 ...; --frames counts the pictures taken; with --buffer each picture
// taken replaces the one file, which ends holding the last of them.
TEST_F(CaptureProgram, EveryTakesOnePicturePerIntervalOfStreamTime)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 50, 25, false}));
    std::filesystem::create_directory(m_dir.File("all"));
    CommandResult run = RunCommand({"--every", "0.4", "clip.asf", "all/e%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;
    ASSERT_EQ(FolderEntries(m_dir.File("all")), Numbered("e%d.bmp", 5));
    for (int i = 0; i < 5; ++i) {
        const std::string name = "all/e" + std::to_string(i + 1) + ".bmp";
        EXPECT_GE(Match(ReadPicture(m_dir.File(name)), static_cast<size_t>(10 * i)), 40.0) << name;
    }

    std::filesystem::create_directory(m_dir.File("three"));
    run =
        RunCommand({"--every", "0.4", "--frames", "3", "clip.asf", "three/e%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FolderEntries(m_dir.File("three")), Numbered("e%d.bmp", 3));

    std::filesystem::create_directory(m_dir.File("latest"));
    run = RunCommand({"--buffer", "--every", "0.4", "clip.asf", "latest/now%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;
    EXPECT_EQ(FolderEntries(m_dir.File("latest")), std::vector<std::string>{"now%d.bmp"});
    Picture latest = ReadPicture(m_dir.File("latest/now%d.bmp"));
    ASSERT_NO_FATAL_FAILURE(ExpectWholePicture(latest, 160, 120));
    EXPECT_GE(Match(latest, 40), 40.0);
    EXPECT_LT(Match(latest, 49), Match(latest, 40)) << "the last frame was not passed over";
}

// A broadcast that starts its 1 s clip again four times (stream-change notices, as an encoder
// restarted every second): --every 2 takes the first picture of each restart, though its time
// is never before the last picture taken, and never reaches the next time due.
TEST_F(CaptureProgram, EveryStartsAgainAtEachRestartOfTheStreamsTimes)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 25, 25, false}));
    using Segment = MmshReplayServer::Segment;
    const std::string clip = m_dir.File("clip.asf");
    MmshReplayServer server({{clip},
                             {clip, Segment::Begins::ChangeNotice},
                             {clip, Segment::Begins::ChangeNotice},
                             {clip, Segment::Begins::ChangeNotice}},
                            MmshReplayServer::Ending::EndMarker);
    ASSERT_GT(server.Port(), 0);
    std::filesystem::create_directory(m_dir.File("out"));
    const CommandResult run = RunCommand(
        {"--every", "2", server.Address("mmsh", "clip.asf"), "out/e%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(FolderEntries(m_dir.File("out")), Numbered("e%d.bmp", 4)) << run.err;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "out/e" + std::to_string(i) + ".bmp";
        EXPECT_GE(Match(ReadPicture(m_dir.File(name)), 0), 40.0) << name;
    }
}

// Each picture is named by the clock when it is taken; pictures of the same second share a name,
// the later replacing the earlier whole, and the pattern's "%d" is the day of the month.
TEST_F(CaptureProgram, TimeNamesAreThePatternOfTheLocalTime)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 5, 25, false}));
    const std::time_t before = std::time(nullptr);
    CommandResult run = RunCommand({"--time-names", "clip.asf", "at-%s-%d.bmp"}, m_dir.Path());
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;

    std::vector<std::string> names;
    for (std::time_t second = before; second <= after; ++second) {
        char name[64];
        std::tm local{};
        localtime_r(&second, &local);
        std::strftime(name, sizeof name, "at-%s-%d.bmp", &local);
        if (std::filesystem::exists(m_dir.File(name)))
            names.push_back(name);
    }
    ASSERT_FALSE(names.empty()) << run.err;
    // Pictures of one second went to one name, which the summary says.
    const std::string summary =
        names.size() == 1
            ? "5 frames were written to " + names[0] + ", which holds the last."
            : "5 frame files were written, from " + names.front() + " to " + names.back() + ".";
    EXPECT_NE(run.err.find(summary), std::string::npos) << run.err;
    std::vector<std::string> expected = names;
    expected.push_back("clip.asf");
    expected.push_back("clip.asf.bgr");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(m_dir.Path()), expected);
    // The last picture of the second is the one its name keeps.
    EXPECT_GE(Match(ReadPicture(m_dir.File(names.back())), 4), 40.0);
}

// The dialog shows two boxes here; both texts come, in the same order, each with its details.
TEST_F(CaptureProgram, AStreamWithoutVideoGivesTheRenderTextThenTheFailure)
{
    std::string error;
    ASSERT_TRUE(MakeSoundOnlyAsfFile(m_dir.File("sound.asf"), &error)) << error;
    CommandResult run = RunCommand({"sound.asf", "f%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        OutcomeTexts(run.err),
        (std::vector<std::string>{"Could not render grabber output pin\r", "Image capture failed"}))
        << run.err;
    EXPECT_NE(run.err.find("\r\n  "), std::string::npos) << "no details under the render text";
    EXPECT_EQ(run.out, "");
}

TEST_F(CaptureProgram, AFileWhoseDataHoldsNoPacketsSaysSo)
{
    std::string error;
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi",
                           "-i", "sine=frequency=440:sample_rate=22050", "-t", "0", "-c:v", "wmv2",
                           "-c:a", "wmav2", "-f", "asf", m_dir.File("empty.asf")},
                          &error))
        << error;
    for (const char* mode : {"", "--buffer"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> arguments{"empty.asf", "f%d.bmp"};
        if (*mode != '\0')
            arguments.insert(arguments.begin(), mode);
        CommandResult run = RunCommand(arguments, m_dir.Path());
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("  Nothing can be captured from empty.asf: the file holds no "
                               "packets.\n"),
                  std::string::npos)
            << run.err;
    }
}

TEST_F(CaptureProgram, AVideoFormatThatCannotBeDecodedIsNamedInTheReason)
{
    // Motion JPEG in ASF: video, but of no codec that Windows Media files carry.
    std::string error;
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "5",
                           "-c:v", "mjpeg", "-f", "asf", m_dir.File("mjpeg.asf")},
                          &error))
        << error;
    CommandResult run = RunCommand({"mjpeg.asf", "f%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Could not render grabber output pin\r\n  the stream has no video that "
                           "can be decoded to pictures\n  the video is in a format this program "
                           "cannot decode: MJPG\n"),
              std::string::npos)
        << run.err;
}

TEST_F(CaptureProgram, FrameFilesThatCannotBeCreatedAreReportedOnStandardOutput)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 5, 25, false}));
    CommandResult run = RunCommand({"clip.asf", "missing/f%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 1);
    // The missing folder ends the capture at the first frame.
    EXPECT_EQ(run.out, "INVALID_HANDLE_VALUE\r\n");
    EXPECT_EQ(run.err.rfind("Image capture failed\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("the folder " + m_dir.File("missing") + " does not exist"),
              std::string::npos)
        << run.err;
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string problem; // what standard error says before the usage line
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    if (c.arguments.empty())
        *os << "nothing";
    for (const std::string& argument : c.arguments)
        *os << "[" << argument << "] ";
}

class WrongUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(WrongUsage, EndsWithExitStatus2AndTheUsageAndCapturesNothing)
{
    TempDir dir;
    CommandResult run = RunCommand(GetParam().arguments, dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().problem + kUsageLine);
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongUsage,
    testing::Values(
        UsageCase{{}, "tarnwick-capture: URL and SAVE_TO are both needed\n"},
        UsageCase{{"clip.asf"}, "tarnwick-capture: URL and SAVE_TO are both needed\n"},
        UsageCase{{"a", "b", "c"}, "tarnwick-capture: only URL and SAVE_TO are taken\n"},
        UsageCase{{"--frames", "0", "clip.asf", "f.bmp"},
                  "tarnwick-capture: --frames takes a whole number of frames from 1, not \"0\"\n"},
        UsageCase{{"--seconds", "soon", "clip.asf", "f.bmp"},
                  "tarnwick-capture: --seconds takes a number of seconds above 0, at most a year, "
                  "not \"soon\"\n"},
        // Limits whose arithmetic would overflow, a name that would break the outcome's line,
        // a picture size past memory: refused as they are read.
        UsageCase{{"--seconds", "9223372036", "clip.asf", "f.bmp"},
                  "tarnwick-capture: --seconds takes a number of seconds above 0, at most a year, "
                  "not \"9223372036\"\n"},
        UsageCase{{"--seconds", "100000000000000000000", "clip.asf", "f.bmp"},
                  "tarnwick-capture: --seconds takes a number of seconds above 0, at most a year, "
                  "not \"100000000000000000000\"\n"},
        UsageCase{{"--time-names", "clip.asf", "cam-%H%n.bmp"},
                  "tarnwick-capture: SAVE_TO gives a name with a control character (a line end, a "
                  "tab, or %n or %t with --time-names), which no picture's name may hold\n"},
        UsageCase{{"--size", "4096x4096", "clip.asf", "f.bmp"},
                  "tarnwick-capture: --size 4096x4096 gives pictures of 4096 x 4096 pixels, more "
                  "than a capture can hold in memory\n"},
        UsageCase{{"--colour", "clip.asf", "f.bmp"}, "tarnwick-capture: unknown option --colour\n"},
        // The dialog's own answer to an empty address.
        UsageCase{{"", "f.bmp"}, "Please enter streaming URL\n"}));

TEST(CaptureProgramInfo, HelpAndVersionGoToStandardOutput)
{
    TempDir dir;
    CommandResult help = RunCommand({"--help"}, dir.Path());
    EXPECT_TRUE(help.exited && help.status == 0);
    EXPECT_EQ(help.out.rfind(kUsageLine, 0), 0u) << help.out;
    for (const char* option : {"--buffer", "--every S", "--time-names", "--retry", "--frames N",
                               "--seconds S", "--quiet", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    CommandResult version = RunCommand({"--version"}, dir.Path());
    EXPECT_TRUE(version.exited && version.status == 0);
    EXPECT_EQ(version.out, "tarnwick-capture 1.0.0.1\n");
    EXPECT_EQ(version.err, "");
}

// Nothing listens: every try is refused, the waits between them grow (1, 2, 4 s ...), each is
// one line, and Ctrl+C ends the waiting at once, with nothing saved.
TEST_F(CaptureProgram, RetryKeepsTryingWithGrowingWaitsAndCtrlCEndsItAtOnce)
{
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({"--retry", address, "f%d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    std::string err;
    while (err.find("Trying again in 4 s.") == std::string::npos &&
           std::chrono::steady_clock::now() - start < 30s)
        err = run->ErrFor(100ms);
    ASSERT_NE(err.find("Trying again in 4 s."), std::string::npos) << err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s) << "the waits did not last: " << err;
    size_t at = 0;
    for (const char* wait : {" 1 s.\n", " 2 s.\n", " 4 s.\n"}) {
        const size_t line = err.find("tarnwick-capture: ", at);
        ASSERT_NE(line, std::string::npos) << err;
        const size_t end = err.find('\n', line);
        const std::string text = err.substr(line, end + 1 - line);
        EXPECT_NE(text.find("No picture came from " + address), std::string::npos) << text;
        EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - std::strlen(wait)), wait) << text;
        at = end + 1;
    }

    const auto stopped = std::chrono::steady_clock::now();
    run->Signal(SIGINT);
    CommandResult result;
    ASSERT_TRUE(run->Wait(15s, &result)) << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s) << "the wait did not end at once";
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("Image capture failed\n"), std::string::npos) << result.err;
    EXPECT_TRUE(FolderEntries(m_dir.Path()).empty());
}

// Stopped once the stream is open but before any picture came (a broadcast that sent its header
// and nothing more): the outcome says so.
TEST_F(CaptureProgram, CtrlCBeforeAnyPictureSaysSo)
{
    std::string error;
    ASSERT_TRUE(MakeAsfFile(m_dir.File("clip.asf"), SmallClip(10, false), &error)) << error;
    MmshReplayServer server(m_dir.File("clip.asf"), MmshReplayServer::Ending::GoSilent, 0);
    ASSERT_GT(server.Port(), 0);
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({server.Address("http", "clip.asf"), "f%d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    // Time for the header to come over the loopback, well within the 10 s without a packet.
    std::this_thread::sleep_for(1500ms);
    run->Signal(SIGINT);
    CommandResult result;
    ASSERT_TRUE(run->Wait(15s, &result)) << result.err;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.rfind("Image capture failed\n", 0), 0u) << result.err;
    const std::string stopped = "  The capture was stopped before any picture came.\n";
    ASSERT_GE(result.err.size(), stopped.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - stopped.size()), stopped) << result.err;
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"clip.asf"});
}

// With --retry, a stream that ended normally but lost one frame file (its name is a folder) is
// told as the end it was, with the lost file, not as a break; the files written count as saved.
TEST_F(CaptureProgram, RetryTellsANormalEndThatLostAFrameFileAsAnEnd)
{
    MakeClip({"wmv2", 176, 144, 25, 25, false});
    std::filesystem::create_directories(m_dir.File("out/f002.bmp"));
    MmshReplayServer server({{m_dir.File("clip.asf"), MmshReplayServer::Segment::Begins::Connection,
                              MmshReplayServer::kAllPackets, false}},
                            MmshReplayServer::Ending::EndMarker);
    ASSERT_GT(server.Port(), 0);
    std::unique_ptr<CommandRun> run = CommandRun::Start(
        {"--retry", server.Address("http", "clip.asf"), "out/f%03d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::string err;
    while (err.find("Trying again in 1 s.") == std::string::npos &&
           std::chrono::steady_clock::now() - start < 30s)
        err = run->ErrFor(100ms);
    run->Signal(SIGINT);
    CommandResult result;
    ASSERT_TRUE(run->Wait(15s, &result)) << result.err;
    const size_t line = result.err.find("tarnwick-capture: ");
    ASSERT_NE(line, std::string::npos) << result.err;
    const std::string text = result.err.substr(line, result.err.find('\n', line) - line);
    EXPECT_NE(text.find("The stream ended after 25 pictures."), std::string::npos) << text;
    EXPECT_NE(text.find("1 of 25 frame files could not be written, the first being "
                        "out/f002.bmp"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("broke"), std::string::npos) << text;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Image saved successfully\n"), std::string::npos) << result.err;
    EXPECT_EQ(FolderEntries(m_dir.File("out")).size(), 25u) << "24 pictures and the folder";
}

// With --retry the disk guard lets a capture's first new file past the room it keeps once for
// the whole capture, not once a run: on a nearly full disk the run after the first writes no new
// file and the capture ends, where each reconnect used to add a file until the disk was full.
TEST_F(CaptureProgram, RetryOnANearlyFullDiskWritesOneNewFileInAll)
{
    SmallDisk disk("size=8m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    MakeClip({"wmv2", 176, 144, 2, 25, false});
    // Below the 410 KB kept free, with room for three of the clip's 76 KB bitmaps.
    ASSERT_TRUE(disk.LeaveFree(300 << 10));
    MmshReplayServer server({{m_dir.File("clip.asf"), MmshReplayServer::Segment::Begins::Connection,
                              MmshReplayServer::kAllPackets, false}},
                            MmshReplayServer::Ending::EndMarker, true);
    ASSERT_GT(server.Port(), 0);
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({"--retry", server.Address("http", "clip.asf"), disk.File("f%02d.bmp")},
                          m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    CommandResult result;
    if (!run->Wait(30s, &result)) {
        run->Signal(SIGINT);
        ASSERT_TRUE(run->Wait(15s, &result)) << result.err;
    }
    EXPECT_EQ(FolderEntries(disk.Path()), (std::vector<std::string>{"f01.bmp", "filler"}))
        << result.err;
    EXPECT_NE(result.err.find("No picture file could be written, so the capture ends."),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("(the disk is nearly full: "), std::string::npos) << result.err;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << "one picture was saved: " << result.err;
}

// A broadcast server that sends its header and closes, to every request. Without --retry the
// capture ends within one restart window, failed, saying how often the server closed the stream;
// with --retry each run ends so and the waits between runs grow as for a refused connection.
// Either way the server is asked a few times a second at most.
TEST_F(CaptureProgram, ABroadcastThatClosesWithoutPicturesEndsTheCapture)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 25, 25, false}));
    using Segment = MmshReplayServer::Segment;
    MmshReplayServer server({{m_dir.File("clip.asf"), Segment::Begins::Connection, 0}},
                            MmshReplayServer::Ending::CloseAfterChunk, true);
    ASSERT_GT(server.Port(), 0);
    const std::string address = server.Address("http");
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CommandRun> run = CommandRun::Start({address, "f%d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    CommandResult result;
    ASSERT_TRUE(run->Wait(20s, &result)) << server.Answered() << " requests: " << result.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 1) << result.err;
    // Each close and request is a line before the outcome.
    EXPECT_NE(result.err.find("; reconnecting.\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\nImage capture failed\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the server closed the stream " +
                              std::to_string(server.Answered() - 1) +
                              " times without sending a picture."),
              std::string::npos)
        << result.err;
    EXPECT_LE(server.Answered(), 12);
    for (const std::string& name : FolderEntries(m_dir.Path()))
        EXPECT_EQ(name.find(".bmp"), std::string::npos) << name;

    MmshReplayServer retried({{m_dir.File("clip.asf"), Segment::Begins::Connection, 0}},
                             MmshReplayServer::Ending::CloseAfterChunk, true);
    ASSERT_GT(retried.Port(), 0);
    const auto retryStart = std::chrono::steady_clock::now();
    run = CommandRun::Start({"--retry", retried.Address("http"), "f%d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    std::string err;
    while (err.find("Trying again in 4 s.") == std::string::npos &&
           std::chrono::steady_clock::now() - retryStart < 40s)
        err = run->ErrFor(100ms);
    ASSERT_NE(err.find("Trying again in 4 s."), std::string::npos)
        << retried.Answered() << " requests: " << err;
    size_t at = 0;
    for (const char* wait : {" 1 s.\n", " 2 s.\n", " 4 s.\n"}) {
        // The lines of the breaks, between those of the reconnects.
        const size_t found = err.find("No picture came from ", at);
        ASSERT_NE(found, std::string::npos) << err;
        const size_t line = err.rfind('\n', found) + 1;
        const size_t end = err.find('\n', line);
        const std::string text = err.substr(line, end + 1 - line);
        EXPECT_NE(text.find("No picture came from " + retried.Address("http")), std::string::npos)
            << text;
        EXPECT_NE(text.find(" times without sending a picture."), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - std::strlen(wait)), wait) << text;
        at = end + 1;
    }
    run->Signal(SIGINT);
    ASSERT_TRUE(run->Wait(15s, &result)) << result.err;
    const auto ran = std::chrono::steady_clock::now() - retryStart;
    const double seconds = std::chrono::duration<double>(ran).count();
    EXPECT_LE(retried.Answered(), 3 * seconds) << retried.Answered() << " in " << seconds << " s";
}

// A broadcast that closes and comes back when asked again goes on in the same run, and each
// step of that is a dated line on standard error (the close, each request, the reconnect) and an
// event (a break, a request, a reconnect of run 1). With --quiet there is no line, and the
// events are the same.
TEST_F(CaptureProgram, EachCloseRequestAndReconnectOfTheStreamIsOneLine)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 25, 25, false}));
    using Segment = MmshReplayServer::Segment;
    const std::string clip = m_dir.File("clip.asf");
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        MmshReplayServer server({{clip}, {clip, Segment::Begins::Connection}},
                                MmshReplayServer::Ending::CloseAfterChunk);
        ASSERT_GT(server.Port(), 0);
        const std::string address = server.Address("mmsh", "clip.asf");
        const std::string events = quiet ? "q.jsonl" : "f.jsonl";
        std::vector<std::string> arguments{"--events", events, address,
                                           quiet ? "q%d.bmp" : "f%d.bmp"};
        if (quiet)
            arguments.insert(arguments.begin(), "--quiet");
        const CommandResult run = RunCommand(arguments, m_dir.Path());
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> told;
        std::istringstream eventLines(ReadWholeFile(m_dir.File(events)));
        for (std::string line; std::getline(eventLines, line);) {
            const size_t event = line.find("\"event\":\"");
            const std::string kind = line.substr(event + 9, line.find('"', event + 9) - event - 9);
            if (kind == "request" || kind == "reconnect")
                told.push_back(kind + line.substr(line.find(",\"run\":")));
            else if (kind == "break")
                told.push_back(kind);
        }
        ASSERT_GE(told.size(), 5u) << ReadWholeFile(m_dir.File(events));
        told.resize(5);
        EXPECT_EQ(told, (std::vector<std::string>{"break", "request,\"run\":1,\"request\":1}",
                                                  "reconnect,\"run\":1}", "break",
                                                  "request,\"run\":1,\"request\":1}"}));
        if (quiet) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        std::vector<std::string> lines;
        for (const std::string& line : OutcomeTexts(run.err))
            if (line.rfind("tarnwick-capture: ", 0) == 0)
                lines.push_back(line.substr(std::strlen("tarnwick-capture: 2027-01-04 12:00:00 ")));
        // After the second close the server refuses: the requests go on for the restart
        // window, and the stream has ended.
        ASSERT_GE(lines.size(), 5u) << run.err;
        lines.resize(5);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "The server closed the stream from " + address +
                                 " after 25 video packets; reconnecting.",
                             "Asking " + address + " for the stream again (request 1).",
                             "Reconnected to " + address + " (request 1): the stream goes on.",
                             "The server closed the stream from " + address +
                                 " after 50 video packets; reconnecting.",
                             "Asking " + address + " for the stream again (request 1)."}))
            << run.err;
        EXPECT_NE(run.err.find("Image saved successfully\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("50 frame files were written"), std::string::npos) << run.err;
    }
}

// With --retry, a server that gave pictures and then went away is asked again every 2 s at most
// for its first minute down, not after waits that grow to a minute.
TEST_F(CaptureProgram, RetryAsksAServerThatWasReachableAgainAtAShortPace)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 25, 25, false}));
    using Segment = MmshReplayServer::Segment;
    MmshReplayServer server({{m_dir.File("clip.asf"), Segment::Begins::Connection,
                              MmshReplayServer::kAllPackets, false}},
                            MmshReplayServer::Ending::EndMarker);
    ASSERT_GT(server.Port(), 0);
    std::unique_ptr<CommandRun> run = CommandRun::Start(
        {"--retry", server.Address("http", "clip.asf"), "f%03d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::string err;
    auto waits = [&err] {
        std::vector<std::string> found;
        for (size_t at = err.find("Trying again in "); at != std::string::npos;
             at = err.find("Trying again in ", at + 1))
            found.push_back(err.substr(at, err.find('\n', at) - at));
        return found;
    };
    while (waits().size() < 5 && std::chrono::steady_clock::now() - start < 40s)
        err = run->ErrFor(100ms);
    run->Signal(SIGINT);
    CommandResult result;
    ASSERT_TRUE(run->Wait(15s, &result)) << result.err;
    EXPECT_EQ(waits(), (std::vector<std::string>{"Trying again in 1 s.", "Trying again in 2 s.",
                                                 "Trying again in 2 s.", "Trying again in 2 s.",
                                                 "Trying again in 2 s."}))
        << result.err;
}

// Progress is for people at a terminal; a log or a pipe gets the outcome alone.
TEST_F(CaptureProgram, ShowsProgressOnlyOnATerminalAndNotWhenQuiet)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 10, 25, false}));
    CommandResult piped = RunCommand({"clip.asf", "p%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(piped.exited);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(OutcomeTexts(piped.err), kSaved) << piped.err;

    CommandResult terminal;
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({"clip.asf", "t%d.bmp"}, m_dir.Path(), true);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->Wait(60s, &terminal));
    EXPECT_EQ(terminal.status, 0);
    EXPECT_EQ(terminal.err.rfind("\r", 0), 0u) << terminal.err;
    EXPECT_NE(terminal.err.find(" frames/s, 0:0"), std::string::npos) << terminal.err;
    // The terminal turns each line end into "\r\n"; the outcome has a line of its own.
    EXPECT_NE(terminal.err.find("\033[K\r\nImage saved successfully\r\n"), std::string::npos)
        << terminal.err;

    CommandResult quiet;
    run = CommandRun::Start({"--quiet", "clip.asf", "q%d.bmp"}, m_dir.Path(), true);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->Wait(60s, &quiet));
    EXPECT_EQ(quiet.status, 0);
    // Quiet is silent on success, even on a terminal.
    EXPECT_EQ(quiet.err, "");
}

class LiveCapture : public CaptureProgram {
protected:
    void SetUp() override
    {
        if (!MmshServer::Available())
            GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
        // 30 seconds at 25 frames a second: far longer than any of these captures.
        ClipShape shape{"wmv2", 320, 240, 750, 25, false};
        std::string error;
        ASSERT_TRUE(MakeAsfFile(m_dir.File("live.asf"), shape, &error)) << error;
        m_server = MmshServer::Start(m_dir.File("live.asf"), m_dir.File("vlc.log"), &error);
        ASSERT_NE(m_server, nullptr) << error;
        std::filesystem::create_directory(m_dir.File("out"));
    }

    std::string Address() const { return m_server->Address("http"); }

    // Waits up to 20 s until the progress line, on a terminal, has counted a picture.
    static bool WaitForCounting(CommandRun& run)
    {
        for (auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end;) {
            const std::string& err = run.ErrFor(100ms);
            for (char digit = '1'; digit <= '9'; ++digit)
                if (err.find(std::string("\r") + digit) != std::string::npos)
                    return true;
        }
        return false;
    }

    // Waits until the folder holds a file, at most for limit.
    bool WaitForAFile(const std::string& folder, std::chrono::milliseconds limit)
    {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
            if (!FolderEntries(folder).empty())
                return true;
        }
        return false;
    }

    std::unique_ptr<MmshServer> m_server;
};

TEST_F(LiveCapture, StopsAfterTheFrameLimitWithExactlyThatManyFiles)
{
    CommandResult run = RunCommand({"--frames", "10", Address(), "out/live%02d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;
    EXPECT_EQ(FolderEntries(m_dir.File("out")), Numbered("live%02d.bmp", 10));
    ExpectWholePicture(ReadPicture(m_dir.File("out/live10.bmp")), 320, 240);
}

TEST_F(LiveCapture, CtrlCStopsTheCaptureAndTheOutcomeFollows)
{
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({Address(), "out/live%d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(WaitForAFile(m_dir.File("out"), 20s)) << "no frame came";
    run->Signal(SIGINT);
    CommandResult result;
    ASSERT_TRUE(run->Wait(15s, &result)) << "Ctrl+C did not stop the capture: " << result.err;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(OutcomeTexts(result.err), kSaved) << result.err;
    std::vector<std::string> frames = FolderEntries(m_dir.File("out"));
    EXPECT_LT(frames.size(), 750u);
    EXPECT_EQ(frames, Numbered("live%d.bmp", static_cast<int>(frames.size())));
}

TEST_F(LiveCapture, CtrlCInBufferModeSavesAWholeLastFrame)
{
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({"--buffer", Address(), "out/last.bmp"}, m_dir.Path(), true);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(WaitForCounting(*run)) << "the progress line counted no picture";
    std::this_thread::sleep_for(500ms);
    run->Signal(SIGINT);
    CommandResult result;
    ASSERT_TRUE(run->Wait(15s, &result)) << "Ctrl+C did not stop the capture: " << result.err;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("Image saved successfully\r\n"), std::string::npos) << result.err;
    ExpectWholePicture(ReadPicture(m_dir.File("out/last.bmp")), 320, 240);
}

TEST_F(LiveCapture, TheTimeLimitStopsTheCaptureAndSavesTheLastFrame)
{
    const auto start = std::chrono::steady_clock::now();
    CommandResult run =
        RunCommand({"--buffer", "--seconds", "2", Address(), "out/last.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the stream is 30 seconds long";
    ExpectWholePicture(ReadPicture(m_dir.File("out/last.bmp")), 320, 240);
}

TEST_F(LiveCapture, ASecondCtrlCEndsTheProgramAtOnceLeavingOnlyWholeFrameFiles)
{
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({Address(), "out/live%d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(WaitForAFile(m_dir.File("out"), 20s)) << "no frame came";
    // The command has no pause after a stop, so a second signal must follow the first at once
    // to find it still running; two of the same number sent at once may arrive as one, and
    // SIGTERM counts as a second Ctrl+C. Whichever is handled second ends the program by itself.
    run->Signal(SIGINT);
    run->Signal(SIGTERM);
    CommandResult result;
    ASSERT_TRUE(run->Wait(5s, &result)) << "the second signal did not end the program";
    EXPECT_FALSE(result.exited);
    EXPECT_TRUE(result.status == SIGINT || result.status == SIGTERM) << result.status;
    std::vector<std::string> frames = FolderEntries(m_dir.File("out"));
    EXPECT_EQ(frames, Numbered("live%d.bmp", static_cast<int>(frames.size())))
        << "something else than frame files was left";
    for (const std::string& frame : frames)
        ExpectWholePicture(ReadPicture(m_dir.File("out/" + frame)), 320, 240);
}

// Which frame of the served clip a picture is, by an independent decode of the clip.
size_t FrameOfClip(const Picture& picture, const std::vector<std::vector<BYTE>>& reference,
                   double* psnr)
{
    size_t best = 0;
    *psnr = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double match = Psnr(picture.pixels, reference[i], 320, 240);
        if (match > *psnr) {
            *psnr = match;
            best = i;
        }
    }
    return best;
}

// --every 2 over 12 s of a live stream: the first whole picture, then one every 2 s of the
// stream's own time, each identified as the frame 50 frames (2 s at 25 a second) after the last.
TEST_F(LiveCapture, EveryTwoSecondsTakesPicturesTwoSecondsApartInStreamTime)
{
    CommandResult run =
        RunCommand({"--every", "2", "--seconds", "12", Address(), "out/e%d.bmp"}, m_dir.Path());
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(OutcomeTexts(run.err), kSaved) << run.err;
    const std::vector<std::string> frames = FolderEntries(m_dir.File("out"));
    ASSERT_GE(frames.size(), 4u) << run.err;
    EXPECT_LE(frames.size(), 7u) << run.err;
    EXPECT_EQ(frames, Numbered("e%d.bmp", static_cast<int>(frames.size())));

    std::vector<std::vector<BYTE>> reference;
    std::string error;
    ASSERT_TRUE(DecodeWithFfmpeg(m_dir.File("live.asf"), 320, 240, &reference, &error)) << error;
    std::vector<size_t> indices;
    for (size_t i = 1; i <= frames.size(); ++i) {
        const std::string name = "out/e" + std::to_string(i) + ".bmp";
        Picture picture = ReadPicture(m_dir.File(name));
        ASSERT_NO_FATAL_FAILURE(ExpectWholePicture(picture, 320, 240));
        double psnr = 0;
        indices.push_back(FrameOfClip(picture, reference, &psnr));
        EXPECT_GE(psnr, 35.0) << name << " is not a whole picture of the clip";
    }
    for (size_t i = 1; i < indices.size(); ++i)
        EXPECT_EQ(indices[i] - indices[i - 1], 50u) << "pictures " << i << " and " << i + 1;
}

// --buffer --every 1 while another process reads the file every few milliseconds: every read
// finds a whole picture (or, before the first, no file), and the file is replaced as pictures
// come.
TEST_F(LiveCapture, TheLatestPictureIsNeverSeenHalfWritten)
{
    std::unique_ptr<CommandRun> run = CommandRun::Start(
        {"--buffer", "--every", "1", "--seconds", "7", Address(), "out/latest.bmp"}, m_dir.Path(),
        false);
    ASSERT_NE(run, nullptr);
    const std::string latest = m_dir.File("out/latest.bmp");
    const size_t whole = 54 + PictureBytes(320, 240);
    std::atomic<bool> done{false};
    size_t reads = 0;
    size_t partial = 0;
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            std::ifstream file(latest, std::ios::binary);
            if (file) {
                std::string bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
                ++reads;
                if (bytes.size() != whole || bytes.compare(0, 2, "BM") != 0)
                    ++partial;
                else
                    seen.insert(bytes);
            }
            std::this_thread::sleep_for(3ms);
        }
    });
    CommandResult result;
    const bool ended = run->Wait(30s, &result);
    done = true;
    reader.join();
    ASSERT_TRUE(ended) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(partial, 0u) << "of " << reads << " reads";
    EXPECT_GE(reads, 100u);
    EXPECT_GE(seen.size(), 3u) << "the file was not replaced by each picture";
    EXPECT_EQ(FolderEntries(m_dir.File("out")), std::vector<std::string>{"latest.bmp"});
}

// The server is killed mid-stream and started again on the same port 5 s later: the capture
// goes on through both sessions with its numbers carried on, says what happened on standard
// error, and Ctrl+C ends it as saved.
TEST_F(LiveCapture, RetryCapturesAcrossAServerKilledAndStartedAgain)
{
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({"--retry", Address(), "out/live%03d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(WaitForAFile(m_dir.File("out"), 20s)) << "no frame came";
    std::this_thread::sleep_for(1500ms);
    m_server->Process().Signal(SIGKILL);
    m_server->Process().Stop();
    const int port = m_server->Port();
    std::this_thread::sleep_for(5s);
    const size_t firstSession = FolderEntries(m_dir.File("out")).size();
    ASSERT_GT(firstSession, 0u);
    std::string error;
    std::unique_ptr<MmshServer> again =
        MmshServer::Start(m_dir.File("live.asf"), m_dir.File("vlc2.log"), &error, port);
    ASSERT_NE(again, nullptr) << error;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         FolderEntries(m_dir.File("out")).size() < firstSession + 25 &&
         std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    run->Signal(SIGINT);
    CommandResult result;
    ASSERT_TRUE(run->Wait(15s, &result)) << "Ctrl+C did not stop the capture: " << result.err;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;

    const std::vector<std::string> frames = FolderEntries(m_dir.File("out"));
    ASSERT_GE(frames.size(), firstSession + 25) << result.err;
    EXPECT_EQ(frames, Numbered("live%03d.bmp", static_cast<int>(frames.size())));
    const size_t brk = result.err.find(" The stream ");
    const size_t back = result.err.find(" Reconnected to " + Address());
    ASSERT_NE(brk, std::string::npos) << result.err;
    ASSERT_NE(back, std::string::npos) << result.err;
    EXPECT_LT(brk, back) << result.err;
    EXPECT_NE(result.err.find("Image saved successfully\n"), std::string::npos) << result.err;

    // The second session plays the file from its start again: the first picture after the
    // reconnect is an earlier frame of the clip than the last one before it, and both are whole.
    std::vector<std::vector<BYTE>> reference;
    ASSERT_TRUE(DecodeWithFfmpeg(m_dir.File("live.asf"), 320, 240, &reference, &error)) << error;
    auto frameOf = [&](size_t number) {
        char name[32];
        std::snprintf(name, sizeof name, "out/live%03zu.bmp", number);
        Picture picture = ReadPicture(m_dir.File(name));
        ExpectWholePicture(picture, 320, 240);
        double psnr = 0;
        const size_t frame = FrameOfClip(picture, reference, &psnr);
        EXPECT_GE(psnr, 30.0) << name;
        return frame;
    };
    EXPECT_LT(frameOf(firstSession + 1), frameOf(firstSession));
}

// An on-demand stream over MMS over HTTP that ends with the end marker or a close after its last
// chunk is whole: exit 0 and every frame. One that starts again after a stream-change notice goes
// on with the same video, every picture whole (the first after the change too), and ends there
// as normally with video of another size, the details saying why.
TEST_F(CaptureProgram, MmsStreamsThatEndOrChangeProperlyAreSaved)
{
    MakeClip({"wmv2", 176, 144, 25, 25, false});
    ClipShape otherShape{"wmv2", 96, 72, 10, 25, false};
    std::string error;
    ASSERT_TRUE(MakeAsfFile(m_dir.File("other.asf"), otherShape, &error)) << error;
    using Ending = MmshReplayServer::Ending;
    using Segment = MmshReplayServer::Segment;
    const std::string clip = m_dir.File("clip.asf");
    const struct {
        const char* name;
        std::vector<Segment> segments;
        Ending ending;
        int frames;
        const char* details;
    } cases[] = {
        {"on demand, end marker",
         {{clip, Segment::Begins::Connection, -1, false}},
         Ending::EndMarker,
         25,
         "25 frame files were written"},
        {"on demand, close after the last chunk",
         {{clip, Segment::Begins::Connection, -1, false}},
         Ending::CloseAfterChunk,
         25,
         "25 frame files were written"},
        {"started again with the same video",
         {{clip}, {clip, Segment::Begins::ChangeNotice}},
         Ending::EndMarker,
         50,
         "50 frame files were written"},
        {"changed",
         {{clip}, {m_dir.File("other.asf"), Segment::Begins::ChangeNotice}},
         Ending::EndMarker,
         25,
         "changed after 25 video packets: it started again with video of another"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir.File("out"));
        std::filesystem::create_directory(m_dir.File("out"));
        MmshReplayServer server(c.segments, c.ending);
        ASSERT_GT(server.Port(), 0);
        const CommandResult result =
            RunCommand({server.Address("http", "clip.asf"), "out/f%03d.bmp"}, m_dir.Path());
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.rfind("Image saved successfully\n", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.details), std::string::npos) << result.err;
        const std::vector<std::string> frames = FolderEntries(m_dir.File("out"));
        ASSERT_EQ(frames, Numbered("f%03d.bmp", c.frames));
        for (int i = 0; i < c.frames; ++i) {
            const Picture picture =
                ReadPicture(m_dir.File("out/" + frames[static_cast<size_t>(i)]));
            ExpectWholePicture(picture, 176, 144);
            EXPECT_GE(Match(picture, static_cast<size_t>(i % 25)), 30.0) << frames[i];
        }
    }
}

// VLC serving with --loop starts its stream again at each loop point (it closes the connection
// and serves the stream anew): the capture goes on through every restart for its 30 seconds, and
// every picture is whole, the first after each restart too.
TEST_F(CaptureProgram, AServerThatLoopsItsStreamIsCapturedThroughEveryRestart)
{
    if (!MmshServer::Available())
        GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
    MakeClip({"wmv2", 176, 144, 250, 25, false}); // 10 seconds
    std::string error;
    std::unique_ptr<MmshServer> server =
        MmshServer::Start(m_dir.File("clip.asf"), m_dir.File("vlc.log"), &error, 0, true);
    ASSERT_NE(server, nullptr) << error;
    std::filesystem::create_directory(m_dir.File("out"));
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<CommandRun> run = CommandRun::Start(
        {"--seconds", "30", server->Address("http"), "out/f%04d.bmp"}, m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    CommandResult result;
    ASSERT_TRUE(run->Wait(60s, &result)) << result.err;
    const auto ran = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_GE(ran, 29s) << result.err;

    const std::vector<std::string> frames = FolderEntries(m_dir.File("out"));
    // Two restarts at least; each costs VLC's half second before it sends a new header.
    ASSERT_GT(frames.size(), 500u) << result.err;
    EXPECT_EQ(frames, Numbered("f%04d.bmp", static_cast<int>(frames.size())));
    int restarts = 0;
    size_t previous = 0;
    for (const std::string& name : frames) {
        Picture picture = ReadPicture(m_dir.File("out/" + name));
        ExpectWholePicture(picture, 176, 144);
        // Most pictures follow the one before; only the others are searched for.
        size_t best = previous + 1;
        double bestPsnr = best < m_reference.size() ? Match(picture, best) : 0;
        for (size_t i = 0; i < m_reference.size() && bestPsnr < 30.0; ++i) {
            const double psnr = Match(picture, i);
            if (psnr > bestPsnr) {
                bestPsnr = psnr;
                best = i;
            }
        }
        ASSERT_GE(bestPsnr, 30.0) << name << " is not a whole picture of the clip";
        if (best < previous)
            ++restarts;
        previous = best;
    }
    EXPECT_GE(restarts, 2);
}

// VLC looping a 6 s clip with sound numbers its streams anew on each connection (sound 1 and
// video 2 where they were video 1 and sound 2): a restart is the same stream while its video is
// the same. Six captures of 20 s at once all go on through every restart, and their pictures
// are whole pictures of the clip. They start a moment apart: VLC has been seen to answer
// requests of one instant with a bare "200 OK" and no header, which is no stream to open.
TEST_F(CaptureProgram, SixCapturesOfALoopWithSoundGoOnThroughEveryRenumberedRestart)
{
    if (!MmshServer::Available())
        GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
    MakeClip({"wmv2", 320, 240, 150, 25, true});
    std::string error;
    std::unique_ptr<MmshServer> server =
        MmshServer::Start(m_dir.File("clip.asf"), m_dir.File("vlc.log"), &error, 0, true);
    ASSERT_NE(server, nullptr) << error;
    constexpr int kCaptures = 6;
    std::vector<std::unique_ptr<CommandRun>> runs;
    for (int i = 0; i < kCaptures; ++i) {
        const std::string folder = "L" + std::to_string(i);
        std::filesystem::create_directory(m_dir.File(folder));
        runs.push_back(
            CommandRun::Start({"--seconds", "20", server->Address("http"), folder + "/l%04d.bmp"},
                              m_dir.Path(), false));
        ASSERT_NE(runs.back(), nullptr);
        std::this_thread::sleep_for(300ms);
    }
    for (int i = 0; i < kCaptures; ++i) {
        SCOPED_TRACE("capture " + std::to_string(i));
        CommandResult result;
        ASSERT_TRUE(runs[static_cast<size_t>(i)]->Wait(60s, &result)) << result.err;
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("changed after"), std::string::npos) << result.err;
        const std::string folder = m_dir.File("L" + std::to_string(i));
        const std::vector<std::string> frames = FolderEntries(folder);
        // Three loops at least; each restart costs VLC about half a second.
        ASSERT_GT(frames.size(), 400u) << result.err;
        size_t previous = 0;
        int restarts = 0;
        for (const std::string& name : frames) {
            const Picture picture = ReadPicture(folder + "/" + name);
            ExpectWholePicture(picture, 320, 240);
            size_t best = previous + 1;
            double bestPsnr = best < m_reference.size() ? Match(picture, best) : 0;
            for (size_t f = 0; f < m_reference.size() && bestPsnr < 30.0; ++f) {
                const double psnr = Match(picture, f);
                if (psnr > bestPsnr) {
                    bestPsnr = psnr;
                    best = f;
                }
            }
            ASSERT_GE(bestPsnr, 30.0) << name << " is not a whole picture of the clip";
            restarts += best < previous ? 1 : 0;
            previous = best;
        }
        EXPECT_GE(restarts, 2);
    }
}

} // namespace

namespace {

// Links that another user plants in a shared folder while a live capture writes there, by the
// names frames are about to take: none is written through, each such frame fails with its
// reason, and the capture goes on (in callback mode) around them.
TEST_F(LiveCapture, LinksPlantedByAnotherUserInASharedFolderAreNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting as another user needs root";
    struct Mode {
        bool buffer;
        const char* pattern;
    };
    for (const Mode& mode : {Mode{false, "live%d.bmp"}, Mode{true, "last.bmp"}}) {
        const std::string shared = m_dir.File(mode.buffer ? "shared-buffer" : "shared-callback");
        std::filesystem::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::string precious = m_dir.File("precious.bmp");
        std::ofstream(precious) << "root's own";

        std::vector<std::string> arguments{Address(), shared + "/" + mode.pattern};
        if (mode.buffer) {
            arguments.insert(arguments.begin(), "--buffer");
            const std::string earlier = shared + "/last.bmp";
            std::ofstream(earlier) << "an earlier picture";
            ASSERT_EQ(::chown(earlier.c_str(), kNobodyUser, kNobodyGroup), 0);
        }
        std::unique_ptr<CommandRun> run = CommandRun::Start(arguments, m_dir.Path(), true);
        ASSERT_NE(run, nullptr);
        ASSERT_TRUE(WaitForCounting(*run)) << "the progress line counted no picture";

        // Every name the next seconds of frames would take, or the one buffer name, which the
        // planter owned already: each link is made aside and renamed over the name.
        pid_t planter = StartForked(
            [&] {
                int first = 1;
                while (!mode.buffer &&
                       ::access((shared + "/live" + std::to_string(first) + ".bmp").c_str(),
                                F_OK) == 0)
                    ++first;
                for (int i = first; i < (mode.buffer ? first + 1 : first + 100); ++i) {
                    std::string name = mode.buffer
                                           ? shared + "/last.bmp"
                                           : shared + "/live" + std::to_string(i + 5) + ".bmp";
                    std::string aside = shared + "/planted";
                    if (::symlink(precious.c_str(), aside.c_str()) != 0 ||
                        ::rename(aside.c_str(), name.c_str()) != 0)
                        return 1;
                }
                return 0;
            },
            ForkOptions{true, false, -1});
        int status = 0;
        ASSERT_TRUE(WaitForked(planter, 10s, &status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::this_thread::sleep_for(1500ms);
        run->Signal(SIGINT);
        CommandResult result;
        ASSERT_TRUE(run->Wait(15s, &result)) << result.err;
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("Image capture failed"), std::string::npos) << result.err;
        EXPECT_NE(
            result.err.find("a symbolic link of another user in a shared folder, not followed"),
            std::string::npos)
            << result.err;

        EXPECT_EQ(ReadWholeFile(precious), "root's own");
        size_t links = 0, pictures = 0;
        for (const auto& entry : std::filesystem::directory_iterator(shared)) {
            if (entry.is_symlink()) {
                ++links;
                EXPECT_EQ(std::filesystem::read_symlink(entry.path()), precious);
            } else {
                ++pictures;
                ExpectWholePicture(ReadPicture(entry.path().string()), 320, 240);
            }
        }
        EXPECT_EQ(links, mode.buffer ? 1u : 100u);
        if (!mode.buffer) {
            EXPECT_GT(pictures, 10u) << "the capture went on around the planted names";
        }
    }
}

} // namespace
