// Streams from real servers on 127.0.0.1: VLC sending an ASF file as MMS over HTTP, Python's
// HTTP server giving out an ASF file, and a replay of MMS chunks for the end-of-stream marker.
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/com/ErrorInfo.h"
#include "platform/win32/File.h"

#include "tests/source/PacketReading.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/HttpFileServer.h"
#include "tests/support/MmshReplayServer.h"
#include "tests/support/MmshServer.h"
#include "tests/support/TempDir.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>

namespace {

constexpr AsfSource::Timeouts kShortTimeouts{std::chrono::milliseconds(1000),
                                             std::chrono::milliseconds(500)};

std::string Port(int port) { return std::to_string(port); }

// An ASF file of the given length with video and sound, in a folder of its own.
class AsfSourceServers : public ::testing::Test {
protected:
    void MakeClip(int frames)
    {
        std::string error;
        ASSERT_TRUE(MakeAsfFile(clip, SmallClip(frames, true), &error)) << error;
    }

    std::unique_ptr<MmshServer> StartVlc()
    {
        std::string error;
        std::unique_ptr<MmshServer> server =
            MmshServer::Start(clip, folder.File("vlc.log"), &error);
        EXPECT_NE(server, nullptr) << error;
        return server;
    }

    TempDir folder;
    const std::string clip = folder.File("clip.asf");
};

struct ReplayCase {
    const char* scheme;
    MmshReplayServer::Ending ending;
    bool normalEnd;
};

void PrintTo(const ReplayCase& c, std::ostream* out)
{
    static const char* endings[] = {"end marker", "close after a chunk", "close inside a chunk"};
    *out << c.scheme << ", " << endings[static_cast<int>(c.ending)];
}

class AsfSourceMmsEnd : public AsfSourceServers,
                        public ::testing::WithParamInterface<ReplayCase> {};

// The end chunk ends an MMS stream normally, and so does a server that closes the connection
// after a whole chunk (VLC ends its broadcasts so); a close inside a chunk is a broken stream.
TEST_P(AsfSourceMmsEnd, EndsNormallyOnlyAfterAWholeChunk)
{
    MakeClip(25);
    MmshReplayServer server(clip, GetParam().ending);
    ASSERT_GT(server.Port(), 0);
    AsfSource source(kShortTimeouts);
    const std::string address =
        std::string(GetParam().scheme) + "://127.0.0.1:" + Port(server.Port()) + "/clip.asf";
    ASSERT_EQ(source.Connect(address), S_OK);
    const ReadResult result = ReadAll(source);
    EXPECT_EQ(result.videoPackets, 25);
    if (GetParam().normalEnd) {
        EXPECT_EQ(result.end, S_FALSE);
    } else {
        EXPECT_EQ(result.end, HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED))
            << std::hex << result.end;
        EXPECT_EQ(TakeErrorReason(), "The connection to " + address +
                                         " broke off inside a packet after 25 video packets.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replays, AsfSourceMmsEnd,
    ::testing::Values(ReplayCase{"mmsh", MmshReplayServer::Ending::EndMarker, true},
                      ReplayCase{"http", MmshReplayServer::Ending::EndMarker, true},
                      ReplayCase{"mms", MmshReplayServer::Ending::EndMarker, true},
                      ReplayCase{"mmsh", MmshReplayServer::Ending::CloseAfterChunk, true},
                      ReplayCase{"http", MmshReplayServer::Ending::CloseAfterChunk, true},
                      ReplayCase{"mmsh", MmshReplayServer::Ending::CloseInsideChunk, false}));

class AsfSourceVlc : public AsfSourceServers {
protected:
    void SetUp() override
    {
        if (!MmshServer::Available())
            GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
    }
};

class AsfSourceVlcForms : public AsfSourceVlc, public ::testing::WithParamInterface<const char*> {};

// VLC streams live at the file's pace from its start (it sends the header only after about half a
// second, and the last second at once), so the client gets most packets but not necessarily the
// first; at the end it closes after a whole chunk, without sending the end chunk: a normal end.
TEST_P(AsfSourceVlcForms, StreamsThroughTheAddressForm)
{
    MakeClip(75);
    std::unique_ptr<MmshServer> server = StartVlc();
    ASSERT_NE(server, nullptr);
    std::unique_ptr<AsfSource> source;
    ASSERT_EQ(AsfSource::Open(server->Address(GetParam()), &source), S_OK);
    ASSERT_EQ(source->Format()->nb_streams, 2u);
    const ReadResult result = ReadAll(*source);
    EXPECT_GT(result.videoPackets, 10);
    EXPECT_LE(result.videoPackets, 75);
    EXPECT_GT(result.audioPackets, 0);
    EXPECT_EQ(result.end, S_FALSE) << std::hex << result.end;
}

INSTANTIATE_TEST_SUITE_P(Schemes, AsfSourceVlcForms, ::testing::Values("http", "mms", "mmsh"),
                         [](const auto& info) { return std::string(info.param); });

// A killed server's system closes the connection where the server stopped: between two chunks
// (it looks like VLC's own end) or inside one (a broken stream). Either way the stream ends at
// once, with neither a time-out nor a hang.
TEST_F(AsfSourceVlc, KilledServerEndsTheStreamAtOnce)
{
    MakeClip(250);
    std::unique_ptr<MmshServer> server = StartVlc();
    ASSERT_NE(server, nullptr);
    AsfSource source(kShortTimeouts);
    ASSERT_EQ(source.Connect(server->Address("mmsh")), S_OK);
    const ReadResult before = ReadAll(source, 100000, 5);
    ASSERT_EQ(before.end, S_OK);
    server->Process().Signal(SIGKILL);
    const ReadResult after = ReadAll(source);
    EXPECT_TRUE(after.end == S_FALSE || after.end == HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED))
        << std::hex << after.end;
}

TEST_F(AsfSourceVlc, StalledServerTimesOut)
{
    MakeClip(250);
    std::unique_ptr<MmshServer> server = StartVlc();
    ASSERT_NE(server, nullptr);
    AsfSource source(kShortTimeouts);
    ASSERT_EQ(source.Connect(server->Address("mmsh")), S_OK);
    const ReadResult before = ReadAll(source, 100000, 5);
    ASSERT_EQ(before.end, S_OK);
    server->Process().Signal(SIGSTOP);
    const ReadResult after = ReadAll(source);
    EXPECT_EQ(after.end, VFW_E_TIMEOUT);
    EXPECT_EQ(TakeErrorReason(), "The server stopped sending after " +
                                     std::to_string(before.videoPackets + after.videoPackets) +
                                     " video packets: nothing came from " +
                                     server->Address("mmsh") + " for 0.5 seconds.");
}

TEST_F(AsfSourceVlc, AbortEndsAReadThatWaitsForAStalledServer)
{
    MakeClip(250);
    std::unique_ptr<MmshServer> server = StartVlc();
    ASSERT_NE(server, nullptr);
    AsfSource source; // the default time-outs, far longer than the test
    ASSERT_EQ(source.Connect(server->Address("mmsh")), S_OK);
    ASSERT_EQ(ReadAll(source, 100000, 5).end, S_OK);
    server->Process().Signal(SIGSTOP);
    auto reading = std::async(std::launch::async, [&] { return ReadAll(source).end; });
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    source.Abort();
    EXPECT_EQ(reading.get(), E_ABORT);
}

class AsfSourceHttp : public AsfSourceServers {
protected:
    void SetUp() override
    {
        if (!HttpFileServer::Available())
            GTEST_SKIP() << "Python (/usr/bin/python3) is not installed";
        MakeClip(25);
        std::string error;
        server = HttpFileServer::Start(folder.Path(), folder.File("http.log"), &error);
        ASSERT_NE(server, nullptr) << error;
    }

    // This server answers at once when it answers at all.
    HRESULT OpenShort(const std::string& address)
    {
        AsfSource source({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
        return source.Connect(address);
    }

    std::unique_ptr<HttpFileServer> server;
};

// MMS over HTTP is tried first and fails on a plain file; the download then gives all of it.
TEST_F(AsfSourceHttp, DownloadsAnAsfFile)
{
    const ReadResult local = ReadAll(clip);
    const ReadResult result = ReadAll(server->Address("clip.asf"));
    EXPECT_EQ(result.opened, S_OK);
    EXPECT_EQ(result.end, S_FALSE);
    EXPECT_EQ(result.videoPackets, 25);
    EXPECT_EQ(result.audioPackets, local.audioPackets);
}

TEST_F(AsfSourceHttp, MissingFileIsNotFound)
{
    EXPECT_EQ(OpenShort(server->Address("none.asf")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// mms:// tries MMS over HTTP, then over TCP. This server answers the first (not found, or not an
// MMS stream) and keeps silent to the second, as it waits for a request line that never comes:
// the answer is what counts, not the last failure.
TEST_F(AsfSourceHttp, FallbackReportsTheFirstAnswer)
{
    const std::string host = "://127.0.0.1:" + Port(server->Port());
    for (const char* name : {"/none.asf", "/clip.asf"}) {
        SCOPED_TRACE(name);
        const HRESULT overHttp = OpenShort("mmsh" + host + name);
        const HRESULT overTcp = OpenShort("mmst" + host + name);
        EXPECT_TRUE(FAILED(overHttp));
        EXPECT_EQ(overTcp, VFW_E_TIMEOUT);
        EXPECT_EQ(OpenShort("mms" + host + name), overHttp);
    }
    EXPECT_EQ(OpenShort("mmsh" + host + "/none.asf"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// libavformat has something to say about each of these (a close inside a chunk, a server that
// is no MMS server, a file that is no ASF); none of it reaches the terminal.
TEST_F(AsfSourceServers, TheMediaLibrarySaysNothingOnTheTerminal)
{
    MakeClip(25);
    const std::string text = folder.File("notes.asf");
    std::ofstream(text) << "Not a stream.\n";
    MmshReplayServer broken(clip, MmshReplayServer::Ending::CloseInsideChunk);
    ASSERT_GT(broken.Port(), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadAll("mmsh://127.0.0.1:" + Port(broken.Port()) + "/clip.asf").end,
              HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED));
    EXPECT_EQ(ReadAll(text).opened, VFW_E_INVALID_FILE_FORMAT);
    {
        AsfSource source(kShortTimeouts);
        EXPECT_TRUE(
            FAILED(source.Connect("mmst://127.0.0.1:" + Port(broken.Port()) + "/clip.asf")));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    TakeErrorReason();
}

} // namespace
