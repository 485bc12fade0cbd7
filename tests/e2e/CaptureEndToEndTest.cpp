// Captures in the real program on a private Xvfb, driven by xdotool as a user would: a file's
// path typed and Enter pressed, the outcome read from the message box (Ctrl+C copies it, as on
// the original platform), the frames found on disk; "Use Current Buffer" chosen with the mouse;
// an empty address, a missing file (its box says why under "Show Details..."), and a live
// stream from a real MMS-over-HTTP server played to its end.

#include "tests/e2e/CaptureSession.h"

#include "res/Resource.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/MmshServer.h"

#include <filesystem>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

using CaptureEndToEnd = CaptureSession;

TEST_F(CaptureEndToEnd, TheUserCapturesFromAFileInBothModes)
{
    const std::string stream = m_dir.File("clip.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(stream, ClipShape{"wmv2", 176, 144, 8, 25, true}, &error)) << error;
    std::filesystem::create_directory(m_dir.File("frames"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());

    // From "Capture Pic", Tab reaches the address field after "Close".
    Key(m_dialog, "Tab Tab");
    Type(m_dialog, stream);
    Key(m_dialog, "Tab ctrl+a");
    Type(m_dialog, m_dir.File("frames/frame%d.bmp"));
    Key(m_dialog, "Return");
    Outcome saved = ReadOutcome();
    EXPECT_EQ(saved.caption, "Tarnwick");
    EXPECT_EQ(saved.text, "Image saved successfully");
    std::vector<std::string> frames;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.File("frames")))
        frames.push_back(entry.path().filename().string());
    EXPECT_EQ(frames.size(), 8u);
    BITMAPINFOHEADER first = InfoHeader(m_dir.File("frames/frame1.bmp"));
    EXPECT_EQ(first.biWidth, 176);
    EXPECT_EQ(first.biHeight, 144);

    // Buffer mode, chosen with the mouse; a relative name lands in the program's folder.
    ClickAt(m_dialog, Center(IDC_RADIO_BUFFER));
    TypeInto(IDC_EDIT_SAVETO, "last.bmp");
    Key(m_dialog, "Return");
    EXPECT_EQ(ReadOutcome().text, "Image saved successfully");
    EXPECT_EQ(Bytes(m_dir.File("last.bmp")).size(), 54u + 176 * 3 * 144);
    EXPECT_EQ(InfoHeader(m_dir.File("last.bmp")).biSizeImage, 176u * 3 * 144);

    TypeInto(IDC_EDIT_URL, "");
    Key(m_dialog, "Return");
    EXPECT_EQ(ReadOutcome().text, "Please enter streaming URL");

    TypeInto(IDC_EDIT_URL, m_dir.File("no such clip.asf"));
    Key(m_dialog, "Return");
    Outcome missing = ReadOutcome(30s, true);
    EXPECT_EQ(missing.text, "Image capture failed");
    EXPECT_TRUE(missing.hasDetails) << "no \"Show Details...\" button";
    EXPECT_NE(missing.details.find(m_dir.File("no such clip.asf")), std::string::npos)
        << "the details do not name the file: " << missing.details;

    Key(m_dialog, "Escape");
    int status = -1;
    ASSERT_TRUE(m_program.WaitForExit(10s, &status)) << "Escape did not end the program";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CaptureEndToEnd, TheUserCapturesALiveStreamFromAWindowsMediaServer)
{
    if (!MmshServer::Available())
        GTEST_SKIP() << "VLC (cvlc, from vlc-bin) is not installed";
    const std::string clip = m_dir.File("live.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(clip, ClipShape{"wmv2", 320, 240, 100, 25, true}, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    TypeInto(IDC_EDIT_SAVETO, "live%d.bmp");

    std::unique_ptr<MmshServer> server = MmshServer::Start(clip, m_dir.File("vlc.log"), &error);
    ASSERT_NE(server, nullptr) << error;
    TypeInto(IDC_EDIT_URL, "http://127.0.0.1:" + std::to_string(server->Port()));
    Key(m_dialog, "Return");
    EXPECT_EQ(ReadOutcome(60s).text, "Image saved successfully");

    BITMAPINFOHEADER first = InfoHeader(m_dir.File("live1.bmp"));
    EXPECT_EQ(first.biWidth, 320);
    EXPECT_EQ(first.biHeight, 240);
    Key(m_dialog, "Escape");
}

} // namespace
