// Addresses that must be refused, files that are not ASF or are damaged, servers that refuse or
// never answer, and aborting: every case ends with an answer, never a crash or a hang.
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/com/ErrorInfo.h"

#include "tests/source/ClipFolder.h"
#include "tests/source/PacketReading.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr AsfSource::Timeouts kShortTimeouts{std::chrono::milliseconds(300),
                                             std::chrono::milliseconds(300)};

std::string Base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<uint8_t>(bytes[i + 2]);
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return text;
}

// A playable ASF file in a temporary folder, for cases that would open it by other means.
class AsfSourceFaults : public ClipFolder {};

// Each of these would reach the playable file if the protocol or the demuxer were not fixed.
TEST_F(AsfSourceFaults, OtherProtocolsAndPlaylistsAreRefusedUnopened)
{
    const int fd = open(clip.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string size = std::to_string(std::filesystem::file_size(clip));
    WriteWholeFile(folder.File("list.m3u8"), "#EXTM3U\n#EXTINF:1,\n" + clip + "\n");
    WriteWholeFile(folder.File("list.asx"),
                   "<asx version=\"3.0\"><entry><ref href=\"" + clip + "\"/></entry></asx>\n");
    WriteWholeFile(folder.File("list.ffconcat"), "ffconcat version 1.0\nfile '" + clip + "'\n");

    const struct {
        std::string address;
        HRESULT expected;
    } cases[] = {
        {"concat:" + clip + "|" + clip, E_ACCESSDENIED},
        {"subfile,,start,0,end," + size + ",,:" + clip, E_ACCESSDENIED},
        {"pipe:" + std::to_string(fd), E_ACCESSDENIED},
        {"data:video/x-ms-asf;base64," + Base64(ReadWholeFile(clip)), E_ACCESSDENIED},
        {"cache:" + clip, E_ACCESSDENIED},
        {"async:" + clip, E_ACCESSDENIED},
        {"https://127.0.0.1:1/clip.asf", E_ACCESSDENIED},
        {"file:" + clip, E_INVALIDARG},
        {"file://otherhost" + clip, E_INVALIDARG},
        {"", E_INVALIDARG},
        {folder.File("list.m3u8"), VFW_E_INVALID_FILE_FORMAT},
        {folder.File("list.asx"), VFW_E_INVALID_FILE_FORMAT},
        {folder.File("list.ffconcat"), VFW_E_INVALID_FILE_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 80));
        std::unique_ptr<AsfSource> source;
        EXPECT_EQ(AsfSource::Open(c.address, &source), c.expected);
        EXPECT_EQ(source, nullptr);
    }
    close(fd);
}

TEST_F(AsfSourceFaults, FilesThatAreNotAsfAreRefused)
{
    std::string error;
    ASSERT_TRUE(
        RunFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", folder.File("tone.wav")}, &error))
        << error;
    ASSERT_TRUE(MakeMp4File(folder.File("clip.mp4"), &error)) << error;
    WriteWholeFile(folder.File("text.asf"), "This is not a picture.\n");
    WriteWholeFile(folder.File("empty.asf"), "");
    std::filesystem::create_directory(folder.File("folder.asf"));

    for (const char* name : {"tone.wav", "clip.mp4", "text.asf", "empty.asf", "folder.asf"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<AsfSource> source;
        EXPECT_TRUE(FAILED(AsfSource::Open(folder.File(name), &source)));
        EXPECT_EQ(source, nullptr);
    }
}

// Cut anywhere: inside the header the open fails; later the packets before the cut come out and
// the stream ends by an error that says how much of it came.
TEST_F(AsfSourceFaults, TruncatedFileEndsWhereItIsCutWithAnError)
{
    const std::string whole = ReadWholeFile(clip);
    const int allFrames = ReadAll(clip).videoPackets;
    ASSERT_EQ(allFrames, 25);
    int previousFrames = 0;
    for (const double fraction : {0.001, 0.01, 0.2, 0.5, 0.8, 0.95}) {
        SCOPED_TRACE(fraction);
        const std::string cut = folder.File("cut.asf");
        WriteWholeFile(cut, whole.substr(0, static_cast<size_t>(whole.size() * fraction)));
        std::unique_ptr<AsfSource> source;
        const HRESULT opened = AsfSource::Open(cut, &source);
        if (fraction < 0.01) {
            EXPECT_EQ(opened, VFW_E_INVALID_FILE_FORMAT);
            EXPECT_EQ(TakeErrorReason(), cut + " is not a Windows Media (ASF) stream.");
            continue;
        }
        ASSERT_EQ(opened, S_OK);
        const ReadResult result = ReadAll(*source);
        EXPECT_EQ(result.end, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
        const std::string reason = result.reason;
        EXPECT_NE(reason.find("The stream was cut short ("), std::string::npos) << reason;
        const std::string frames =
            std::to_string(result.videoPackets) +
            (result.videoPackets == 1 ? " video packet." : " video packets.");
        EXPECT_NE(reason.find(" packets): " + cut + " ends after " + frames), std::string::npos)
            << reason;
        EXPECT_GE(result.videoPackets, previousFrames);
        // A cut in the last packet's padding may cost no picture, and is still a cut.
        EXPECT_LE(result.videoPackets, fraction < 0.9 ? allFrames - 1 : allFrames);
        previousFrames = result.videoPackets;
    }
    EXPECT_GT(previousFrames, 0);
}

// Cut after its last data packet (in the index that follows them) a file still gives everything.
TEST_F(AsfSourceFaults, FileCutAfterItsLastPacketEndsNormally)
{
    const std::string whole = ReadWholeFile(clip);
    const std::string path = folder.File("cut.asf");
    for (size_t keep = whole.size(); keep > whole.size() - 64; keep -= 16) {
        WriteWholeFile(path, whole.substr(0, keep));
        const ReadResult result = ReadAll(path);
        if (result.end == S_FALSE) {
            EXPECT_EQ(result.videoPackets, 25);
            continue;
        }
        // The data packets end the file: a byte less is a cut one.
        EXPECT_LT(keep, whole.size());
        EXPECT_EQ(result.end, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
        break;
    }
}

// Garbage over part of the packets: the demuxer finds the next good packet and goes on.
TEST_F(AsfSourceFaults, GarbageInTheMiddleIsSkipped)
{
    const std::string whole = ReadWholeFile(clip);
    const ReadResult intact = ReadAll(clip);
    std::mt19937 random(7);
    for (const double length : {0.01, 0.1, 0.3}) {
        SCOPED_TRACE(length);
        std::string damaged = whole;
        const size_t start = damaged.size() / 3;
        for (size_t i = start; i < start + static_cast<size_t>(damaged.size() * length); ++i)
            damaged[i] = static_cast<char>(random());
        const std::string path = folder.File("damaged.asf");
        WriteWholeFile(path, damaged);

        std::unique_ptr<AsfSource> source;
        ASSERT_EQ(AsfSource::Open(path, &source), S_OK);
        const ReadResult result = ReadAll(*source);
        // Damage the demuxer skips is no error as long as the file reaches its end.
        EXPECT_EQ(result.end, S_FALSE);
        EXPECT_GT(result.videoPackets, 0);
        EXPECT_LT(result.videoPackets, intact.videoPackets);
        EXPECT_EQ(result.lastVideoPts, intact.lastVideoPts) << "nothing came after the garbage";
    }
}

uint64_t GetLe(const std::string& bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void PutLe(std::string* bytes, size_t at, uint64_t value)
{
    for (size_t i = 0; i < 8; ++i)
        (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

struct Forgery {
    std::string name;
    size_t at; // where a 64-bit field is overwritten
    uint64_t value;
    // What the reason says after "Cannot open PATH: "; empty where it is no ASF stream.
    std::string says;
};

// Lies in the sizes and counts of a clip ffmpeg wrote: the header's own size (2^64-1 at byte 16
// once wrapped the reader's limit check and crashed it), each of its objects' sizes, the packet
// count and the data object's size.
std::vector<Forgery> Forgeries(const std::string& clip)
{
    const uint64_t headerSize = GetLe(clip, 16);
    std::vector<Forgery> forgeries = {
        {"header size 2^64-1", 16, ~uint64_t{0}},
        {"header size 2^64-50", 16, ~uint64_t{0} - 49},
        {"header size 2^63", 16, uint64_t{1} << 63},
        {"header size 29", 16, 29},
        {"header size one more", 16, headerSize + 1},
        {"header size one less", 16, headerSize - 1},
        {"data object size 49", headerSize + 16, 49},
    };
    for (size_t at = 30; at + 24 <= headerSize;) {
        const uint64_t size = GetLe(clip, at + 16);
        const std::string object = "object at " + std::to_string(at) + ": ";
        forgeries.push_back({object + "size 0", at + 16, 0});
        forgeries.push_back({object + "size 2^64-1", at + 16, ~uint64_t{0}});
        forgeries.push_back({object + "size back to the start", at + 16, ~uint64_t{0} - at + 1});
        forgeries.push_back({object + "size one more", at + 16, size + 1});
        static const std::string kFileProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11", 8);
        if (clip.compare(at, 8, kFileProperties) == 0) {
            const uint64_t packets = GetLe(clip, at + 56);
            const uint32_t packetSize = static_cast<uint32_t>(GetLe(clip, at + 92));
            const std::string tooMany =
                " data packets of " + std::to_string(packetSize) + " bytes, more than the " +
                std::to_string(packets * packetSize) + " bytes its data object holds";
            forgeries.push_back({"packet count 2^64-1", at + 56, ~uint64_t{0},
                                 "its header declares 18446744073709551615" + tooMany});
            forgeries.push_back({"packet count 2^63", at + 56, uint64_t{1} << 63,
                                 "its header declares 9223372036854775808" + tooMany});
            forgeries.push_back({"packet count beyond the data object", at + 56, packets + 1,
                                 "its header declares " + std::to_string(packets + 1) + tooMany});
        }
        at += size;
    }
    return forgeries;
}

TEST_F(AsfSourceFaults, ASizeOrCountThatCannotBeIsNotAnAsfStream)
{
    const std::string whole = ReadWholeFile(clip);
    const std::string path = folder.File("forged.asf");
    const std::vector<Forgery> forgeries = Forgeries(whole);
    ASSERT_GT(forgeries.size(), 20u);
    for (const Forgery& forgery : forgeries) {
        SCOPED_TRACE(forgery.name);
        std::string forged = whole;
        PutLe(&forged, forgery.at, forgery.value);
        WriteWholeFile(path, forged);
        std::unique_ptr<AsfSource> source;
        EXPECT_EQ(AsfSource::Open(path, &source), VFW_E_INVALID_FILE_FORMAT);
        EXPECT_EQ(TakeErrorReason(), forgery.says.empty()
                                         ? path + " is not a Windows Media (ASF) stream."
                                         : "Cannot open " + path + ": " + forgery.says + ".");
    }
}

// Pieces of two streams joined: whatever the demuxer makes of it, the source answers, and a
// failure has its reason.
TEST_F(AsfSourceFaults, SplicedStreamsEndWithAnAnswer)
{
    std::string error;
    const std::string other = folder.File("other.asf");
    ClipShape shape = SmallClip(10, true);
    shape.videoCodec = "wmv1";
    shape.width = 96;
    ASSERT_TRUE(MakeAsfFile(other, shape, &error)) << error;
    const std::string a = ReadWholeFile(clip);
    const std::string b = ReadWholeFile(other);
    const size_t aData = GetLe(a, 16) + 50;
    const size_t bData = GetLe(b, 16) + 50;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one header, the other's packets", a.substr(0, aData) + b.substr(bData)},
        {"a header twice", a.substr(0, aData) + a},
        {"half of each", a.substr(0, a.size() / 2) + b.substr(b.size() / 2)},
        {"packets without a header", a.substr(aData)},
    };
    const std::string path = folder.File("spliced.asf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(path, c.bytes);
        std::unique_ptr<AsfSource> source;
        const HRESULT opened = AsfSource::Open(path, &source);
        if (FAILED(opened)) {
            EXPECT_NE(TakeErrorReason().find(path), std::string::npos);
            continue;
        }
        const ReadResult result = ReadAll(*source);
        EXPECT_NE(result.end, S_OK) << "no end within the packet limit";
        if (FAILED(result.end)) {
            EXPECT_NE(result.reason.find(path), std::string::npos);
        }
    }
}

TEST(AsfSourceNetworkFaults, NothingListeningIsRefusedForEveryScheme)
{
    const std::string port = std::to_string(FreeLoopbackPort());
    for (const std::string scheme : {"http", "mms", "mmsh", "mmst"}) {
        SCOPED_TRACE(scheme);
        std::unique_ptr<AsfSource> source;
        EXPECT_EQ(AsfSource::Open(scheme + "://127.0.0.1:" + port + "/clip.asf", &source),
                  HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED));
        EXPECT_EQ(source, nullptr);
    }
}

// Accepts connections (the system does, from the backlog) and never says a word.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd_, 16) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string Address(const std::string& scheme) const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/clip.asf";
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

TEST(AsfSourceNetworkFaults, SilentServerTimesOutForEveryScheme)
{
    SilentServer server;
    ASSERT_GT(server.Port(), 0);
    for (const std::string scheme : {"http", "mms", "mmsh", "mmst"}) {
        SCOPED_TRACE(scheme);
        AsfSource source(kShortTimeouts);
        EXPECT_EQ(source.Connect(server.Address(scheme)), VFW_E_TIMEOUT);
        EXPECT_EQ(source.Format(), nullptr);
    }
}

TEST(AsfSourceNetworkFaults, AbortEndsAConnectThatWaitsForASilentServer)
{
    SilentServer server;
    ASSERT_GT(server.Port(), 0);
    AsfSource source; // the default time-outs, far longer than the test
    auto connected =
        std::async(std::launch::async, [&] { return source.Connect(server.Address("mmsh")); });
    EXPECT_EQ(connected.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    source.Abort();
    EXPECT_EQ(connected.get(), E_ABORT);
}

TEST_F(AsfSourceFaults, AbortBeforehandFailsConnectAndRead)
{
    AsfSource early;
    early.Abort();
    EXPECT_EQ(early.Connect(clip), E_ABORT);

    AsfSource late;
    ASSERT_EQ(late.Connect(clip), S_OK);
    late.Abort();
    AVPacket* packet = av_packet_alloc();
    EXPECT_EQ(late.ReadPacket(packet), E_ABORT);
    av_packet_free(&packet);
}

TEST_F(AsfSourceFaults, CallsOutOfTurnAreRefused)
{
    AsfSource source;
    AVPacket* packet = av_packet_alloc();
    EXPECT_EQ(source.ReadPacket(packet), VFW_E_WRONG_STATE);
    ASSERT_EQ(source.Connect(clip), S_OK);
    EXPECT_EQ(source.Connect(clip), VFW_E_WRONG_STATE);
    EXPECT_EQ(source.ReadPacket(nullptr), E_POINTER);
    EXPECT_EQ(AsfSource::Open(clip, nullptr), E_POINTER);
    av_packet_free(&packet);
}

} // namespace
