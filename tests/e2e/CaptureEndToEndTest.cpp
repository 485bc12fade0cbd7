// Captures in the real program on a private Xvfb, driven by xdotool as a user would: a file's
// path typed and Enter pressed, the outcome read from the message box (Ctrl+C copies it, as on
// the original platform), the frames found on disk; "Use Current Buffer" chosen with the mouse;
// an empty address, a missing file, a refused connection and a cut file (each box says why under
// "Show Details..."), and a live stream from a real MMS-over-HTTP server played to its end.

#include "tests/e2e/CaptureSession.h"

#include "res/Resource.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Loopback.h"
#include "tests/support/MmshServer.h"
#include "tests/support/Files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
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

// What a user reads under "Show Details..." when nothing listens at the address, and when the
// file ends before the packets its header promises; the frames before the cut stay.
TEST_F(CaptureEndToEnd, TheDetailsSayWhyAConnectionOrACutFileFailed)
{
    const std::string whole = m_dir.File("whole.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(whole, ClipShape{"wmv2", 176, 144, 25, 25, true}, &error)) << error;
    const std::string bytes = ReadWholeFile(whole);
    const std::string cut = m_dir.File("cut.asf");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::filesystem::create_directory(m_dir.File("frames"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    TypeInto(IDC_EDIT_SAVETO, m_dir.File("frames/frame%d.bmp"));

    const std::string port = std::to_string(FreeLoopbackPort());
    TypeInto(IDC_EDIT_URL, "mms://127.0.0.1:" + port + "/live");
    Key(m_dialog, "Return");
    Outcome refused = ReadOutcome(30s, true);
    EXPECT_EQ(refused.text, "Image capture failed");
    EXPECT_NE(refused.details.find("connection refused by 127.0.0.1:" + port), std::string::npos)
        << refused.details;

    TypeInto(IDC_EDIT_URL, cut);
    Key(m_dialog, "Return");
    Outcome shortened = ReadOutcome(30s, true);
    EXPECT_EQ(shortened.text, "Image capture failed");
    EXPECT_NE(shortened.details.find("The stream was cut short ("), std::string::npos)
        << shortened.details;
    EXPECT_NE(shortened.details.find(cut), std::string::npos) << shortened.details;
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("frames/frame1.bmp")));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("frames/frame25.bmp")));
    Key(m_dialog, "Escape");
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
