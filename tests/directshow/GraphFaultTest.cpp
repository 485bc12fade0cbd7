// Bad input and broken streams through a capture graph: every case ends in a failed Load or a run
// that ends (with EC_ERRORABORT when the stream broke), never a crash or a hang, and leaves no
// object alive. Plus the two ways a file reaches the graph over the network.
#include "platform/com/ComObject.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/HttpFileServer.h"
#include "tests/support/MmshServer.h"
#include "tests/support/TempDir.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr LONG kWaitMs = 60000;

class GraphFaults : public testing::Test {
protected:
    void SetUp() override
    {
        alive = PlatformObjectsAlive();
        std::string error;
        ASSERT_TRUE(MakeAsfFile(clip, SmallClip(frameCount, true), &error)) << error;
    }
    void TearDown() override { EXPECT_EQ(PlatformObjectsAlive(), alive); }

    // Captures address as the capture procedure would; the event code, or 0 when the graph could
    // not be built.
    LONG Capture(const std::string& address, FrameCollector* frames)
    {
        CaptureGraph capture;
        if (FAILED(capture.Build(address)) || FAILED(capture.Connect()))
            return 0;
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(frames, 1);
        LONG code = capture.RunToEnd(kWaitMs);
        capture.grabber->SetCallback(nullptr, 1);
        return code;
    }

    const int frameCount = 50;
    long alive = 0;
    TempDir folder;
    const std::string clip = folder.File("clip.asf");
};

TEST_F(GraphFaults, AddressesThatDoNotOpenFailTheLoad)
{
    WriteWholeFile(folder.File("text.asf"), "this is not a Windows Media file\n");
    WriteWholeFile(folder.File("header.asf"), ReadWholeFile(clip).substr(0, 100));
    std::string error;
    ASSERT_TRUE(
        RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", folder.File("tone.wav")}, &error))
        << error;
    const std::string addresses[] = {
        folder.File("missing.asf"),
        folder.File("text.asf"),
        folder.File("header.asf"),
        folder.File("tone.wav"),
        "concat:" + clip + "|" + clip,
        "subfile,,start,0,end,0,,:" + clip,
        "pipe:0",
        "data:video/x-ms-asf;base64,MCaydY5mzxGm2QCqAGLObA==",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        CaptureGraph capture;
        EXPECT_TRUE(FAILED(capture.Build(address)));
    }
}

// Both give the pictures they hold; the cut one then ends by an error, the garbled one, which
// reaches its end, completes.
TEST_F(GraphFaults, DamagedFilesPlayWhatTheyHoldToTheEnd)
{
    const std::string whole = ReadWholeFile(clip);
    std::string truncated = whole.substr(0, whole.size() / 2);
    std::string garbled = whole;
    std::mt19937 random(11);
    for (size_t i = whole.size() / 3; i < whole.size() / 2; ++i)
        garbled[i] = static_cast<char>(random());
    const struct {
        const char* name;
        std::string bytes;
        LONG ending;
    } cases[] = {{"truncated", truncated, EC_ERRORABORT}, {"garbled", garbled, EC_COMPLETE}};
    for (const auto& [name, bytes, ending] : cases) {
        SCOPED_TRACE(name);
        const std::string path = folder.File(std::string(name) + ".asf");
        WriteWholeFile(path, bytes);
        FrameCollector frames;
        EXPECT_EQ(Capture(path, &frames), ending);
        EXPECT_GT(frames.frames.size(), 0u);
        EXPECT_LT(frames.frames.size(), static_cast<size_t>(frameCount));
        for (const std::vector<BYTE>& frame : frames.frames)
            ASSERT_EQ(frame.size(), 160u * 3 * 120);
    }
}

// The killed server's connection closes between two chunks (which reads as the server's own end)
// or inside one (a broken stream); either way the run ends with the frames before it.
TEST_F(GraphFaults, ServerKilledMidStreamEndsTheRunAfterTheFramesBeforeIt)
{
    if (!MmshServer::Available())
        GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
    // VLC plays the file live from its start, so the capture joins it late, and its pictures
    // begin at the first key frame after that: the clip is long enough to hold several.
    const ClipShape shape = SmallClip(250, true);
    const std::string live = folder.File("live.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(live, shape, &error)) << error;
    std::unique_ptr<MmshServer> server = MmshServer::Start(live, folder.File("vlc.log"), &error);
    ASSERT_NE(server, nullptr) << error;
    FrameCollector frames;
    frames.AfterFrame(5, [&server] { server->Process().Signal(SIGKILL); });
    const LONG ending = Capture(server->Address("mmsh"), &frames);
    EXPECT_TRUE(ending == EC_COMPLETE || ending == EC_ERRORABORT) << ending;
    EXPECT_GE(frames.frames.size(), 5u);
    EXPECT_LT(frames.frames.size(), static_cast<size_t>(shape.frames));
}

TEST_F(GraphFaults, FileDownloadedOverHttpPlaysWhole)
{
    if (!HttpFileServer::Available())
        GTEST_SKIP() << "python3 is not installed";
    std::string error;
    std::unique_ptr<HttpFileServer> server =
        HttpFileServer::Start(folder.Path(), folder.File("http.log"), &error);
    ASSERT_NE(server, nullptr) << error;
    FrameCollector frames;
    EXPECT_EQ(Capture(server->Address("clip.asf"), &frames), EC_COMPLETE);
    EXPECT_EQ(frames.frames.size(), static_cast<size_t>(frameCount));
}

} // namespace
