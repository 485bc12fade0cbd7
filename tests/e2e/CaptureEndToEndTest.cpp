// Captures in the real program on a private Xvfb, driven by xdotool as a user would: a file's
// path typed and Enter pressed, the outcome read from the message box (Ctrl+C copies it, as on
// the original platform), the frames found on disk; "Use Current Buffer" chosen with the mouse;
// an empty address, one that cannot be opened, and a live stream from a real MMS-over-HTTP
// server.

#include "tests/e2e/X11Session.h"

#include "platform/win32/Bitmap.h"
#include "res/Resource.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/MmshServer.h"
#include "tests/support/TempDir.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::string caption;
    std::string text;
};

class CaptureEndToEnd : public XvfbTest {
protected:
    void StartProgram()
    {
        ASSERT_TRUE(m_program.Start({TARNWICK_BINARY}, -1, m_dir.Path()));
        std::vector<std::string> dialog = WaitForWindows("Tarnwick", 1);
        ASSERT_EQ(dialog.size(), 1u) << "the capture dialog did not appear";
        m_dialog = dialog[0];
    }

    QPoint Center(int nControlID) const
    {
        return TemplateControlRect(IDD_CAPTURE_DIALOG, nControlID).center();
    }

    // Clicks into a field and replaces its text as a user would: select all, then type.
    void TypeInto(int nControlID, const std::string& text)
    {
        ClickAt(m_dialog, Center(nControlID));
        Key(m_dialog, "ctrl+a BackSpace");
        if (!text.empty())
            Type(m_dialog, text);
    }

    // Waits for the outcome box of a capture, copies it with Ctrl+C, and closes it with Enter.
    Outcome ReadOutcome(std::chrono::milliseconds limit = 30s)
    {
        std::vector<std::string> windows = WaitForWindows("Tarnwick", 2, "--name", limit);
        if (windows.size() != 2u) {
            ADD_FAILURE() << "no message box came";
            return {};
        }
        std::string box = windows[0] == m_dialog ? windows[1] : windows[0];
        Key(box, "ctrl+c");
        std::istringstream copied(Shell("xclip -o -selection clipboard"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(copied, line);)
            lines.push_back(line);
        Key(box, "Return");
        EXPECT_EQ(WaitForWindows("Tarnwick", 1).size(), 1u) << "the message box stayed";
        if (lines.size() < 6) {
            ADD_FAILURE() << "the box copied " << lines.size() << " lines";
            return {};
        }
        return Outcome{lines[1], lines[3]};
    }

    TempDir m_dir;
    Child m_program;
    std::string m_dialog;
};

std::vector<BYTE> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BITMAPINFOHEADER InfoHeader(const std::string& path)
{
    std::vector<BYTE> bytes = Bytes(path);
    BITMAPINFOHEADER header{};
    if (bytes.size() >= 54)
        std::memcpy(&header, bytes.data() + 14, sizeof(header));
    return header;
}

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
    EXPECT_EQ(ReadOutcome().text, "Image capture failed");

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
