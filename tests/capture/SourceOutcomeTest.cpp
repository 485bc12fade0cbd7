// Whole captures from every kind of source the user may name, through the real dialog, graph and
// writers: the boxes shown, what their "Show Details..." says, the frame files kept, and that
// every capture ends in bounded time. Reasons that arise on the streaming thread reach the boxes
// through the graph, which carries them to the thread that waits.

#include "tests/capture/CaptureTestSupport.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Loopback.h"
#include "tests/support/MmshServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"

#include "platform/directshow/ffmpeg/AsfSource.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

void PrintTo(const PresentedBox& box, std::ostream* os)
{
    *os << "{\"" << box.text << "\", details \"" << box.details << "\"}";
}

bool operator==(const PresentedBox& a, const PresentedBox& b)
{
    return a.text == b.text && a.details == b.details;
}

namespace {

using namespace std::chrono_literals;

const char kFailed[] = "Image capture failed";
const char kSaved[] = "Image saved successfully";

class SourceOutcome : public testing::Test {
protected:
    void SetUp() override
    {
        // Short enough for a quick suite, long enough for a loaded machine's loopback.
        AsfSource::SetDefaultTimeoutsForTesting({3s, 1500ms});
        std::filesystem::create_directory(frames);
    }
    void TearDown() override
    {
        AsfSource::SetDefaultTimeoutsForTesting(AsfSource::kDefaultTimeouts);
    }

    void MakeClip(const std::string& path, int frameCount)
    {
        std::string error;
        ASSERT_TRUE(MakeAsfFile(path, SmallClip(frameCount, true), &error)) << error;
    }

    std::vector<PresentedBox> Capture(const std::string& address)
    {
        CTarnwickDlg dlg;
        return RunCapturePresented(dlg, address, pattern.c_str(), true);
    }

    size_t FramesKept() const { return FolderEntries(frames).size(); }

public:
    TempDir dir;
    const std::string frames = dir.File("frames");
    const std::string pattern = dir.File("frames/f%03d.bmp");
    // A server that a case of the table starts, for the length of the test.
    std::unique_ptr<ScriptedHttpServer> scripted;
};

struct LoadCase {
    const char* name;
    // Makes the source in the folder and gives its address.
    std::function<std::string(SourceOutcome&, const TempDir&)> make;
    // The details of the one "Image capture failed" box, the address standing for "@".
    std::string details;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// The bytes of a small clip with sound whose audio stream's type GUID has one byte changed: a
// header this source reads, which the demuxer refuses with its plain -1.
std::string ClipWithAudioTypeChanged(const TempDir& d)
{
    const std::string path = d.File("clip.asf");
    std::string error;
    EXPECT_TRUE(MakeAsfFile(path, SmallClip(10, true), &error)) << error;
    std::string bytes = ReadWholeFile(path);
    const char kAudioMedia[] = "\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
    const size_t at = bytes.find(std::string(kAudioMedia, 16));
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        bytes[at + 3] = static_cast<char>(bytes[at + 3] ^ 1);
    return bytes;
}

// The bytes of a small clip with sound whose video stream is numbered 5 in the header, while its
// packets keep number 1: the stream plays to its end with sound and not one video packet.
std::string ClipWithVideoRenumbered(const TempDir& d)
{
    const std::string path = d.File("clip.asf");
    std::string error;
    EXPECT_TRUE(MakeAsfFile(path, SmallClip(10, true), &error)) << error;
    std::string bytes = ReadWholeFile(path);
    const char kStreamProperties[] = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11"
                                     "\x8E\xE6\x00\xC0\x0C\x20\x53\x65";
    const char kVideoMedia[] = "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
    const size_t at = bytes.find(std::string(kStreamProperties, 16));
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return bytes;
    EXPECT_EQ(bytes.compare(at + 24, 16, kVideoMedia, 16), 0);
    // The stream's number: the low seven bits of its flags.
    bytes[at + 72] = static_cast<char>((bytes[at + 72] & 0x80) | 5);
    return bytes;
}

class SourceThatDoesNotLoad : public SourceOutcome, public testing::WithParamInterface<LoadCase> {};

TEST_P(SourceThatDoesNotLoad, FailsWithItsReasonAndWritesNothing)
{
    const std::string address = GetParam().make(*this, dir);
    std::string details = GetParam().details;
    details.replace(details.find('@'), 1, address);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Capture(address), (std::vector<PresentedBox>{{kFailed, details}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(FramesKept(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SourceThatDoesNotLoad,
    testing::Values(
        LoadCase{"MissingFile",
                 [](SourceOutcome&, const TempDir& d) { return d.File("missing.asf"); },
                 "Cannot open @: no such file or folder."},
        LoadCase{"Folder", [](SourceOutcome&, const TempDir& d) { return d.Path(); },
                 "Cannot open @: it is a folder, not a file."},
        // With no writer a FIFO would block its reader for good.
        LoadCase{"Fifo",
                 [](SourceOutcome&, const TempDir& d) {
                     mkfifo(d.File("fifo").c_str(), 0644);
                     return d.File("fifo");
                 },
                 "Cannot open @: it is a FIFO (named pipe), not a file."},
        LoadCase{"TextFile",
                 [](SourceOutcome&, const TempDir& d) {
                     std::ofstream(d.File("notes.asf")) << "Not a stream at all.\n";
                     return d.File("notes.asf");
                 },
                 "@ is not a Windows Media (ASF) stream."},
        LoadCase{"Mp4File",
                 [](SourceOutcome&, const TempDir& d) {
                     std::string error;
                     EXPECT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25",
                                            "-frames:v", "5", d.File("clip.mp4")},
                                           &error))
                         << error;
                     return d.File("clip.mp4");
                 },
                 "@ is not a Windows Media (ASF) stream."},
        LoadCase{"SilentServer",
                 [](SourceOutcome& f, const TempDir&) {
                     f.scripted = std::make_unique<ScriptedHttpServer>(
                         ScriptedHttpServer::Script{"", 0, ScriptedHttpServer::After::Hold});
                     return f.scripted->Address("http");
                 },
                 "Cannot open @: the server did not answer within 3 seconds."},
        LoadCase{"ServerAnsweringGarbage",
                 [](SourceOutcome& f, const TempDir&) {
                     f.scripted = std::make_unique<ScriptedHttpServer>(ScriptedHttpServer::Script{
                         ScriptedHttpServer::Response(std::string(5000, 'x'), "video/x-ms-asf")});
                     return f.scripted->Address("http");
                 },
                 "@ is not a Windows Media (ASF) stream."},
        // The demuxer's plain -1 is a malformed stream, not a permission.
        LoadCase{"AudioTypeChanged",
                 [](SourceOutcome&, const TempDir& d) {
                     std::ofstream(d.File("changed.asf"), std::ios::binary)
                         << ClipWithAudioTypeChanged(d);
                     return d.File("changed.asf");
                 },
                 "Cannot open @: it is not a valid Windows Media stream."},
        // It plays, and ends, with its sound alone.
        LoadCase{"NoVideoPacket",
                 [](SourceOutcome&, const TempDir& d) {
                     std::ofstream(d.File("renumbered.asf"), std::ios::binary)
                         << ClipWithVideoRenumbered(d);
                     return d.File("renumbered.asf");
                 },
                 "Nothing can be captured from @: the stream ended after 9 packets, none of "
                 "them video."},
        LoadCase{"AudioTypeChangedOverHttp",
                 [](SourceOutcome& f, const TempDir& d) {
                     f.scripted = std::make_unique<ScriptedHttpServer>(
                         ScriptedHttpServer::Script{ScriptedHttpServer::Response(
                             ClipWithAudioTypeChanged(d), "video/x-ms-asf")});
                     return f.scripted->Address("http");
                 },
                 "Cannot open @: as MMS over HTTP: it is not a Windows Media (ASF) stream; as a "
                 "plain download: it is not a valid Windows Media stream."}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// The refused port's reason names the port, which the table cannot know in advance.
TEST_F(SourceOutcome, ARefusedPortIsNamedInTheDetails)
{
    const std::string port = std::to_string(FreeLoopbackPort());
    const std::string address = "mms://127.0.0.1:" + port + "/live";
    EXPECT_EQ(Capture(address),
              (std::vector<PresentedBox>{
                  {kFailed,
                   "Cannot open " + address + ": connection refused by 127.0.0.1:" + port + "."}}));
}

// A server that sends the address on to a port that refuses: the reason names the port it was
// sent to, not the server that answered.
TEST_F(SourceOutcome, ARedirectToARefusingPortNamesWhereItWasSent)
{
    const std::string port = std::to_string(FreeLoopbackPort());
    const std::string target = "http://127.0.0.1:" + port + "/moved.asf";
    scripted = std::make_unique<ScriptedHttpServer>(ScriptedHttpServer::Script{
        "HTTP/1.0 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"});
    const std::string address = scripted->Address("http");
    EXPECT_EQ(Capture(address),
              (std::vector<PresentedBox>{
                  {kFailed, "Cannot open " + address + ": the server sent it on to " + target +
                                ", and 127.0.0.1:" + port + " refused the connection."}}));
}

// A video the decoder cannot start on: a header that gives its pictures a size no picture has,
// or codec data the codec refuses (WMV8's under the FourCC of WMV9, whose decoder reads it as a
// sequence header it does not take). Each said only what the render's text means.
TEST_F(SourceOutcome, AVideoTheDecoderCannotStartOnSaysWhyAtTheRender)
{
    const std::string clip = dir.File("clip.asf");
    MakeClip(clip, 10);
    const std::string bytes = ReadWholeFile(clip);
    // The video's BITMAPINFOHEADER: its FourCC lies 16 bytes into it.
    const size_t info = bytes.find("WMV2") - 16;
    ASSERT_LT(info, bytes.size());
    const auto with = [&bytes](size_t at, const std::string& field) {
        std::string changed = bytes;
        changed.replace(at, field.size(), field);
        return changed;
    };
    const auto le = [](uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); };
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"WMV8's codec data as WMV9's", with(info + 16, "WMV3"),
         "The WMV3 decoder could not start on the stream's video."},
        {"a width of 13172912", with(info + 4, le(13172912)),
         "The video's pictures are 13172912 x 120 pixels, more than the 16384 a side that are "
         "decoded."},
        {"a negative width", with(info + 4, le(0x80000050u)),
         "The video's header gives its pictures a size of -2147483568 x 120 pixels, which no "
         "picture has."},
        {"a height of 0", with(info + 8, le(0)),
         "The video's header gives its pictures a size of 160 x 0 pixels, which no picture has."},
    };
    const std::string forged = dir.File("forged.asf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(forged, c.bytes);
        EXPECT_EQ(Capture(forged),
                  (std::vector<PresentedBox>{
                      {"Could not render grabber output pin\r\n",
                       "the stream has no video that can be decoded to pictures\n" + c.reason},
                      {kFailed, c.reason}}));
    }
    EXPECT_EQ(FramesKept(), 0u);
}

TEST_F(SourceOutcome, AStreamWithoutVideoSaysSoAtTheRender)
{
    std::string error;
    const std::string sound = dir.File("sound.asf");
    ASSERT_TRUE(MakeSoundOnlyAsfFile(sound, &error)) << error;
    // The render's box says what its text means and leaves the reason to the outcome's box.
    const std::string reason = "There is no video stream in " + sound + ".";
    EXPECT_EQ(Capture(sound),
              (std::vector<PresentedBox>{
                  {"Could not render grabber output pin\r\n",
                   "the stream has no video that can be decoded to pictures\n" + reason},
                  {kFailed, reason}}));
    EXPECT_EQ(FramesKept(), 0u);
}

// Cut anywhere after its header, a file gives the frames before the cut, which stay, and the
// capture fails; the whole file succeeds.
TEST_F(SourceOutcome, AFileCutShortFailsAndKeepsItsFrames)
{
    const std::string whole = dir.File("whole.asf");
    ASSERT_NO_FATAL_FAILURE(MakeClip(whole, 25));
    const std::string bytes = ReadWholeFile(whole);
    size_t previous = 0;
    for (const double fraction : {0.3, 0.6, 0.9}) {
        SCOPED_TRACE(fraction);
        std::filesystem::remove_all(frames);
        std::filesystem::create_directory(frames);
        const std::string cut = dir.File("cut.asf");
        std::ofstream(cut, std::ios::binary | std::ios::trunc)
            << bytes.substr(0, static_cast<size_t>(bytes.size() * fraction));
        const std::vector<PresentedBox> boxes = Capture(cut);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kFailed);
        EXPECT_NE(boxes[0].details.find("The stream was cut short ("), std::string::npos)
            << boxes[0].details;
        EXPECT_NE(boxes[0].details.find(" packets): " + cut + " ends after "), std::string::npos)
            << boxes[0].details;
        // After as many frames as the files it kept, whatever the packets read ahead of them.
        const std::string kept =
            std::to_string(FramesKept()) + (FramesKept() == 1 ? " frame" : " frames");
        const std::string& details = boxes[0].details;
        EXPECT_TRUE(details.find(" ends after " + kept + ".") != std::string::npos ||
                    details.find(" ends after " + kept + " (") != std::string::npos)
            << details;
        EXPECT_GT(FramesKept(), previous);
        EXPECT_LT(FramesKept(), 25u);
        previous = FramesKept();
    }
    std::filesystem::remove_all(frames);
    std::filesystem::create_directory(frames);
    const std::vector<PresentedBox> boxes = Capture(whole);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kSaved);
    EXPECT_EQ(FramesKept(), 25u);
}

// A byte at a time after the first part: the capture ends with the stall time-out after the last
// whole packet, keeping the frames before it.
TEST_F(SourceOutcome, ADownloadThatTricklesEndsWithinTheTimeOutAndFails)
{
    const std::string clip = dir.File("clip.asf");
    ASSERT_NO_FATAL_FAILURE(MakeClip(clip, 25));
    const std::string body = ReadWholeFile(clip);
    const std::string response = ScriptedHttpServer::Response(body, "video/x-ms-asf");
    ScriptedHttpServer server(
        {response, response.size() - body.size() / 2, ScriptedHttpServer::After::Trickle, 200ms});
    ASSERT_GT(server.Port(), 0);
    const std::vector<PresentedBox> boxes = Capture(server.Address("http"));
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kFailed);
    // The count is of the pictures the capture got, the files it wrote, not of packets read.
    EXPECT_EQ(boxes[0].details.rfind("The server stopped sending after " +
                                         std::to_string(FramesKept()) + " frames",
                                     0),
              0u)
        << boxes[0].details;
    EXPECT_NE(boxes[0].details.find(": nothing came from " + server.Address("http") +
                                    " for 1.5 seconds."),
              std::string::npos)
        << boxes[0].details;
    EXPECT_GT(FramesKept(), 0u);
    EXPECT_LT(FramesKept(), 25u);
    // The time-out, the pause-free teardown, and a packet's worth of trickled bytes at most.
    EXPECT_LT(ended - server.FirstPartSent(), 6s);
}

class LiveSourceOutcome : public SourceOutcome {
protected:
    void SetUp() override
    {
        if (!MmshServer::Available())
            GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
        SourceOutcome::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakeClip(clip, 100));
        std::string error;
        server = MmshServer::Start(clip, dir.File("vlc.log"), &error);
        ASSERT_NE(server, nullptr) << error;
    }

    // Does something to the server once a few frame files are there, from a thread of its own
    // (the capture holds the test's thread).
    void OnceFramesArrive(size_t count, std::function<void()> action)
    {
        watcher = std::thread([this, count, action = std::move(action)] {
            const auto give_up = std::chrono::steady_clock::now() + 30s;
            while (FramesKept() < count && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(20ms);
            action();
        });
    }
    void TearDown() override
    {
        if (watcher.joinable())
            watcher.join();
        SourceOutcome::TearDown();
    }

    const std::string clip = dir.File("live.asf");
    std::unique_ptr<MmshServer> server;
    std::thread watcher;
};

// VLC ends its broadcast by closing the connection after a whole packet: the stream's end.
TEST_F(LiveSourceOutcome, ABroadcastPlayedToItsEndSucceeds)
{
    const std::vector<PresentedBox> boxes = Capture(server->Address("http"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kSaved);
    // VLC starts with the header late and the decoder waits for a key picture: some of the first
    // frames are not taken.
    EXPECT_GT(FramesKept(), 20u);
}

TEST_F(LiveSourceOutcome, AFrozenServerFailsTheCaptureAndTheFramesStay)
{
    OnceFramesArrive(5, [this] { server->Process().Signal(SIGSTOP); });
    const std::vector<PresentedBox> boxes = Capture(server->Address("http"));
    server->Process().Signal(SIGCONT);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kFailed);
    EXPECT_NE(boxes[0].details.find("The server stopped sending after "), std::string::npos)
        << boxes[0].details;
    EXPECT_GE(FramesKept(), 5u);
    EXPECT_LT(FramesKept(), 100u);
}

// The killed server's system closes the connection where VLC was: between two chunks, which
// reads as its normal end (success), or inside one (failure). Either way the capture ends at
// once with the frames so far.
TEST_F(LiveSourceOutcome, AKilledServerEndsTheCaptureEitherWayAndTheFramesStay)
{
    OnceFramesArrive(5, [this] { server->Process().Signal(SIGKILL); });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<PresentedBox> boxes = Capture(server->Address("http"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text == kSaved || boxes[0].text == kFailed) << boxes[0].text;
    EXPECT_GE(FramesKept(), 5u);
    EXPECT_LT(FramesKept(), 100u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

// A folder that takes no frame file at all ends the capture at its first frame, with one line on
// standard output and a reason naming the folder; a name that alone cannot be a file fails frame
// by frame while the capture goes on.
struct FolderCase {
    const char* name;
    // Prepares the folder under root; the pattern, and the folder as the reason names it (empty:
    // the capture goes on).
    std::function<bool(const std::string& root, std::string* pattern, std::string* folder)> make;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FrameFolder : public SourceOutcome, public testing::WithParamInterface<FolderCase> {
protected:
    void TearDown() override
    {
        ::umount2(dir.File("ro").c_str(), MNT_DETACH);
        SourceOutcome::TearDown();
    }
};

TEST_P(FrameFolder, ThatTakesNoFilesEndsTheCaptureAtItsFirstFrame)
{
    constexpr int kFrames = 150;
    const std::string clip = dir.File("clip.asf");
    ASSERT_NO_FATAL_FAILURE(MakeClip(clip, kFrames));
    std::string pattern;
    std::string folder;
    if (!GetParam().make(dir.Path(), &pattern, &folder))
        GTEST_SKIP() << "mounting a read-only tmpfs needs root";

    CTarnwickDlg dlg;
    testing::internal::CaptureStdout();
    const std::vector<PresentedBox> boxes = RunCapturePresented(dlg, clip, pattern.c_str(), true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kFailed);
    const RunOutcome& outcome = dlg.m_session.Outcome();
    EXPECT_EQ(outcome.files.written, 0);
    if (folder.empty()) {
        EXPECT_EQ(outcome.files.failed, kFrames) << "each frame failed alone";
        EXPECT_EQ(boxes[0].details.find("No frame file can be written"), std::string::npos)
            << boxes[0].details;
        return;
    }
    EXPECT_EQ(out, "INVALID_HANDLE_VALUE\r\n");
    EXPECT_EQ(outcome.files.failed, 1);
    EXPECT_EQ(boxes[0].details.rfind("No frame file can be written: " + folder, 0), 0u)
        << boxes[0].details;
    EXPECT_NE(boxes[0].details.find("1 of 1 frame file could not be written"), std::string::npos)
        << boxes[0].details;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameFolder,
    testing::Values(
        FolderCase{"Missing",
                   [](const std::string& root, std::string* pattern, std::string* folder) {
                       *pattern = root + "/shots/f%03d.bmp";
                       *folder = "the folder " + root + "/shots does not exist";
                       return true;
                   }},
        FolderCase{"NotAFolder",
                   [](const std::string& root, std::string* pattern, std::string* folder) {
                       std::ofstream(root + "/plain") << "a file";
                       *pattern = root + "/plain/f%03d.bmp";
                       *folder = root + "/plain is not a folder";
                       return true;
                   }},
        FolderCase{"ReadOnlyFileSystem",
                   [](const std::string& root, std::string* pattern, std::string* folder) {
                       const std::string ro = root + "/ro";
                       std::filesystem::create_directory(ro);
                       if (::mount("tarnwick-test", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
                           return false;
                       *pattern = ro + "/f%03d.bmp";
                       *folder =
                           "the folder " + ro + " refuses new files (the file system is read-only)";
                       return true;
                   }},
        FolderCase{"NameThatIsAFolder",
                   [](const std::string& root, std::string* pattern, std::string* folder) {
                       std::filesystem::create_directory(root + "/frames/shot");
                       *pattern = root + "/frames/shot";
                       folder->clear();
                       return true;
                   }}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

} // namespace
