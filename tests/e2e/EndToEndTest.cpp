// The real program on a real X server (Xvfb, no window manager), driven by xdotool as a user
// would: the window and its caption, size and icon, a message box, the About box from the system
// menu, the system menu by mouse, and Escape ending the process with no window left. A
// screenshot of the dialog is saved in the build folder.

#include "tests/e2e/X11Session.h"

#include "res/Resource.h"
#include "tests/support/Program.h"

#include <filesystem>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

class EndToEndTest : public XvfbTest {
protected:
    Child m_program;
};

TEST_F(EndToEndTest, TheUserOpensTheDialogTheAboutBoxAndEndsWithEscape)
{
    QSize expected = TemplateSize(IDD_CAPTURE_DIALOG);
    ASSERT_FALSE(expected.isEmpty());

    // Command-line text is ignored, options that Qt would take for itself too.
    ASSERT_TRUE(
        m_program.Start({TARNWICK_BINARY, "-platform", "nonexistent", "some", "ignored", "text"}));
    std::vector<std::string> dialog = WaitForWindows("Tarnwick", 1);
    ASSERT_EQ(dialog.size(), 1u) << "the capture dialog did not appear";
    const std::string id = dialog[0];

    EXPECT_EQ(Geometry(id), expected);
    std::string icon = Shell("xprop -id " + id + " _NET_WM_ICON");
    EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
    EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos);

    std::string shot = std::string(SCREENSHOT_DIR) + "/e2e-capture-dialog.png";
    std::filesystem::remove(shot);
    Shell("ffmpeg -loglevel error -y -f x11grab -video_size 1024x768 -i " + m_display +
          " -frames:v 1 " + shot);
    EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0u, 1000u);

    // Enter presses the focused "Capture Pic"; with no address its box comes, captioned with the
    // program's name, and Enter answers it.
    Key(id, "Return");
    std::vector<std::string> withBox = WaitForWindows("Tarnwick", 2);
    ASSERT_EQ(withBox.size(), 2u) << "no message box";
    std::string box = withBox[0] == id ? withBox[1] : withBox[0];
    Key(box, "Return");
    EXPECT_EQ(WaitForWindows("Tarnwick", 1).size(), 1u) << "the message box stayed";

    // The system menu by keyboard (a second window of the program's class), then its About item
    // by its access key.
    Key(id, "alt+space");
    ASSERT_EQ(WaitForWindows("Tarnwick", 2, "--class").size(), 2u) << "no system menu";
    Shell("xdotool key a");
    std::vector<std::string> about = WaitForWindows("About Tarnwick", 1);
    ASSERT_EQ(about.size(), 1u) << "the About box did not open";
    Key(about[0], "Escape");
    EXPECT_TRUE(WaitForWindows("About Tarnwick", 0).empty()) << "Escape left the About box";

    // The system menu by mouse: a right click on the dialog; Escape puts it away.
    Shell("xdotool mousemove --window " + id + " 6 6 click 3");
    EXPECT_EQ(WaitForWindows("Tarnwick", 2, "--class").size(), 2u) << "no system menu";
    Shell("xdotool key Escape");
    EXPECT_EQ(WaitForWindows("Tarnwick", 1, "--class").size(), 1u) << "the menu stayed";

    Key(id, "Escape");
    int status = -1;
    ASSERT_TRUE(m_program.WaitForExit(10s, &status)) << "Escape did not end the program";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(VisibleWindows("Tarnwick").empty());
    EXPECT_EQ(Shell("xwininfo -root -children | grep -c 'Tarnwick'"), "0");
}

} // namespace

namespace {

// Started where there is no display, or one that cannot be reached, the program says so in one
// line and ends with status 1, instead of aborting as Qt alone does (status 134, "Reinstalling
// the application may fix this problem").
TEST(NoDisplay, TheProgramSaysSoInOneLineAndEndsWithStatus1)
{
    const struct {
        const char* name;
        std::vector<std::string> environment;
        const char* says;
    } cases[] = {
        {"none set", {"-u", "DISPLAY"}, "(DISPLAY and WAYLAND_DISPLAY are not set)"},
        {"one that is not there", {"DISPLAY=:77"}, "(could not connect to display :77)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command{"env", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.push_back(TARNWICK_BINARY);
        std::string output;
        const int status = RunProgram(command, &output);
        EXPECT_EQ(status, 1) << output;
        EXPECT_EQ(output,
                  std::string("Tarnwick: no display to show its window on ") + c.says + "\n");
    }
}

} // namespace
