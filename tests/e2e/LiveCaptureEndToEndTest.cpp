// Captures of a long live stream (VLC serving MMS over HTTP) in the real program on a private
// Xvfb, stopped by the user as a user would: the caption's count rises while the stream plays,
// and meanwhile the dialog answers the window manager's ping and a screen reader's query; Escape
// ends a buffer-mode capture with the last picture received, whole; the Stop button ends a
// callback-mode capture keeping its frames, its outcome box (an alert) opens on the dialog as it
// was before the capture, and the next capture runs (a screenshot of the running capture is
// saved in the build folder); a capture into a missing folder ends at once, naming it; closing
// the window ends the program after the outcome box.

#include "tests/e2e/AccessibilityBus.h"
#include "tests/e2e/CaptureSession.h"

#include "res/Resource.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/MmshServer.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr size_t kFrameFileSize = 54 + kWidth * 3 * kHeight;

class LiveCaptureEndToEnd : public CaptureSession {
protected:
    void SetUp() override
    {
        if (!MmshServer::Available())
            GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
        ASSERT_NO_FATAL_FAILURE(CaptureSession::SetUp());
        std::string error;
        // Thirty seconds at 25 frames a second: far longer than any of these captures runs.
        ASSERT_TRUE(MakeAsfFile(m_clip, ClipShape{"wmv2", kWidth, kHeight, 750, 25, false}, &error))
            << error;
        std::filesystem::create_directory(m_dir.File("frames"));
    }

    // Serves the clip live and starts a capture of it into saveTo in the mode given, joining the
    // broadcast once it has played for joinAfter.
    void StartLiveCapture(bool buffer, const std::string& saveTo,
                          std::chrono::milliseconds joinAfter = 0ms)
    {
        std::string error;
        m_server = MmshServer::Start(m_clip, m_dir.File("vlc.log"), &error);
        ASSERT_NE(m_server, nullptr) << error;
        std::this_thread::sleep_for(joinAfter);
        if (buffer)
            ClickAt(m_dialog, Center(IDC_RADIO_BUFFER));
        TypeInto(IDC_EDIT_SAVETO, saveTo);
        TypeInto(IDC_EDIT_URL, "http://127.0.0.1:" + std::to_string(m_server->Port()));
        Key(m_dialog, "Return");
    }

    std::vector<std::string> Frames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("frames")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    void ExpectCaptionBackToTarnwick()
    {
        for (int i = 0; i < 100 && Caption() != "Tarnwick"; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(Caption(), "Tarnwick");
    }

    const std::string m_clip = m_dir.File("live.asf");
    std::unique_ptr<MmshServer> m_server;
};

TEST_F(LiveCaptureEndToEnd, EscapeEndsABufferCaptureWithTheLastPictureWhole)
{
    std::string missing;
    ASSERT_TRUE(AccessibilityBus::Available(&missing)) << missing << " is missing";
    AccessibilityBus bus;
    ASSERT_TRUE(bus.Start()) << "no D-Bus session";
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(StartLiveCapture(true, "last.bmp"));

    int first = WaitForFrames(1, 30s);
    ASSERT_GE(first, 1) << "the caption showed no count: " << Caption();
    int later = WaitForFrames(first + 10, 10s);
    EXPECT_GT(later, first) << "the count did not rise: " << Caption();

    // The window manager's ping is answered while the capture runs, so no desktop would offer to
    // kill the program; a screen reader's query is answered too, and sees the busy dialog.
    EXPECT_TRUE(AnswersPing(m_dialog, 2s)) << "the program did not answer the window manager";
    std::vector<AccessibleObject> tree = bus.WaitForTree("Tarnwick");
    EXPECT_EQ(AccessibilityBus::Find(tree, "push button", "Stop").size(), 1u);
    std::vector<AccessibleObject> radio =
        AccessibilityBus::Find(tree, "radio button", "Use Current Buffer");
    ASSERT_EQ(radio.size(), 1u) << "the query got no answer";
    EXPECT_FALSE(radio[0].Has("sensitive")) << "the radio button takes input during the capture";
    EXPECT_GT(WaitForFrames(later + 1, 5s), later) << "the count stopped rising";

    Key(m_dialog, "Escape");
    Outcome saved = ReadOutcome(8s);
    EXPECT_EQ(saved.text, "Image saved successfully");
    ExpectCaptionBackToTarnwick();

    std::vector<BYTE> file = Bytes(m_dir.File("last.bmp"));
    ASSERT_EQ(file.size(), kFrameFileSize);
    BITMAPINFOHEADER header = InfoHeader(m_dir.File("last.bmp"));
    EXPECT_EQ(header.biWidth, kWidth);
    EXPECT_EQ(header.biHeight, kHeight);
    std::vector<std::vector<BYTE>> reference;
    std::string error;
    ASSERT_TRUE(DecodeWithFfmpeg(m_clip, kWidth, kHeight, &reference, &error)) << error;
    std::vector<BYTE> picture(file.begin() + 54, file.end());
    double best = 0;
    for (const std::vector<BYTE>& frame : reference)
        best = std::max(best, Psnr(picture, frame, kWidth, kHeight));
    EXPECT_GE(best, 38.0) << "the last frame is not a whole picture of the stream";
    Key(m_dialog, "Escape");
}

TEST_F(LiveCaptureEndToEnd, TheStopButtonEndsACallbackCaptureKeepingItsFramesAndTheNextOneRuns)
{
    std::string missing;
    ASSERT_TRUE(AccessibilityBus::Available(&missing)) << missing << " is missing";
    AccessibilityBus bus;
    ASSERT_TRUE(bus.Start()) << "no D-Bus session";
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // Joined between two key pictures, most likely: the first frames are whole all the same.
    ASSERT_NO_FATAL_FAILURE(StartLiveCapture(false, m_dir.File("frames/f%04d.bmp"), 2300ms));
    // Well past the double-click time of the Enter that started it.
    ASSERT_GE(WaitForFrames(15, 30s), 15) << Caption();
    // What the user sees of a running capture, kept in the build folder.
    Shell("ffmpeg -loglevel error -y -f x11grab -video_size 1024x768 -i " + m_display +
          " -frames:v 1 " SCREENSHOT_DIR "/e2e-capture-running.png");

    // The outcome box opens on the dialog as it was before the capture, and is an alert.
    ClickAt(m_dialog, Center(IDC_CAPTURE_PIC));
    std::vector<AccessibleObject> tree;
    std::string captionWhileUp;
    Outcome stopped = ReadOutcome(8s, false, [&] {
        captionWhileUp = Caption();
        for (int i = 0; i < 50 && AccessibilityBus::Find(tree, "alert", "Tarnwick").empty(); ++i)
            tree = bus.Tree("Tarnwick");
    });
    EXPECT_EQ(stopped.text, "Image saved successfully");
    EXPECT_EQ(captionWhileUp, "Tarnwick");
    EXPECT_EQ(AccessibilityBus::Find(tree, "alert", "Tarnwick").size(), 1u);
    EXPECT_EQ(AccessibilityBus::Find(tree, "push button", "Capture Pic").size(), 1u);
    EXPECT_TRUE(AccessibilityBus::Find(tree, "push button", "Stop").empty());
    std::vector<std::string> frames = Frames();
    ASSERT_GE(frames.size(), 15u);
    for (size_t i = 0; i < frames.size(); ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "f%04zu.bmp", i + 1);
        EXPECT_EQ(frames[i], expected);
        EXPECT_EQ(Bytes(m_dir.File("frames/" + frames[i])).size(), kFrameFileSize) << frames[i];
    }
    std::vector<std::vector<BYTE>> reference;
    std::string decodeError;
    ASSERT_TRUE(DecodeWithFfmpeg(m_clip, kWidth, kHeight, &reference, &decodeError)) << decodeError;
    for (const std::string& name : frames) {
        std::vector<BYTE> file = Bytes(m_dir.File("frames/" + name));
        ASSERT_EQ(file.size(), kFrameFileSize) << name;
        std::vector<BYTE> picture(file.begin() + 54, file.end());
        double best = 0;
        for (const std::vector<BYTE>& frame : reference)
            best = std::max(best, Psnr(picture, frame, kWidth, kHeight));
        EXPECT_GE(best, 38.0) << name << " is not a whole picture of the stream";
    }

    // The next capture, from a file, runs to the stream's end.
    const std::string file = m_dir.File("short.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(file, ClipShape{"wmv2", kWidth, kHeight, 8, 25, false}, &error))
        << error;
    std::filesystem::create_directory(m_dir.File("again"));
    TypeInto(IDC_EDIT_SAVETO, m_dir.File("again/g%d.bmp"));
    TypeInto(IDC_EDIT_URL, file);
    Key(m_dialog, "Return");
    EXPECT_EQ(ReadOutcome().text, "Image saved successfully");
    size_t again = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(m_dir.File("again")))
        ++again;
    EXPECT_EQ(again, 8u);
    Key(m_dialog, "Escape");
}

// On a live stream a folder that takes no files would otherwise mean a capture that runs on and
// writes nothing: it ends at the first frame, and the details say which folder.
TEST_F(LiveCaptureEndToEnd, ACaptureIntoAMissingFolderEndsAtOnceNamingTheFolder)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(StartLiveCapture(false, m_dir.File("shots/f%04d.bmp")));
    Outcome failed = ReadOutcome(30s, true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the capture ran on";
    EXPECT_EQ(failed.text, "Image capture failed");
    EXPECT_NE(failed.details.find("the folder " + m_dir.File("shots") + " does not exist"),
              std::string::npos)
        << failed.details;
    ExpectCaptionBackToTarnwick();
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("shots")));
    Key(m_dialog, "Escape");
}

TEST_F(LiveCaptureEndToEnd, ClosingTheWindowDuringACaptureEndsTheProgramAfterTheBox)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(StartLiveCapture(false, m_dir.File("frames/f%04d.bmp")));
    ASSERT_GE(WaitForFrames(1, 30s), 1) << Caption();

    RequestClose(m_dialog);
    EXPECT_EQ(ReadOutcome(8s).text, "Image saved successfully");
    int status = -1;
    ASSERT_TRUE(m_program.WaitForExit(10s, &status)) << "the program went on after its box";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Frames().empty());
}

} // namespace
