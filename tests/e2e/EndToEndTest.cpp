// The real program on a real X server (Xvfb, no window manager), driven by xdotool as a user
// would: the window and its caption, size and icon, a message box, the About box from the system
// menu, the system menu by mouse, and Escape ending the process with no window left. A
// screenshot of the dialog is saved in the build folder.

#include "platform/mfc/DialogTemplate.h"
#include "platform/mfc/DialogUnits.h"
#include "res/Resource.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A child process that is stopped (SIGTERM, then SIGKILL) when this object goes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // Starts args[0] with args; keepFd, when given, becomes the child's descriptor 3. The child
    // is also stopped should this process die first.
    bool Start(const std::vector<std::string>& args, int keepFd = -1)
    {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            if (keepFd >= 0 && keepFd != 3)
                dup2(keepFd, 3);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return m_pid > 0;
    }

    // Waits up to `limit` for the process to end; true with its exit status when it did.
    bool WaitForExit(std::chrono::milliseconds limit, int* status)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            pid_t done = waitpid(m_pid, status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status;
        if (!WaitForExit(3000ms, &status)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// Runs a shell command, for at most 10 seconds, and returns what it printed, trimmed.
std::string Shell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(("timeout 10 " + command).c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

// The ids of the visible windows whose name (or, with "--class", whose class) is exactly `name`.
std::vector<std::string> VisibleWindows(const std::string& name, const char* by = "--name")
{
    std::vector<std::string> ids;
    std::istringstream lines(Shell(std::string("xdotool search --onlyvisible ") + by + " '^" +
                                   name + "$' 2>/dev/null"));
    for (std::string id; std::getline(lines, id);)
        ids.push_back(id);
    return ids;
}

// Polls until exactly `count` such windows are visible, for at most 10 seconds.
std::vector<std::string> WaitForWindows(const std::string& name, size_t count,
                                        const char* by = "--name")
{
    auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> ids = VisibleWindows(name, by);
    while (ids.size() != count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        ids = VisibleWindows(name, by);
    }
    return ids;
}

QSize Geometry(const std::string& id)
{
    std::istringstream lines(Shell("xdotool getwindowgeometry --shell " + id));
    QSize size;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WIDTH=", 0) == 0)
            size.setWidth(std::stoi(line.substr(6)));
        if (line.rfind("HEIGHT=", 0) == 0)
            size.setHeight(std::stoi(line.substr(7)));
    }
    return size;
}

void Key(const std::string& id, const std::string& keys)
{
    Shell("xdotool windowfocus --sync " + id + " key " + keys);
}

// The client size that template 102 gets from its font on this display.
QSize TemplateSize()
{
    static int argc = 1;
    static char name[] = "e2e";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const AFX_DLGTEMPLATE* dialogTemplate = AfxFindDialogTemplate(IDD_CAPTURE_DIALOG);
    if (dialogTemplate == nullptr)
        return {};
    AfxDialogUnits units(AfxTemplateFont(*dialogTemplate));
    return QSize(units.X(dialogTemplate->cx), units.Y(dialogTemplate->cy));
}

class EndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_TRUE(m_xvfb.Start({XVFB, "-displayfd", "3", "-screen", "0", "1024x768x24",
                                  "-nolisten", "tcp"},
                                 fds[1]));
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1) << "Xvfb did not start";
        char number[16] = {};
        ssize_t n = read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        ASSERT_GT(n, 0);
        m_display = ":" + std::string(number, static_cast<size_t>(n - (number[n - 1] == '\n')));
        setenv("DISPLAY", m_display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // For builds with the address sanitizer: leaks of the system's libraries are not ours.
        setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 0);
    }

    Child m_xvfb;
    Child m_program;
    std::string m_display;
};

TEST_F(EndToEndTest, TheUserOpensTheDialogTheAboutBoxAndEndsWithEscape)
{
    QSize expected = TemplateSize();
    ASSERT_FALSE(expected.isEmpty());

    // Command-line text is ignored.
    ASSERT_TRUE(m_program.Start({TARNWICK_BINARY, "some", "ignored", "text"}));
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
