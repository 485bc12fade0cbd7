// X11Session: what the end-to-end tests need to run the real program on a private Xvfb server
// and act on it with xdotool as a user would: child processes that die with the test, bounded
// shell commands, finding windows, keys and clicks, and the dialog's own geometry.
#pragma once

#include <gtest/gtest.h>

#include <QRect>
#include <QSize>

#include <chrono>
#include <string>
#include <vector>

// A child process that is stopped (SIGTERM, then SIGKILL) when this object goes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // Starts args[0] with args; keepFd, when given, becomes the child's descriptor 3. The child
    // is also stopped should this process die first. workingDir, when not empty, is its current
    // folder.
    bool Start(const std::vector<std::string>& args, int keepFd = -1,
               const std::string& workingDir = {});
    // Waits up to `limit` for the process to end; true with its exit status when it did.
    bool WaitForExit(std::chrono::milliseconds limit, int* status);
    void Stop();

private:
    pid_t m_pid = -1;
};

// Runs a shell command, for at most 10 seconds, and returns what it printed, trimmed.
std::string Shell(const std::string& command);

// The ids of the visible windows whose name (or, with "--class", whose class) is exactly `name`.
std::vector<std::string> VisibleWindows(const std::string& name, const char* by = "--name");
// Polls until exactly `count` such windows are visible, for at most `limit`.
std::vector<std::string> WaitForWindows(const std::string& name, size_t count,
                                        const char* by = "--name",
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
QSize Geometry(const std::string& id);
// Focuses the window, then sends the keys (xdotool key syntax).
void Key(const std::string& id, const std::string& keys);
// Focuses the window, then types the text.
void Type(const std::string& id, const std::string& text);
// A left click at a point of the window's client area.
void ClickAt(const std::string& id, QPoint point);
// What a window manager sends when the title bar's close button is pressed (WM_DELETE_WINDOW).
void RequestClose(const std::string& id);
// Pings the window as a window manager does to find out whether its program still answers
// (_NET_WM_PING); true when the answer came within `limit`.
bool AnswersPing(const std::string& id, std::chrono::milliseconds limit);

// The client size of dialog template nID, and the rectangle of its control nControlID, in the
// pixels of this display's fonts. Needs the display set up (an XvfbTest's SetUp).
QSize TemplateSize(unsigned nID);
QRect TemplateControlRect(unsigned nID, int nControlID);

// Starts a private Xvfb for each test and points DISPLAY (and Qt) at it.
class XvfbTest : public testing::Test {
protected:
    void SetUp() override;

    Child m_xvfb;
    std::string m_display;
};
