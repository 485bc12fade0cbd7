// What each kind of source ends with, and the reason recorded for it in words: local names that
// are not ASF files, servers that refuse, keep silent, answer nonsense, cut a download short or
// trickle it. No reason quotes the media library; each names the address.
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/win32/File.h"

#include "tests/source/ClipFolder.h"
#include "tests/source/PacketReading.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>

namespace {

using namespace std::chrono_literals;

struct Opened {
    HRESULT hr;
    std::string reason;
};

// Connects on a thread of its own, so that a source that blocks fails the test instead of
// hanging it; the reason is the one recorded on that thread.
Opened ConnectBounded(const std::string& address, const AsfSource::Timeouts& timeouts,
                      std::chrono::milliseconds limit = 15s)
{
    auto connected = std::async(std::launch::async, [address, timeouts] {
        AsfSource source(timeouts);
        const HRESULT hr = source.Connect(address);
        return Opened{hr, TakeErrorReason()};
    });
    if (connected.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << address << " did not give up within " << limit.count() << " ms";
        std::abort();
    }
    return connected.get();
}

constexpr AsfSource::Timeouts kShort{500ms, 500ms};

class AsfSourceOutcomes : public ClipFolder {};

struct LocalCase {
    const char* name;
    HRESULT hr;
    const char* says; // what the reason says after the address
};

// Names that are not regular ASF files fail at once, without opening anything that can block (a
// FIFO with no writer would hold a blocking open forever, a device would never end).
TEST_F(AsfSourceOutcomes, LocalNamesThatAreNoAsfFileFailAtOnceWithTheirReason)
{
    std::string error;
    ASSERT_TRUE(MakeMp4File(folder.File("clip.mp4"), &error)) << error;
    WriteWholeFile(folder.File("notes.txt"), "This is not a picture.\n");
    WriteWholeFile(folder.File("empty.asf"), "");
    std::filesystem::create_directory(folder.File("folder"));
    ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(folder.File("fifo"), folder.File("link-to-fifo"));
    std::filesystem::create_symlink(folder.File("gone"), folder.File("dangling"));
    const int unix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const std::string socketPath = folder.File("socket");
    ASSERT_LT(socketPath.size(), sizeof at.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), at.sun_path);
    ASSERT_EQ(bind(unix, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const LocalCase cases[] = {
        {"missing.asf", notFound, ": no such file or folder."},
        {"Clip.asf", notFound, ": no such file or folder."},
        {"nowhere/clip.asf", notFound, ": no such file or folder."},
        {"clip.asf/inside", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), ": no such file or folder."},
        {"dangling", notFound, ": no such file or folder."},
        {"folder", E_ACCESSDENIED, ": it is a folder, not a file."},
        {"fifo", E_ACCESSDENIED, ": it is a FIFO (named pipe), not a file."},
        {"link-to-fifo", E_ACCESSDENIED, ": it is a FIFO (named pipe), not a file."},
        {"socket", E_ACCESSDENIED, ": it is a socket, not a file."},
    };
    for (const LocalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File(c.name);
        const Opened opened = ConnectBounded(path, kShort);
        EXPECT_EQ(opened.hr, c.hr);
        EXPECT_EQ(opened.reason, "Cannot open " + path + c.says);
    }
    for (const char* address : {"/dev/zero", "file:///dev/zero"}) {
        const Opened opened = ConnectBounded(address, kShort);
        EXPECT_EQ(opened.hr, E_ACCESSDENIED);
        EXPECT_EQ(opened.reason, "Cannot open /dev/zero: it is a device, not a file.");
    }
    for (const char* name : {"clip.mp4", "notes.txt", "empty.asf"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.File(name);
        const Opened opened = ConnectBounded(path, kShort);
        EXPECT_EQ(opened.hr, VFW_E_INVALID_FILE_FORMAT);
        EXPECT_EQ(opened.reason, path + " is not a Windows Media (ASF) stream.");
    }
    close(unix);

    // A link to the file is the file.
    std::filesystem::create_symlink(clip, folder.File("link.asf"));
    EXPECT_EQ(ReadAll(folder.File("link.asf")).videoPackets, 25);
}

// The clip with an object put first in its header.
std::string WithHeaderObject(const std::string& file, const std::string& object)
{
    std::string bytes = file.substr(0, 30) + object + file.substr(30);
    uint64_t size = 0;
    std::memcpy(&size, bytes.data() + 16, 8);
    size += object.size();
    std::memcpy(bytes.data() + 16, &size, 8);
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 24, 4);
    ++count;
    std::memcpy(bytes.data() + 24, &count, 4);
    return bytes;
}

// An object of the header: its GUID as stored, its size, its body.
std::string HeaderObject(const char* guid, const std::string& body)
{
    std::string object(guid, 16);
    const uint64_t size = 24 + body.size();
    object.append(reinterpret_cast<const char*>(&size), 8);
    return object + body;
}

TEST_F(AsfSourceOutcomes, AFileUnderDrmIsRefusedAsProtected)
{
    // Content encryption: no secret data, protection type "DRM", no key ID, no licence URL; the
    // extended object of the later DRM: no data.
    const std::string contentEncryption("\x00\x00\x00\x00\x04\x00\x00\x00"
                                        "DRM\x00"
                                        "\x00\x00\x00\x00\x00\x00\x00\x00",
                                        20);
    const std::string objects[] = {
        HeaderObject("\xFB\xB3\x11\x22\x23\xBD\xD2\x11\xB4\xB7\x00\xA0\xC9\x55\xFC\x6E",
                     contentEncryption),
        HeaderObject("\x14\xE6\x8A\x29\x22\x26\x17\x4C\xB9\x35\xDA\xE0\x7E\xE9\x28\x9C",
                     std::string(4, '\0')),
    };
    const std::string whole = ReadWholeFile(clip);
    for (const std::string& object : objects) {
        const std::string path = folder.File("protected.asf");
        WriteWholeFile(path, WithHeaderObject(whole, object));
        const Opened opened = ConnectBounded(path, kShort);
        EXPECT_EQ(opened.hr, E_ACCESSDENIED);
        EXPECT_EQ(opened.reason, "Cannot open " + path +
                                     ": the content is protected by DRM and cannot be decoded.");
    }
    // The same object under another GUID is none of those: the file opens.
    WriteWholeFile(folder.File("padded.asf"),
                   WithHeaderObject(whole, HeaderObject("\x74\xD4\x06\x18\xDF\xCA\x09\x45"
                                                        "\xA4\xBA\x9A\xAB\xCB\x96\xAA\xE8",
                                                        contentEncryption)));
    EXPECT_EQ(ReadAll(folder.File("padded.asf")).videoPackets, 25);
}

// The clip with its file properties' least and greatest packet sizes set to those given, and the
// byte at offset from the data object's end of header (where at >= 0) changed.
std::string WithPacketSizes(const std::string& file, uint32_t minimum, uint32_t maximum,
                            int64_t damagedAt = -1)
{
    static const std::string kFileProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11"
                                             "\x8E\xE4\x00\xC0\x0C\x20\x53\x65",
                                             16);
    std::string bytes = file;
    const size_t at = bytes.find(kFileProperties);
    std::memcpy(bytes.data() + at + 92, &minimum, 4);
    std::memcpy(bytes.data() + at + 96, &maximum, 4);
    if (damagedAt >= 0) {
        uint64_t headerSize = 0;
        std::memcpy(&headerSize, bytes.data() + 16, 8);
        bytes[headerSize + 50 + static_cast<size_t>(damagedAt)] ^= 0x55;
    }
    return bytes;
}

// A header whose packet size cannot be read by is refused, saying what is wrong with it, instead
// of reading packets at the wrong boundaries (which gave "no key picture" or "holds no packets")
// or calling it no ASF stream. Beside them, what still plays: two sizes whose greater is the
// packets' own, and one packet damaged where it begins.
TEST_F(AsfSourceOutcomes, APacketSizeThePacketsCannotBeReadByIsRefusedWithWhatIsWrong)
{
    const std::string whole = ReadWholeFile(clip);
    AsfHeaderFacts facts;
    ASSERT_EQ(ReadAsfHeader(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), &facts),
              AsfHeaderRead::Known);
    const auto size = static_cast<uint32_t>(facts.packetSize);
    const std::string packets = std::to_string(facts.declaredPackets) + " data packets of ";
    const std::string room = std::to_string(facts.declaredPackets * facts.packetSize);
    const struct {
        const char* name;
        uint32_t minimum;
        uint32_t maximum;
        std::string says;
    } refused[] = {
        {"0 bytes", 0, 0, "its header declares data packets of 0 bytes"},
        {"a least size above the greatest", size + 16, size,
         "its header declares data packets of at least " + std::to_string(size + 16) +
             " bytes and at most " + std::to_string(size) +
             " bytes, and the packets that follow are not " + std::to_string(size + 16) +
             " bytes long"},
        {"1 byte", 1, 1,
         "its header declares data packets of 1 byte, too few for a packet's own "
         "header"},
        {"8 bytes", 8, 8,
         "its header declares data packets of 8 bytes, too few for a packet's own "
         "header"},
        {"20 bytes", 20, 20,
         "the packet size that its header declares (20 bytes) does not fit "
         "the packets that follow it"},
        {"8 bytes short", size - 8, size - 8,
         "the packet size that its header declares (" + std::to_string(size - 8) +
             " bytes) does not fit the packets that follow it"},
        {"half", size / 2, size / 2,
         "the packet size that its header declares (" + std::to_string(size / 2) +
             " bytes) does not fit the packets that follow it"},
        {"8 bytes over", size + 8, size + 8,
         "its header declares " + packets + std::to_string(size + 8) + " bytes, more than the " +
             room + " bytes its data object holds"},
        {"2^29-1", (1u << 29) - 1, (1u << 29) - 1,
         "its header declares " + packets + "536870911 bytes, more than the " + room +
             " bytes its data object holds"},
        {"2^32-1", ~0u, ~0u,
         "its header declares " + packets + "4294967295 bytes, more than the " + room +
             " bytes its data object holds"},
        {"two sizes, the greatest too large", size, size + 100,
         "its header declares data packets of " + std::to_string(size) + " to " +
             std::to_string(size + 100) + " bytes, and the packets that follow are not " +
             std::to_string(size + 100) + " bytes long"},
    };
    const std::string path = folder.File("forged.asf");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(path, WithPacketSizes(whole, c.minimum, c.maximum));
        const Opened opened = ConnectBounded(path, kShort);
        EXPECT_EQ(opened.hr, VFW_E_INVALID_FILE_FORMAT);
        EXPECT_EQ(opened.reason, "Cannot open " + path + ": " + c.says + ".");
    }

    const int frames = ReadAll(clip).videoPackets;
    WriteWholeFile(path, WithPacketSizes(whole, size - 100, size));
    EXPECT_EQ(ReadAll(path).videoPackets, frames) << "two sizes, the greatest the packets' own";
    // The demuxer pads each packet out to the least size; it reads the packets where they are,
    // though what it takes of each by the other size loses a few pictures.
    WriteWholeFile(path, WithPacketSizes(whole, size, size - 40));
    const ReadResult least = ReadAll(path);
    EXPECT_EQ(least.end, S_FALSE) << "the least the packets' own, above the other";
    EXPECT_GT(least.videoPackets, frames / 2);
    WriteWholeFile(path, WithPacketSizes(whole, size, size, size));
    EXPECT_GT(ReadAll(path).videoPackets, 0) << "the second packet damaged where it begins";
}

TEST_F(AsfSourceOutcomes, AFileTheUserMayNotReadIsPermissionDenied)
{
    ASSERT_EQ(chmod(clip.c_str(), 0600), 0);
    const std::string expected = "Cannot open " + clip + ": permission denied.";
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(clip.c_str(), 0), 0);
        const Opened opened = ConnectBounded(clip, kShort);
        EXPECT_EQ(opened.hr, E_ACCESSDENIED);
        EXPECT_EQ(opened.reason, expected);
        return;
    }
    // Root reads everything: the check runs as "nobody" in a child process.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(channel[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        AsfSource source(kShort);
        const bool denied = source.Connect(clip) == E_ACCESSDENIED;
        const std::string reason = TakeErrorReason();
        const bool written =
            write(channel[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
        _exit(denied && written ? 0 : 1);
    }
    close(channel[1]);
    std::string reason;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        reason.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(reason, expected);
}

TEST_F(AsfSourceOutcomes, OtherSchemesAreRefusedWithTheFormsThatAreOpened)
{
    const Opened opened = ConnectBounded("https://127.0.0.1:1/clip.asf", kShort);
    EXPECT_EQ(opened.hr, E_ACCESSDENIED);
    EXPECT_EQ(opened.reason, "Cannot open https://127.0.0.1:1/clip.asf: only local files and "
                             "http://, mms://, mmsh:// and mmst:// addresses are opened.");
}

TEST(AsfSourceNetworkOutcomes, ARefusedConnectionNamesTheHostAndPort)
{
    const std::string port = std::to_string(FreeLoopbackPort());
    for (const std::string scheme : {"http", "mms", "mmsh", "mmst"}) {
        SCOPED_TRACE(scheme);
        const std::string address = scheme + "://127.0.0.1:" + port + "/clip.asf";
        const Opened opened = ConnectBounded(address, kShort);
        EXPECT_EQ(opened.hr, HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED));
        EXPECT_EQ(opened.reason,
                  "Cannot open " + address + ": connection refused by 127.0.0.1:" + port + ".");
    }
}

// A server that answers "200 OK" with an empty body until it has run for a while, then serves
// the file: a server that is starting.
class StartingServer {
public:
    StartingServer(std::string file, std::chrono::milliseconds starting)
        : m_file(std::move(file)), m_ready(std::chrono::steady_clock::now() + starting)
    {
        m_listener.Start([this](int client) {
            const std::string response =
                std::chrono::steady_clock::now() < m_ready
                    ? ScriptedHttpServer::Response("", "application/octet-stream")
                    : ScriptedHttpServer::Response(m_file, "application/octet-stream");
            m_listener.Send(client, response.data(), response.size());
            return LoopbackListener::Then::Close;
        });
    }
    std::string Address() const
    {
        return "http://127.0.0.1:" + std::to_string(m_listener.Port()) + "/clip.asf";
    }

private:
    const std::string m_file;
    const std::chrono::steady_clock::time_point m_ready;
    LoopbackListener m_listener; // last: its thread ends before the rest goes
};

TEST_F(AsfSourceOutcomes, AnEmptyAnswerIsNoneYetAndTheServerIsAskedAgainWithinTheBudget)
{
    const StartingServer starting(ReadWholeFile(clip), 500ms);
    ASSERT_EQ(ReadAll(starting.Address()).videoPackets, 25);

    const StartingServer empty(ReadWholeFile(clip), 1h);
    const auto before = std::chrono::steady_clock::now();
    const Opened opened = ConnectBounded(empty.Address(), kShort);
    EXPECT_GE(std::chrono::steady_clock::now() - before, kShort.connect);
    EXPECT_EQ(opened.hr, E_PENDING);
    EXPECT_EQ(opened.reason, "Cannot open " + empty.Address() +
                                 ": the server sent only empty answers for 0.5 seconds.");
}

// One budget for the whole open, however many protocols the address form tries (http:// and
// mms:// try two).
TEST(AsfSourceNetworkOutcomes, ASilentServerUsesOneBudgetForEveryProtocolTried)
{
    ScriptedHttpServer server({"", 0, ScriptedHttpServer::After::Hold});
    ASSERT_GT(server.Port(), 0);
    for (const std::string scheme : {"http", "mms", "mmsh", "mmst"}) {
        SCOPED_TRACE(scheme);
        const auto start = std::chrono::steady_clock::now();
        const Opened opened = ConnectBounded(server.Address(scheme), {800ms, 800ms});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(opened.hr, VFW_E_TIMEOUT);
        EXPECT_EQ(opened.reason, "Cannot open " + server.Address(scheme) +
                                     ": the server did not answer within 0.8 seconds.");
        EXPECT_GE(took, 750ms);
        EXPECT_LT(took, 1500ms) << "more than one budget";
    }
}

// The real budget, once: 10 seconds for http://, which tries two protocols.
TEST(AsfSourceNetworkOutcomes, ASilentServerEndsTheOpenWithinTenSeconds)
{
    ScriptedHttpServer server({"", 0, ScriptedHttpServer::After::Hold});
    ASSERT_GT(server.Port(), 0);
    const auto start = std::chrono::steady_clock::now();
    const Opened opened = ConnectBounded(server.Address("http"), AsfSource::kDefaultTimeouts, 20s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(opened.hr, VFW_E_TIMEOUT);
    EXPECT_EQ(opened.reason, "Cannot open " + server.Address("http") +
                                 ": the server did not answer within 10 seconds.");
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 11500ms);
}

TEST(AsfSourceNetworkOutcomes, AServerThatAnswersNonsenseIsNoAsfStream)
{
    std::string garbage(20000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919) >> 3);
    ScriptedHttpServer server({ScriptedHttpServer::Response(garbage, "video/x-ms-asf"),
                               std::string::npos, ScriptedHttpServer::After::Close});
    ASSERT_GT(server.Port(), 0);
    const Opened opened = ConnectBounded(server.Address("http"), {3s, 3s});
    EXPECT_EQ(opened.hr, VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(opened.reason, server.Address("http") + " is not a Windows Media (ASF) stream.");
}

// A server that sends the address on to a scheme that is not opened, or on and on: the reason
// says so, for each protocol that follows redirects.
TEST(AsfSourceNetworkOutcomes, RedirectsSayWhereTheyWentOrThatTheyWentOnAndOn)
{
    const std::string opened =
        ", and only local files and http://, mms://, mmsh:// and mmst:// addresses are opened.";
    const struct {
        std::string location;
        HRESULT hr;
        std::string says;
    } cases[] = {
        {"file:///etc/passwd", E_ACCESSDENIED,
         ": the server sent it on to a file: address" + opened},
        {"concat:/a.asf|/b.asf", E_ACCESSDENIED,
         ": the server sent it on to a concat: address" + opened},
        {"pipe:0", E_ACCESSDENIED, ": the server sent it on to a pipe: address" + opened},
        {"https://127.0.0.1:1/clip.asf", E_ACCESSDENIED,
         ": the server sent it on to a https: address" + opened},
        {"/again.asf", E_FAIL, ": too many redirects (the server sent it on and on)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        ScriptedHttpServer server(
            {"HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\n\r\n",
             std::string::npos, ScriptedHttpServer::After::Close});
        ASSERT_GT(server.Port(), 0);
        for (const char* scheme : {"http", "mmsh"}) {
            const Opened result = ConnectBounded(server.Address(scheme), {3s, 3s});
            EXPECT_EQ(result.hr, c.hr) << scheme;
            EXPECT_EQ(result.reason, "Cannot open " + server.Address(scheme) + c.says);
        }
    }
}

struct Read {
    HRESULT opened;
    ReadResult result;
    std::string reason;
    std::chrono::steady_clock::time_point ended;
};

Read ReadBounded(const std::string& address, const AsfSource::Timeouts& timeouts)
{
    auto reading = std::async(std::launch::async, [address, timeouts] {
        AsfSource source(timeouts);
        Read read{source.Connect(address), {}, {}, {}};
        if (SUCCEEDED(read.opened))
            read.result = ReadAll(source);
        read.reason = FAILED(read.opened) ? TakeErrorReason() : read.result.reason;
        read.ended = std::chrono::steady_clock::now();
        return read;
    });
    if (reading.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << address << " did not end";
        std::abort();
    }
    return reading.get();
}

// A download that gives fewer bytes than the file has, however it stops, is cut short; the
// packets before the cut still come out.
TEST_F(AsfSourceOutcomes, ADownloadThatStopsEarlyIsCutShort)
{
    const std::string whole = ReadWholeFile(clip);
    for (const auto after : {ScriptedHttpServer::After::Close, ScriptedHttpServer::After::Reset}) {
        for (const bool length : {true, false}) {
            SCOPED_TRACE(
                std::string(after == ScriptedHttpServer::After::Close ? "close" : "reset") +
                (length ? ", with length" : ", without length"));
            const std::string response =
                ScriptedHttpServer::Response(whole, "video/x-ms-asf", length);
            ScriptedHttpServer server({response, response.size() - whole.size() / 2, after});
            ASSERT_GT(server.Port(), 0);
            const Read read = ReadBounded(server.Address("http"), {3s, 3s});
            ASSERT_EQ(read.opened, S_OK) << read.reason;
            EXPECT_EQ(read.result.end, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
            EXPECT_GT(read.result.videoPackets, 0);
            EXPECT_LT(read.result.videoPackets, 25);
            EXPECT_NE(read.reason.find("The stream was cut short ("), std::string::npos)
                << read.reason;
            EXPECT_NE(read.reason.find(" packets): " + server.Address("http") + " ends after "),
                      std::string::npos)
                << read.reason;
        }
    }
    // The whole file, length given or not, is a normal end.
    for (const bool length : {true, false}) {
        ScriptedHttpServer server({ScriptedHttpServer::Response(whole, "video/x-ms-asf", length)});
        const Read read = ReadBounded(server.Address("http"), {3s, 3s});
        EXPECT_EQ(read.result.end, S_FALSE) << read.reason;
        EXPECT_EQ(read.result.videoPackets, 25);
    }
}

// Bytes that keep coming, a few at a time, are no stream: without a whole packet within the
// time-out the read gives up, however many bytes trickled in meanwhile.
TEST_F(AsfSourceOutcomes, ATrickleOfBytesStallsAfterTheLastWholePacket)
{
    const std::string whole = ReadWholeFile(clip);
    const std::string response = ScriptedHttpServer::Response(whole, "video/x-ms-asf");
    ScriptedHttpServer server(
        {response, response.size() - whole.size() / 2, ScriptedHttpServer::After::Trickle, 100ms});
    ASSERT_GT(server.Port(), 0);
    const Read read = ReadBounded(server.Address("http"), {3s, 1500ms});
    ASSERT_EQ(read.opened, S_OK) << read.reason;
    EXPECT_EQ(read.result.end, VFW_E_TIMEOUT);
    EXPECT_GT(read.result.videoPackets, 0);
    EXPECT_EQ(read.reason, "The server stopped sending after " +
                               std::to_string(read.result.videoPackets) +
                               " video packets: nothing came from " + server.Address("http") +
                               " for 1.5 seconds.");
    // The time-out counts from the last whole packet, which came with the first part or a few
    // trickled bytes later (a packet is far more than 15 bytes).
    const auto afterFirstPart = read.ended - server.FirstPartSent();
    EXPECT_GE(afterFirstPart, 1400ms);
    EXPECT_LT(afterFirstPart, 4500ms);
}

} // namespace
