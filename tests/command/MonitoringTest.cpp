// tarnwick-capture for cron, monitoring and pipes, as a process: --quiet writes nothing on success
// and only the failure on failure; --events writes JSON lines that an independent parser (the
// system Python's json module) reads, a break and a reconnect among them; --keep never leaves
// more than N of the capture's files and never removes another's; "-" sends the picture to
// standard output.

#include "tests/command/CommandRun.h"

#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/MmshReplayServer.h"
#include "tests/support/PictureFile.h"
#include "tests/support/Program.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace {

using namespace std::chrono_literals;

// One event: each field's value as JSON writes it (strings with their quotes).
using Event = std::map<std::string, std::string>;

// The lines of text parsed by Python's json module, each of which must be an object; a line that
// is not comes back as {"invalid": line}.
std::vector<Event> ParseEvents(const std::string& text, const std::string& folder)
{
    const std::string lines = folder + "/events-to-parse";
    WriteWholeFile(lines, text);
    const char* script = "import json, sys\n"
                         "for line in open(sys.argv[1], encoding='utf-8'):\n"
                         "    try:\n"
                         "        o = json.loads(line)\n"
                         "        assert isinstance(o, dict) and line.endswith('\\n')\n"
                         "        print('\\t'.join(k + '=' + json.dumps(v, ensure_ascii=False)\n"
                         "                        for k, v in o.items()))\n"
                         "    except Exception:\n"
                         "        print('invalid=' + json.dumps(line))\n";
    std::string output;
    const int status = RunProgram({"python3", "-c", script, lines}, &output);
    std::vector<Event> events;
    if (status != 0) {
        events.push_back({{"invalid", "python3 failed: " + output}});
        return events;
    }
    for (size_t start = 0; start < output.size();) {
        size_t end = std::min(output.find('\n', start), output.size());
        Event event;
        for (size_t field = start; field < end;) {
            const size_t tab = std::min(output.find('\t', field), end);
            const std::string pair = output.substr(field, tab - field);
            const size_t equals = pair.find('=');
            event[pair.substr(0, equals)] = pair.substr(equals + 1);
            field = tab + 1;
        }
        events.push_back(event);
        start = end + 1;
    }
    return events;
}

std::vector<Event> OfKind(const std::vector<Event>& events, const std::string& kind)
{
    std::vector<Event> found;
    for (const Event& event : events)
        if (event.at("event") == "\"" + kind + "\"")
            found.push_back(event);
    return found;
}

class Monitoring : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(MakeAsfFile(m_dir.File("clip.asf"), m_shape, &error)) << error;
        std::filesystem::create_directory(m_dir.File("out"));
    }

    void ExpectAllValid(const std::vector<Event>& events)
    {
        for (const Event& event : events)
            EXPECT_EQ(event.count("invalid"), 0u) << event.begin()->second;
    }

    TempDir m_dir;
    ClipShape m_shape{"wmv2", 160, 120, 12, 25, false};
};

// The issue's own run (--quiet --buffer --frames 1, 60 bytes of outcome before) and others: on
// success nothing at all, on a pipe and on a terminal, and no warning either.
TEST_F(Monitoring, QuietWritesNothingOnSuccess)
{
    const std::vector<std::vector<std::string>> runs{
        {"--quiet", "--buffer", "--frames", "1", "clip.asf", "out/last.bmp"},
        {"-q", "clip.asf", "out/f%02d.bmp"},
        {"-q", "--quality", "50", "clip.asf", "out/q%02d.png"},
    };
    for (const auto& arguments : runs) {
        for (bool terminal : {false, true}) {
            SCOPED_TRACE(arguments.back() + (terminal ? " on a terminal" : " on a pipe"));
            std::unique_ptr<CommandRun> run = CommandRun::Start(arguments, m_dir.Path(), terminal);
            ASSERT_NE(run, nullptr);
            CommandResult result;
            ASSERT_TRUE(run->Wait(60s, &result));
            EXPECT_TRUE(result.exited);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.out, "");
        }
    }
    EXPECT_EQ(FolderEntries(m_dir.File("out")).size(), 1u + 12u + 12u);
}

// On failure quiet writes what the capture would have written, the outcome with its reason, and
// nothing else (not the warning).
TEST_F(Monitoring, QuietWritesOnlyTheFailureOnFailure)
{
    std::string error;
    ASSERT_TRUE(MakeSoundOnlyAsfFile(m_dir.File("sound.asf"), &error)) << error;
    const std::vector<std::vector<std::string>> runs{
        {"missing.asf", "out/f%d.bmp"},
        {"clip.asf", "nowhere/f%d.bmp"},
        {"sound.asf", "out/s%d.bmp"},
    };
    for (const auto& arguments : runs) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        const CommandResult loud = RunCommand(arguments, m_dir.Path());
        std::vector<std::string> quietArguments{"--quiet", "--quality", "50"};
        quietArguments.insert(quietArguments.end(), arguments.begin(), arguments.end());
        const CommandResult quiet = RunCommand(quietArguments, m_dir.Path());
        EXPECT_EQ(loud.status, 1);
        EXPECT_EQ(quiet.status, 1);
        EXPECT_NE(quiet.err.find("Image capture failed\n  "), std::string::npos) << quiet.err;
        EXPECT_EQ(quiet.err, loud.err);
        EXPECT_EQ(quiet.err.find("--quality"), std::string::npos);
    }
}

// Every picture as it is written, with its name and its stream time, then the outcome; each
// line is JSON, appended to a file or written to standard output.
TEST_F(Monitoring, EventsTellEachPictureAndTheOutcomeAsJsonLines)
{
    std::ofstream(m_dir.File("events.log")) << "";
    const auto before = std::chrono::system_clock::now();
    for (const char* format : {"bmp", "png"}) {
        const std::string pattern = std::string("out/f%02d.") + format;
        CommandResult run =
            RunCommand({"--events", "events.log", "clip.asf", pattern}, m_dir.Path());
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const double started = std::chrono::duration<double>(before.time_since_epoch()).count();
    const double ended =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    const std::vector<Event> events =
        ParseEvents(ReadWholeFile(m_dir.File("events.log")), m_dir.Path());
    ExpectAllValid(events);
    ASSERT_EQ(events.size(), 2u * 13u) << "two runs appended, 12 pictures and the outcome each";
    for (size_t run = 0; run < 2; ++run) {
        const char* format = run == 0 ? "bmp" : "png";
        double previous = -1;
        for (size_t i = 0; i < 12; ++i) {
            const Event& picture = events[run * 13 + i];
            char name[32];
            std::snprintf(name, sizeof name, "\"out/f%02zu.%s\"", i + 1, format);
            EXPECT_EQ(picture.at("event"), "\"picture\"");
            EXPECT_EQ(picture.at("file"), name);
            const double streamTime = std::stod(picture.at("stream_time"));
            EXPECT_GT(streamTime, previous) << name;
            EXPECT_NEAR(streamTime, 0.04 * static_cast<double>(i), 0.2) << name;
            previous = streamTime;
            const double time = std::stod(picture.at("time"));
            EXPECT_GE(time, started - 0.01);
            EXPECT_LE(time, ended + 0.01);
        }
        const Event& outcome = events[run * 13 + 12];
        EXPECT_EQ(outcome.at("event"), "\"outcome\"");
        EXPECT_EQ(outcome.at("kind"), "\"completed\"");
        EXPECT_EQ(outcome.at("saved"), "true");
        EXPECT_EQ(outcome.at("files_written"), "12");
        EXPECT_EQ(outcome.at("files_failed"), "0");
        EXPECT_NE(outcome.at("reason").find("12 frame files were written"), std::string::npos);
    }

    // On standard output the events are all there is: a file that cannot be made is told as an
    // event, and its INVALID_HANDLE_VALUE line goes to standard error.
    CommandResult run = RunCommand({"--events", "-", "clip.asf", "nowhere/f%d.bmp"}, m_dir.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("INVALID_HANDLE_VALUE\r\n"), std::string::npos) << run.err;
    const std::vector<Event> failed = ParseEvents(run.out, m_dir.Path());
    ExpectAllValid(failed);
    ASSERT_EQ(failed.size(), 2u) << run.out;
    EXPECT_EQ(failed[0].at("event"), "\"picture_failed\"");
    EXPECT_EQ(failed[0].at("file"), "\"nowhere/f1.bmp\"");
    EXPECT_EQ(failed[0].at("reason"), "\"the output folder does not exist\"");
    EXPECT_EQ(failed[1].at("event"), "\"outcome\"");
    EXPECT_EQ(failed[1].at("kind"), "\"failed-to-write\"");
    EXPECT_EQ(failed[1].at("saved"), "false");
    EXPECT_EQ(failed[1].at("files_failed"), "1");
    EXPECT_NE(failed[1].at("reason").find("does not exist"), std::string::npos);

    // A stream that never ran has an outcome too.
    run = RunCommand({"--events", "-", "missing.asf", "out/f%d.bmp"}, m_dir.Path());
    EXPECT_EQ(run.status, 1);
    const std::vector<Event> notRun = ParseEvents(run.out, m_dir.Path());
    ExpectAllValid(notRun);
    ASSERT_EQ(notRun.size(), 1u) << run.out;
    EXPECT_EQ(notRun[0].at("kind"), "\"not-run\"");
    EXPECT_NE(notRun[0].at("reason").find("missing.asf"), std::string::npos);
}

// Names are the user's bytes: quotes, backslashes and bytes that are no UTF-8 still give lines
// that parse.
TEST_F(Monitoring, EventsOfAnyNameAreValidJson)
{
    const std::string pattern = "out/q\"uo\\te \xff\xfe-%d.bmp";
    CommandResult run =
        RunCommand({"--events", "events.log", "--frames", "2", "clip.asf", pattern}, m_dir.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Event> events =
        ParseEvents(ReadWholeFile(m_dir.File("events.log")), m_dir.Path());
    ExpectAllValid(events);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].at("file"), "\"out/q\\\"uo\\\\te \xEF\xBF\xBD\xEF\xBF\xBD-1.bmp\"");
    EXPECT_EQ(events[2].at("kind"), "\"stopped\"") << "--frames ended it";
}

// A stream cut inside a packet, then served again when asked again (each opening describes and
// then plays, on two connections): the break, the wait and the reconnect come between the
// pictures of the two openings, in that order.
TEST_F(Monitoring, EventsShowABreakAndTheReconnect)
{
    const std::string clip = m_dir.File("clip.asf");
    using Segment = MmshReplayServer::Segment;
    MmshReplayServer server({Segment{clip}, Segment{clip}, Segment{clip}},
                            MmshReplayServer::Ending::CloseInsideChunk);
    ASSERT_GT(server.Port(), 0);
    std::unique_ptr<CommandRun> run =
        CommandRun::Start({"--retry", "--events", "-", "--frames", "16",
                           server.Address("http", "clip.asf"), "out/f%02d.bmp"},
                          m_dir.Path(), false);
    ASSERT_NE(run, nullptr);
    CommandResult result;
    ASSERT_TRUE(run->Wait(60s, &result)) << result.err << result.out;
    EXPECT_EQ(result.status, 0) << result.err;

    const std::vector<Event> events = ParseEvents(result.out, m_dir.Path());
    ExpectAllValid(events);
    std::vector<std::string> order;
    for (const Event& event : events) {
        const std::string kind = event.at("event");
        if (order.empty() || order.back() != kind)
            order.push_back(kind);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"\"picture\"", "\"break\"", "\"wait\"",
                                               "\"reconnect\"", "\"picture\"", "\"outcome\""}))
        << result.out;
    const std::vector<Event> breaks = OfKind(events, "break");
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_NE(breaks[0].at("what").find("The stream broke after"), std::string::npos);
    size_t before = 0;
    while (before < events.size() && events[before].at("event") == "\"picture\"")
        ++before;
    EXPECT_EQ(breaks[0].at("pictures"), std::to_string(before));
    EXPECT_EQ(OfKind(events, "wait").at(0).at("seconds"), "1");
    EXPECT_EQ(OfKind(events, "reconnect").at(0).at("run"), "2");
    EXPECT_EQ(OfKind(events, "picture").size(), 16u);
    EXPECT_EQ(events.back().at("kind"), "\"stopped\"");
    EXPECT_EQ(events.back().at("files_written"), "16");
}

// "-": the one picture, byte for byte the file the same capture writes under a name, on
// standard output and nothing else there.
TEST_F(Monitoring, DashSendsThePictureToStandardOutput)
{
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--frames", "1"}, std::vector<std::string>{"--buffer"},
          std::vector<std::string>{"--buffer", "--format", "png"}}) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> toFile = options;
        toFile.insert(toFile.end(), {"clip.asf", "out/picture.bmp"});
        if (options.back() == "png")
            toFile.back() = "out/picture.png";
        std::vector<std::string> toOutput = options;
        toOutput.insert(toOutput.end(), {"-q", "clip.asf", "-"});
        const CommandResult file = RunCommand(toFile, m_dir.Path());
        const CommandResult out = RunCommand(toOutput, m_dir.Path());
        ASSERT_EQ(file.status, 0) << file.err;
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(out.out, ReadWholeFile(m_dir.File(toFile.back())));
        EXPECT_GT(out.out.size(), 1000u);
    }
    // The outcome calls the picture by where it went.
    const CommandResult told = RunCommand({"--frames", "1", "clip.asf", "-"}, m_dir.Path());
    EXPECT_EQ(told.err, "Image saved successfully\n  1 frame file was written: standard output.\n");

    // The picture's way through a folder of its own leaves nothing, also when the reader stops
    // after two bytes and the program ends by SIGPIPE.
    std::filesystem::create_directory(m_dir.File("tmp"));
    for (const char* reader : {"cat >/dev/null", "head -c 2 >/dev/null"}) {
        std::string output;
        const std::string line = "TMPDIR=" + m_dir.File("tmp") + " '" + TARNWICK_CAPTURE +
                                 "' -q --frames 1 clip.asf - | " + reader;
        EXPECT_EQ(RunProgram({"sh", "-c", "cd '" + m_dir.Path() + "' && " + line}, &output), 0)
            << output;
        EXPECT_EQ(FolderEntries(m_dir.File("tmp")), std::vector<std::string>{}) << reader;
    }
}

} // namespace
