// Streams from real servers on 127.0.0.1: VLC sending an ASF file as MMS over HTTP, Python's
// HTTP server giving out an ASF file, and a replay of MMS chunks for the end-of-stream marker.
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/ffmpeg/AsfPayloads.h"
#include "platform/win32/File.h"

#include "tests/source/PacketReading.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/HttpFileServer.h"
#include "tests/support/MmshReplayServer.h"
#include "tests/support/MmshServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr AsfSource::Timeouts kShortTimeouts{std::chrono::milliseconds(1000),
                                             std::chrono::milliseconds(500)};

std::string Port(int port) { return std::to_string(port); }

// What an MMS-over-HTTP server answers before its chunks.
const std::string kMmsAnswer = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Pragma: features=\"broadcast\"\r\n\r\n";

// One chunk as MMS over HTTP sends it: '$', the type, the length of what follows, a sequence
// number, and for header and data chunks two more words, the second the length again.
std::string MmsChunk(char type, const std::string& payload)
{
    const bool wide = type == 'H' || type == 'D';
    const size_t length = payload.size() + (wide ? 8 : 4);
    std::string chunk = {'$', type, static_cast<char>(length & 0xFF),
                         static_cast<char>(length >> 8)};
    chunk += std::string(4, '\0');
    if (wide) {
        chunk += std::string(2, '\0');
        chunk += static_cast<char>(length & 0xFF);
        chunk += static_cast<char>(length >> 8);
    }
    return chunk + payload;
}

// The ASF file's header and its data object's header: an MMS header chunk's payload.
std::string HeaderOf(const std::string& path)
{
    const std::string file = ReadWholeFile(path);
    uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i)
        headerSize = headerSize << 8 | static_cast<uint8_t>(file[16 + static_cast<size_t>(i)]);
    return file.substr(0, headerSize + 50);
}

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
    bool broadcast;
    int packets; // sent of the 25 frames' packets
    HRESULT end;
};

void PrintTo(const ReplayCase& c, std::ostream* out)
{
    static const char* endings[] = {"end marker", "close after a chunk", "close inside a chunk"};
    *out << c.scheme << ", " << (c.broadcast ? "broadcast, " : "on demand, ")
         << endings[static_cast<int>(c.ending)];
    if (c.packets != MmshReplayServer::kAllPackets)
        *out << " after " << c.packets << " packets";
}

class AsfSourceMmsEnd : public AsfSourceServers,
                        public ::testing::WithParamInterface<ReplayCase> {};

// The end chunk ends an MMS stream normally, and so does a server that closes the connection
// after a whole chunk (VLC ends its broadcasts so) and, for an on-demand stream, has sent every
// packet its header declares. A close inside a chunk breaks a broadcast; an on-demand stream
// whose declared packets have all come is whole whatever follows them, and one closed before its
// last declared packet is cut short.
TEST_P(AsfSourceMmsEnd, EndsNormallyOnlyAfterAWholeChunk)
{
    MakeClip(25);
    const ReplayCase& c = GetParam();
    MmshReplayServer server(
        {{clip, MmshReplayServer::Segment::Begins::Connection, c.packets, c.broadcast}}, c.ending);
    ASSERT_GT(server.Port(), 0);
    AsfSource source(kShortTimeouts);
    const std::string address = server.Address(c.scheme, "clip.asf");
    ASSERT_EQ(source.Connect(address), S_OK);
    const ReadResult result = ReadAll(source);
    EXPECT_EQ(result.end, c.end) << std::hex << result.end;
    const std::string frames = std::to_string(result.videoPackets) + " video packets.";
    if (c.end == S_FALSE) {
        EXPECT_EQ(result.videoPackets, 25);
    } else if (c.end == HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED)) {
        EXPECT_EQ(result.videoPackets, 25);
        EXPECT_EQ(result.reason,
                  "The connection to " + address + " broke off inside a packet after " + frames);
    } else {
        EXPECT_LT(result.videoPackets, 25);
        const std::string reason = result.reason;
        EXPECT_EQ(
            reason.rfind("The stream was cut short (" + std::to_string(c.packets) + " of ", 0), 0u)
            << reason;
        EXPECT_NE(reason.find(" packets): " + address + " ends after " + frames), std::string::npos)
            << reason;
    }
}

constexpr int kAll = MmshReplayServer::kAllPackets;
using Ending = MmshReplayServer::Ending;

INSTANTIATE_TEST_SUITE_P(
    Replays, AsfSourceMmsEnd,
    ::testing::Values(ReplayCase{"mmsh", Ending::EndMarker, true, kAll, S_FALSE},
                      ReplayCase{"http", Ending::EndMarker, true, kAll, S_FALSE},
                      ReplayCase{"mms", Ending::EndMarker, true, kAll, S_FALSE},
                      ReplayCase{"mmsh", Ending::CloseAfterChunk, true, kAll, S_FALSE},
                      ReplayCase{"http", Ending::CloseAfterChunk, true, kAll, S_FALSE},
                      ReplayCase{"mmsh", Ending::CloseInsideChunk, true, kAll,
                                 HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED)},
                      ReplayCase{"mmsh", Ending::EndMarker, false, kAll, S_FALSE},
                      ReplayCase{"http", Ending::CloseAfterChunk, false, kAll, S_FALSE},
                      ReplayCase{"mmsh", Ending::CloseInsideChunk, false, kAll, S_FALSE},
                      ReplayCase{"mmsh", Ending::CloseAfterChunk, false, 10,
                                 HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)}));

using Begins = MmshReplayServer::Segment::Begins;

// A stream that starts again, after a stream-change notice in the connection or on a new one
// after a close (as VLC does at the end of a loop), goes on while its video stays as it was: its
// time stamps start again. With video of another size it ends there, normally, saying why.
TEST_F(AsfSourceServers, AStreamThatStartsAgainGoesOnOnlyWithTheSameVideo)
{
    MakeClip(25);
    const std::string other = folder.File("other.asf");
    ClipShape shape = SmallClip(25, true);
    shape.width = 96;
    shape.height = 72;
    std::string error;
    ASSERT_TRUE(MakeAsfFile(other, shape, &error)) << error;
    for (const Begins begins : {Begins::ChangeNotice, Begins::Connection}) {
        const bool notice = begins == Begins::ChangeNotice;
        SCOPED_TRACE(notice ? "after a stream-change notice" : "on a new connection");
        // The end marker ends a stream for good: only a stream-change notice comes before it.
        for (const Ending ending : {Ending::EndMarker, Ending::CloseAfterChunk}) {
            if (!notice && ending == Ending::EndMarker)
                continue;
            SCOPED_TRACE(ending == Ending::EndMarker ? "end marker" : "close after a chunk");
            MmshReplayServer same({{clip}, {clip, begins}, {clip, begins}}, ending);
            ASSERT_GT(same.Port(), 0);
            AsfSource source(kShortTimeouts);
            ASSERT_EQ(source.Connect(same.Address("mmsh", "clip.asf")), S_OK);
            const ReadResult again = ReadAll(source);
            EXPECT_EQ(again.end, S_FALSE) << std::hex << again.end;
            EXPECT_EQ(again.videoPackets, 75);
            EXPECT_EQ(source.EndReason(), "");

            MmshReplayServer changed({{clip}, {other, begins}}, ending);
            ASSERT_GT(changed.Port(), 0);
            AsfSource changing(kShortTimeouts);
            const std::string address = changed.Address("mmsh", "clip.asf");
            ASSERT_EQ(changing.Connect(address), S_OK);
            const ReadResult ended = ReadAll(changing);
            EXPECT_EQ(ended.end, S_FALSE) << std::hex << ended.end;
            EXPECT_EQ(ended.videoPackets, 25);
            EXPECT_EQ(changing.EndReason(),
                      "The stream from " + address +
                          " changed after 25 video packets: it started again with video of another "
                          "size or kind, and the capture ended there.");
        }
    }
}

// A stream that starts again as the same video, but with its streams numbered anew (VLC numbers
// them so on each connection: video 2 and sound 1 where they were 1 and 2) or in smaller
// packets, goes on: every video packet comes as video, every sound packet as sound. Packets
// larger than the first header's cannot go on to its demuxer: the stream ends there as changed.
TEST_F(AsfSourceServers, ARestartWithTheSameVideoGoesOnWhateverItsNumberingAndSmallerPackets)
{
    MakeClip(25);
    const std::string renumbered = folder.File("renumbered.asf");
    const std::string smaller = folder.File("smaller.asf");
    const std::string larger = folder.File("larger.asf");
    std::string error;
    ASSERT_TRUE(
        RunFfmpeg({"-i", clip, "-map", "0:a", "-map", "0:v", "-c", "copy", renumbered}, &error))
        << error;
    ASSERT_TRUE(RunFfmpeg({"-i", clip, "-c", "copy", "-packet_size", "2000", smaller}, &error))
        << error;
    ASSERT_TRUE(RunFfmpeg({"-i", clip, "-c", "copy", "-packet_size", "9000", larger}, &error))
        << error;
    AsfSource plain(kShortTimeouts);
    ASSERT_EQ(plain.Connect(clip), S_OK);
    const ReadResult once = ReadAll(plain);
    ASSERT_EQ(once.videoPackets, 25);
    ASSERT_GT(once.audioPackets, 0);

    const struct {
        const char* what;
        std::string again;
        int videoPackets; // the whole stream's; -1: it changed after the first
    } cases[] = {
        {"numbered anew", renumbered, 75},
        {"in smaller packets", smaller, 75},
        {"in larger packets", larger, -1},
    };
    for (const auto& c : cases) {
        for (const Begins begins : {Begins::ChangeNotice, Begins::Connection}) {
            SCOPED_TRACE(std::string(c.what) +
                         (begins == Begins::Connection ? ", on a new connection" : ", in one"));
            MmshReplayServer server({{clip}, {c.again, begins}, {clip, begins}},
                                    Ending::CloseAfterChunk);
            ASSERT_GT(server.Port(), 0);
            AsfSource source({std::chrono::milliseconds(1000), std::chrono::milliseconds(5000)});
            const std::string address = server.Address("mmsh", "clip.asf");
            ASSERT_EQ(source.Connect(address), S_OK);
            const ReadResult result = ReadAll(source);
            EXPECT_EQ(result.end, S_FALSE) << std::hex << result.end;
            if (c.videoPackets < 0) {
                EXPECT_EQ(result.videoPackets, 25);
                EXPECT_EQ(source.EndReason(), StreamChangedReason(address, 25));
                continue;
            }
            EXPECT_EQ(result.videoPackets, c.videoPackets);
            EXPECT_EQ(result.audioPackets, 3 * once.audioPackets);
            EXPECT_EQ(source.EndReason(), "");
        }
    }
}

// What a read of the whole source gave, read on a thread of its own and aborted after limit: a
// source that asks a server again without end cannot hang the test.
struct TimedRead {
    ReadResult result;
    std::string reason; // recorded on the reading thread
    std::chrono::steady_clock::duration took;
    bool aborted; // the limit passed before the read ended
};

TimedRead ReadAtMostFor(AsfSource& source, std::chrono::milliseconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    std::future<ReadResult> reading =
        std::async(std::launch::async, [&source] { return ReadAll(source, 1 << 30); });
    const bool ended = reading.wait_for(limit) == std::future_status::ready;
    if (!ended)
        source.Abort();
    const ReadResult result = reading.get();
    return {result, result.reason, std::chrono::steady_clock::now() - start, !ended};
}

// The most requests that came within any one second after the first two (the describing and
// the playing one, which go together).
int MostRequestsInASecond(const std::vector<std::chrono::steady_clock::time_point>& times)
{
    int most = 0;
    for (size_t i = 2; i < times.size(); ++i) {
        int within = 0;
        for (size_t j = i; j < times.size() && times[j] - times[i] < std::chrono::seconds(1); ++j)
            ++within;
        most = std::max(most, within);
    }
    return most;
}

// A broadcast server that takes every request and closes after its header, or after the same
// few pictures, again and again. A connection that brings no picture is no progress: the closes
// share one restart window, after which the stream ends saying how often the server closed it;
// and whatever the server answers, it is asked at most a few times a second.
TEST_F(AsfSourceServers, ABroadcastThatClosesAgainAndAgainIsAskedForBoundedly)
{
    MakeClip(25);
    const AsfSource::Timeouts timeouts{std::chrono::milliseconds(2000),
                                       std::chrono::milliseconds(10000)};
    {
        SCOPED_TRACE("the header only");
        MmshReplayServer server({{clip, Begins::Connection, 0}}, Ending::CloseAfterChunk, true);
        ASSERT_GT(server.Port(), 0);
        AsfSource source(timeouts);
        const std::string address = server.Address("mmsh", "clip.asf");
        ASSERT_EQ(source.Connect(address), S_OK);
        const TimedRead read = ReadAtMostFor(source, std::chrono::milliseconds(15000));
        ASSERT_FALSE(read.aborted) << server.Answered() << " requests and no end";
        EXPECT_EQ(read.result.end, HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT))
            << std::hex << read.result.end;
        EXPECT_LT(read.took, std::chrono::milliseconds(4500));
        // The describing request is the only one whose close is not counted.
        const int answered = server.Answered();
        EXPECT_LE(answered, 12);
        EXPECT_EQ(read.reason, "The stream from " + address +
                                   " ended after 0 video packets: the server closed the "
                                   "stream " +
                                   std::to_string(answered - 1) +
                                   " times without sending a picture.");
        EXPECT_LE(MostRequestsInASecond(server.AnswerTimes()), 3);
    }
    {
        SCOPED_TRACE("the same five pictures");
        MmshReplayServer server({{clip, Begins::Connection, 5}}, Ending::CloseAfterChunk, true);
        ASSERT_GT(server.Port(), 0);
        AsfSource source(timeouts);
        ASSERT_EQ(source.Connect(server.Address("mmsh", "clip.asf")), S_OK);
        const TimedRead read = ReadAtMostFor(source, std::chrono::milliseconds(3000));
        EXPECT_TRUE(read.aborted);
        EXPECT_EQ(read.result.end, E_ABORT) << std::hex << read.result.end;
        const int answered = server.Answered();
        EXPECT_LE(answered, 12);
        EXPECT_GE(read.result.videoPackets, 5);
        EXPECT_LE(read.result.videoPackets, 5 * answered);
        EXPECT_LE(MostRequestsInASecond(server.AnswerTimes()), 3);
    }
}

// A broadcast that goes on sending after its header, but junk: whole packets that hold no picture
// or sound, or bytes that are no MMS chunk. Either ends the stream, called what it is, instead of
// being read for ever.
TEST_F(AsfSourceServers, JunkAfterAGoodStartIsCalledJunk)
{
    MakeClip(25);
    MmshReplayServer junk({{clip, Begins::Connection, 5, true, 4000}}, Ending::GoSilent);
    ASSERT_GT(junk.Port(), 0);
    AsfSource source(kShortTimeouts);
    const std::string address = junk.Address("mmsh", "clip.asf");
    ASSERT_EQ(source.Connect(address), S_OK);
    const ReadResult result = ReadAll(source);
    EXPECT_EQ(result.end, VFW_E_INVALID_FILE_FORMAT) << std::hex << result.end;
    const std::string reason = result.reason;
    const std::string start = "The stream from " + address + " turned to junk after " +
                              std::to_string(result.videoPackets) + " video packets: ";
    EXPECT_EQ(reason.rfind(start, 0), 0u) << reason;
    EXPECT_NE(reason.find(" packets in a row held no picture or sound."), std::string::npos)
        << reason;

    // The header chunk as MMS over HTTP sends it, then what is no chunk at all.
    ScriptedHttpServer notChunks(
        {kMmsAnswer + MmsChunk('H', HeaderOf(clip)) + std::string(5000, 'x'), std::string::npos,
         ScriptedHttpServer::After::Hold});
    ASSERT_GT(notChunks.Port(), 0);
    AsfSource other(kShortTimeouts);
    ASSERT_EQ(other.Connect(notChunks.Address("mmsh")), S_OK);
    const ReadResult noChunks = ReadAll(other);
    EXPECT_EQ(noChunks.end, VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(noChunks.reason, "The stream from " + notChunks.Address("mmsh") +
                                   " turned to junk after 0 video packets: what the server sent "
                                   "is no MMS data.");
}

// A server that announces its stream again and again (a change notice and a new header, a
// thousand times) and sends none of it is told so, not as one that stopped sending: the headers
// keep coming.
TEST_F(AsfSourceServers, AServerThatOnlyEverAnnouncesItsStreamIsToldSo)
{
    MakeClip(25);
    std::string answer = kMmsAnswer + MmsChunk('H', HeaderOf(clip));
    for (int i = 0; i < 1000; ++i)
        answer += MmsChunk('C', "") + MmsChunk('H', HeaderOf(clip));
    ScriptedHttpServer restless({answer, std::string::npos, ScriptedHttpServer::After::Hold});
    ASSERT_GT(restless.Port(), 0);
    AsfSource source(kShortTimeouts);
    const std::string address = restless.Address("mmsh");
    ASSERT_EQ(source.Connect(address), S_OK);
    const ReadResult restarts = ReadAll(source);
    EXPECT_EQ(restarts.end, VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(restarts.reason,
              "The server sending " + address +
                  " kept starting its stream again without sending any of it, after 0 video "
                  "packets: 32 new headers in a row and no packet.");
}

// A broadcast that sends the clip's packets as data chunks of the bytes that cut gives each (the
// packet and its size), a chunk every few milliseconds, going round the packets for ever or,
// without loop, once and then its end marker.
class PacedMmsServer {
public:
    using Cut = std::function<size_t(const std::string& packet)>;

    PacedMmsServer(const std::string& path, Cut cut, bool loop) : cut_(std::move(cut))
    {
        const std::string file = ReadWholeFile(path);
        std::string header = HeaderOf(path);
        AsfHeaderFacts facts;
        if (ReadAsfHeader(reinterpret_cast<const uint8_t*>(header.data()), header.size(), &facts) !=
                AsfHeaderRead::Known ||
            facts.packetSize <= 0)
            return;
        const size_t properties = header.find("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11");
        header[properties + 88] = static_cast<char>(header[properties + 88] | 0x01);
        for (int64_t i = 0; i < facts.declaredPackets; ++i)
            packets_.push_back(
                file.substr(static_cast<size_t>(facts.dataStart + i * facts.packetSize),
                            static_cast<size_t>(facts.packetSize)));
        listener_.Start([this, header, loop](int client) {
            const std::string start = kMmsAnswer + MmsChunk('H', header);
            if (!listener_.Send(client, start.data(), start.size()))
                return LoopbackListener::Then::Close;
            for (size_t i = 0; loop || i < packets_.size(); ++i) {
                const std::string& packet = packets_[i % packets_.size()];
                const std::string chunk = MmsChunk('D', packet.substr(0, cut_(packet)));
                if (!listener_.Send(client, chunk.data(), chunk.size()))
                    return LoopbackListener::Then::Close;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const std::string end = MmsChunk('E', "");
            listener_.Send(client, end.data(), end.size());
            return LoopbackListener::Then::Close;
        });
    }

    std::string Address() const { return "mmsh://127.0.0.1:" + Port(listener_.Port()) + "/"; }
    int Packets() const { return static_cast<int>(packets_.size()); }

private:
    const Cut cut_;
    std::vector<std::string> packets_;
    LoopbackListener listener_; // last: its thread ends before the packets go
};

// Data chunks of 30 bytes, for ever: each is padded out to the header's packet size, and a
// picture of the stream comes now and then from what they hold, so nothing seemed amiss and the
// capture ran on. Chunks whose payloads run past their bytes are no progress: after the stall
// budget of nothing else the stream ends, saying so. A stream whose chunks leave out only their
// packets' padding, as servers send them, is whole and plays to its end.
TEST_F(AsfSourceServers, DataChunksCutShortForEverEndTheStreamAndPaddingLeftOutDoesNot)
{
    ClipShape shape = SmallClip(25, true);
    shape.frameRate = 5; // a small picture in most packets, the rest padding
    std::string error;
    ASSERT_TRUE(MakeAsfFile(clip, shape, &error)) << error;
    const ReadResult whole = ReadAll(clip);
    ASSERT_EQ(whole.end, S_FALSE);

    // A packet's payloads end where its padding begins.
    size_t leftOut = 0;
    PacedMmsServer unpadded(
        clip,
        [&leftOut](const std::string& packet) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
            AsfPacketPayloads read;
            ReadAsfPayloads(bytes, packet.size(), &read);
            size_t end = read.count > 0 ? 0 : packet.size();
            for (int i = 0; i < read.count; ++i) {
                const AsfPayload& payload = read.payloads[static_cast<size_t>(i)];
                end = std::max(end, static_cast<size_t>(payload.data - bytes + payload.length));
            }
            leftOut += packet.size() - end;
            return end;
        },
        false);
    ASSERT_GT(unpadded.Packets(), 0);
    {
        AsfSource source(kShortTimeouts);
        ASSERT_EQ(source.Connect(unpadded.Address()), S_OK);
        const TimedRead read = ReadAtMostFor(source, std::chrono::milliseconds(10000));
        ASSERT_FALSE(read.aborted);
        EXPECT_EQ(read.result.end, S_FALSE) << read.reason;
        EXPECT_EQ(read.result.videoPackets, whole.videoPackets);
        EXPECT_EQ(read.result.audioPackets, whole.audioPackets);
        EXPECT_GT(leftOut, 0u) << "the clip's packets hold no padding to leave out";
    }

    PacedMmsServer cut(
        clip, [](const std::string&) { return size_t{30}; }, true);
    AsfSource source(kShortTimeouts);
    ASSERT_EQ(source.Connect(cut.Address()), S_OK);
    const TimedRead read = ReadAtMostFor(source, std::chrono::milliseconds(5000));
    ASSERT_FALSE(read.aborted) << "still reading after 5 s, " << read.result.videoPackets
                               << " video packets";
    EXPECT_EQ(read.result.end, VFW_E_INVALID_FILE_FORMAT) << std::hex << read.result.end;
    const std::string start = "The stream from " + cut.Address() + " turned to junk after " +
                              std::to_string(read.result.videoPackets) +
                              " video packets: for 0.5 seconds the server sent only packets cut "
                              "short (";
    EXPECT_EQ(read.reason.rfind(start, 0), 0u) << read.reason;
    EXPECT_NE(read.reason.find(" in a row, the last with 30 of its "), std::string::npos)
        << read.reason;
}

// A broadcast's header whose packet size no data chunk can be padded out to is refused, saying
// what is wrong with it, instead of being called no ASF stream.
TEST_F(AsfSourceServers, AnMmsHeaderWithAPacketSizeNoChunkFitsIsRefusedWithWhatIsWrong)
{
    MakeClip(5);
    const std::string header = HeaderOf(clip);
    const size_t at = header.find("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11");
    ASSERT_NE(at, std::string::npos);
    const struct {
        const char* name;
        uint32_t minimum;
        uint32_t maximum;
        const char* says;
    } cases[] = {
        {"0 bytes", 0, 0, "its header declares data packets of 0 bytes"},
        {"8 bytes", 8, 8,
         "its header declares data packets of 8 bytes, too few for a packet's own header"},
        {"a least size above the greatest", 3300, 3200,
         "its header declares data packets of at least 3300 bytes and at most 3200 bytes, where "
         "MMS pads every packet out to one size"},
        {"two sizes", 3000, 3200,
         "its header declares data packets of 3000 to 3200 bytes, where MMS pads every packet "
         "out to one size"},
        {"400 MB", 400u << 20, 400u << 20,
         "its header declares data packets of 419430400 bytes, more than the 65527 bytes an MMS "
         "data chunk carries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string forged = header;
        forged[at + 88] = static_cast<char>(forged[at + 88] | 0x01);
        for (int i = 0; i < 4; ++i) {
            forged[at + 92 + static_cast<size_t>(i)] = static_cast<char>(c.minimum >> (8 * i));
            forged[at + 96 + static_cast<size_t>(i)] = static_cast<char>(c.maximum >> (8 * i));
        }
        ScriptedHttpServer server(
            {kMmsAnswer + MmsChunk('H', forged) + MmsChunk('E', ""), std::string::npos});
        ASSERT_GT(server.Port(), 0);
        AsfSource source(kShortTimeouts);
        const std::string address = server.Address("mmsh");
        EXPECT_EQ(source.Connect(address), VFW_E_INVALID_FILE_FORMAT);
        EXPECT_EQ(TakeErrorReason(), "Cannot open " + address + ": " + c.says + ".");
    }
}

// A stream that starts again, after a change notice, with a header whose packet size cannot be
// read by ends there, saying what is wrong with the size, not as data that is no MMS data.
TEST_F(AsfSourceServers, AStreamThatStartsAgainWithAPacketSizeThatCannotBeSaysWhatIsWrong)
{
    MakeClip(25);
    std::string forged = ReadWholeFile(clip);
    const size_t at = forged.find("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11");
    ASSERT_NE(at, std::string::npos);
    forged.replace(at + 92, 8, std::string(8, '\0'));
    const std::string forgedPath = folder.File("forged.asf");
    WriteWholeFile(forgedPath, forged);
    MmshReplayServer server({{clip, Begins::Connection, 5}, {forgedPath, Begins::ChangeNotice, 5}},
                            Ending::EndMarker);
    ASSERT_GT(server.Port(), 0);
    AsfSource source(kShortTimeouts);
    const std::string address = server.Address("mmsh", "clip.asf");
    ASSERT_EQ(source.Connect(address), S_OK);
    const ReadResult result = ReadAll(source);
    EXPECT_EQ(result.end, VFW_E_INVALID_FILE_FORMAT) << std::hex << result.end;
    EXPECT_EQ(result.reason, "The stream from " + address + " started again after " +
                                 std::to_string(result.videoPackets) +
                                 " video packets with a header that cannot be read: its header "
                                 "declares data packets of 0 bytes.");
}

// A header whose packets are larger than any data chunk can carry (its length has 16 bits) is no
// MMS stream: each chunk padded to such a packet would take hundreds of megabytes.
TEST_F(AsfSourceServers, PacketsLargerThanAnyChunkAreNoMmsStream)
{
    MakeClip(5);
    std::string header = HeaderOf(clip);
    const std::string fileProperties =
        "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
    const size_t at = header.find(fileProperties);
    ASSERT_NE(at, std::string::npos);
    // A live broadcast's, whose packets are not counted against the data object.
    header[at + 88] = static_cast<char>(header[at + 88] | 0x01);
    constexpr uint32_t kPacketSize = 400u << 20;
    for (size_t field : {at + 92, at + 96})
        for (int i = 0; i < 4; ++i)
            header[field + static_cast<size_t>(i)] = static_cast<char>(kPacketSize >> (8 * i));
    std::string answer = kMmsAnswer + MmsChunk('H', header);
    for (int i = 0; i < 3; ++i)
        answer += MmsChunk('D', "tiny");
    ScriptedHttpServer server({answer + MmsChunk('E', ""), std::string::npos});
    ASSERT_GT(server.Port(), 0);

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    AsfSource source(kShortTimeouts);
    const std::string address = server.Address("mmsh");
    const HRESULT connected = source.Connect(address);
    if (SUCCEEDED(connected))
        ReadAll(source);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(FAILED(connected)) << std::hex << connected;
    const std::string reason = TakeErrorReason();
    EXPECT_NE(reason.find(address), std::string::npos) << reason;
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L * 1024) << "KB more at the peak";
}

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
    EXPECT_EQ(after.reason, "The server stopped sending after " +
                                std::to_string(before.videoPackets + after.videoPackets) +
                                " video packets: nothing came from " + server->Address("mmsh") +
                                " for 0.5 seconds.");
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

// MMS over HTTP is tried first and fails on a plain file; the download then gives all of it,
// whatever the case of the scheme.
TEST_F(AsfSourceHttp, DownloadsAnAsfFile)
{
    const ReadResult local = ReadAll(clip);
    const std::string address = server->Address("clip.asf");
    for (const char* scheme : {"http", "HTTP", "Http"}) {
        SCOPED_TRACE(scheme);
        const ReadResult result = ReadAll(scheme + address.substr(address.find(':')));
        EXPECT_EQ(result.opened, S_OK) << std::hex << result.opened;
        EXPECT_EQ(result.end, S_FALSE);
        EXPECT_EQ(result.videoPackets, 25);
        EXPECT_EQ(result.audioPackets, local.audioPackets);
    }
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
// On a schedule a live stream is read in batches: once the server's bytes are all taken, the
// next read waits a moment first. The stream comes out as without the waits, and the reads wait
// only where the connection had nothing more: a server that sent all at once costs fewer waits
// than its bytes fill the connection's 32 KB buffer, where a wait before every packet would
// cost ten times as many.
TEST_F(AsfSourceServers, GatheredReadsGiveTheSameStreamAndWaitOnlyWhenAllIsTaken)
{
    std::string error;
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-frames:v", "50",
                           "-c:v", "wmv2", "-b:v", "8M", "-f", "asf", clip},
                          &error))
        << error;
    const size_t buffers = ReadWholeFile(clip).size() / 32768;
    ASSERT_GE(buffers, 32u);
    // The server then goes silent: the last read waits for more and times out. Each source gets
    // the same answer.
    MmshReplayServer server({{clip}}, Ending::GoSilent, true);
    ASSERT_GT(server.Port(), 0);
    ReadResult plain;
    ReadResult gathered;
    int64_t waits = 0;
    for (const bool gather : {false, true}) {
        AsfSource source(kShortTimeouts);
        ASSERT_EQ(source.Connect(server.Address("mmsh", "clip.asf")), S_OK);
        if (gather)
            source.GatherReads();
        (gather ? gathered : plain) = ReadAll(source);
        waits = source.GatheringWaits();
    }
    EXPECT_EQ(plain.end, VFW_E_TIMEOUT);
    EXPECT_EQ(plain.videoPackets, 50);
    EXPECT_EQ(gathered.end, plain.end);
    EXPECT_EQ(gathered.videoPackets, plain.videoPackets);
    EXPECT_EQ(gathered.audioPackets, plain.audioPackets);
    EXPECT_EQ(gathered.lastVideoPts, plain.lastVideoPts);
    EXPECT_GE(waits, 1);
    EXPECT_LT(waits, static_cast<int64_t>(buffers));
    TakeErrorReason();
}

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
