/*
 * Starts and stops child processes, drives windows through xdotool and Xlib, and gives each test
 * its own Xvfb. XvfbTest::SetUp comes first, because it sets DISPLAY, which the shell tools, the
 * Xlib connections and the started program all take from the environment. Window ids are passed
 * around as the decimal strings xdotool prints. Expected sizes and control positions are worked
 * out from the dialog template under a short-lived QApplication.
 */
#include "tests/e2e/X11Session.h"

#include "platform/mfc/DialogTemplate.h"
#include "platform/mfc/DialogUnits.h"

#include <QApplication>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

// Returns true as soon as the fork succeeds. A failed chdir or exec shows only later, as exit
// status 127. The descriptor keepFd, if not negative, is number 3 in the child.
bool Child::Start(const std::vector<std::string>& args, int keepFd, const std::string& workingDir)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork, so the child can tell whether its parent is still the same process.
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl; this check catches one that
        // died before it.
        if (getppid() != parent)
            _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        if (keepFd >= 0 && keepFd != 3)
            dup2(keepFd, 3);
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return m_pid > 0;
}

// Polls without blocking and reaps the child when it ends. Clearing m_pid then keeps Stop from
// signalling a process id the system may have reused. It also means a second call returns false,
// as it does when nothing was started.
bool Child::WaitForExit(std::chrono::milliseconds limit, int* status)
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

void Child::Stop()
{
    if (m_pid <= 0)
        return;
    // The child gets three seconds to end by itself. SIGKILL cannot be caught, so the blocking
    // waitpid after it ends too, and leaves no zombie.
    kill(m_pid, SIGTERM);
    int status;
    if (!WaitForExit(3000ms, &status)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

// The exit status is dropped, so callers judge a command by its output. In a pipeline the
// ten-second limit covers only the first command. Trailing newlines and spaces are cut, so a count
// printed as "0\n" compares equal to "0".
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

// The name is a regular expression anchored at both ends, so "Tarnwick" does not find "About
// Tarnwick". The argument by is the xdotool switch that says what to match, such as --class.
std::vector<std::string> VisibleWindows(const std::string& name, const char* by)
{
    std::vector<std::string> ids;
    std::istringstream lines(
        Shell(std::string("xdotool search --onlyvisible ") + by + " '^" + name + "$' 2>/dev/null"));
    for (std::string id; std::getline(lines, id);)
        ids.push_back(id);
    return ids;
}

// On timeout the last list seen is returned, so callers check its size. A count of 0 waits for the
// windows to go.
std::vector<std::string> WaitForWindows(const std::string& name, size_t count, const char* by,
                                        std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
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
        // For "WIDTH=400" the part from index 6 is "400". If no such line comes, the size stays
        // invalid and equals no real window's.
        if (line.rfind("WIDTH=", 0) == 0)
            size.setWidth(std::stoi(line.substr(6)));
        if (line.rfind("HEIGHT=", 0) == 0)
            size.setHeight(std::stoi(line.substr(7)));
    }
    return size;
}

// Focus is set explicitly because no window manager does it. The keys are left unquoted so that
// "Tab Tab" reaches xdotool as two keys.
void Key(const std::string& id, const std::string& keys)
{
    Shell("xdotool windowfocus --sync " + id + " key " + keys);
}

void Type(const std::string& id, const std::string& text)
{
    // The text stands between single quotes for the shell, so it must not contain one; the -- lets
    // it begin with a dash.
    Shell("xdotool windowfocus --sync " + id + " type --delay 5 -- '" + text + "'");
}

void ClickAt(const std::string& id, QPoint point)
{
    Shell("xdotool mousemove --window " + id + " " + std::to_string(point.x()) + " " +
          std::to_string(point.y()) + " click 1");
}

void RequestClose(const std::string& id)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        ADD_FAILURE() << "no display to send the close request on";
        return;
    }
    Window window = std::stoul(id);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With NoEventMask the event goes to the client that created the window, whatever events it
    // selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

bool AnswersPing(const std::string& id, std::chrono::milliseconds limit)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    Window window = std::stoul(id);
    Window root = DefaultRootWindow(display);
    // The answer goes to the root window, to the client that manages the windows; there is no
    // window manager here, so this one stands in for it.
    XSelectInput(display, root, SubstructureNotifyMask | SubstructureRedirectMask);
    Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const long stamp = 4242;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = stamp;
    // The reply arrives on the root window, so this copy of the id is what tells whose answer it
    // is.
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    bool answered = false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        // Queued events are drained before polling, since those Xlib has already read would not
        // make the socket readable again. The 20 ms poll keeps the deadline checked when nothing
        // arrives.
        while (!answered && XPending(display) > 0) {
            XEvent reply;
            XNextEvent(display, &reply);
            answered = reply.type == ClientMessage &&
                       reply.xclient.data.l[0] == static_cast<long>(ping) &&
                       reply.xclient.data.l[1] == stamp &&
                       reply.xclient.data.l[2] == static_cast<long>(window);
        }
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        poll(&readable, 1, 20);
    }
    XCloseDisplay(display);
    return answered;
}

namespace {

// Template nID with the pixels of the display's fonts, which need a Qt application while they are
// measured.
template <typename Measure>
auto MeasureTemplate(unsigned nID, Measure measure) -> decltype(measure(nullptr, nullptr))
{
    // QApplication keeps references to argc and argv, so they are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "e2e";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const AFX_DLGTEMPLATE* dialogTemplate = AfxFindDialogTemplate(nID);
    // An unknown template gives an empty value of whatever type measure returns.
    if (dialogTemplate == nullptr)
        return {};
    AfxDialogUnits units(AfxTemplateFont(*dialogTemplate));
    return measure(dialogTemplate, &units);
}

} // namespace

QSize TemplateSize(unsigned nID)
{
    return MeasureTemplate(nID, [](const AFX_DLGTEMPLATE* t, const AfxDialogUnits* units) {
        return QSize(units->X(t->cx), units->Y(t->cy));
    });
}

QRect TemplateControlRect(unsigned nID, int nControlID)
{
    return MeasureTemplate(nID,
                           [nControlID](const AFX_DLGTEMPLATE* t, const AfxDialogUnits* units) {
                               // The first item with the id wins; an id not in the template gives
                               // a null rectangle.
                               for (int i = 0; i < t->itemCount; ++i) {
                                   const AFX_DLGITEM& item = t->items[i];
                                   if (item.id == nControlID)
                                       return units->Map(item.x, item.y, item.cx, item.cy);
                               }
                               return QRect();
                           });
}

void XvfbTest::SetUp()
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Xvfb picks a free display number itself and writes it to descriptor 3 once it is ready,
    // which is the pipe's write end here.
    ASSERT_TRUE(m_xvfb.Start(
        {XVFB, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, fds[1]));
    // With the parent's copy closed, a server that dies early ends the pipe: poll returns at once,
    // read gives 0 and the check on n fails.
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "Xvfb did not start";
    char number[16] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    ASSERT_GT(n, 0);
    // The newline is cut off: "99\n" is 3 bytes, 3 - 1 leaves "99", and the display is ":99".
    m_display = ":" + std::string(number, static_cast<size_t>(n - (number[n - 1] == '\n')));
    setenv("DISPLAY", m_display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // For builds with the address sanitizer: leaks of the system's libraries are not ours.
    setenv("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS, 0);
}
