/*
 * Runs a private D-Bus daemon and reads accessible objects by running a Python script and parsing
 * its output. Start must come first: it sets environment variables of this process, which the
 * script and programs launched later inherit. Tree takes one snapshot, WaitForTree repeats it
 * until something appears, and Find filters a snapshot without asking the bus again.
 */
#include "tests/e2e/AccessibilityBus.h"

#include <algorithm>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

bool AccessibleObject::Has(const std::string& state) const
{
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool AccessibilityBus::Available(std::string* missing)
{
    if (access(DBUS_DAEMON, X_OK) != 0) {
        *missing = "dbus-daemon (package dbus-daemon)";
        return false;
    }
    // Importing the bindings is the real test: "ok" is printed only if both the module and the 2.0
    // typelib load.
    std::string answer =
        Shell(std::string(SYSTEM_PYTHON) + " -c 'import gi; gi.require_version(\"Atspi\", "
                                           "\"2.0\"); print(\"ok\")' 2>/dev/null");
    if (answer != "ok") {
        *missing = "the AT-SPI client for " SYSTEM_PYTHON " (python3-gi, gir1.2-atspi-2.0)";
        return false;
    }
    return true;
}

bool AccessibilityBus::Start()
{
    // The XDG rules want the runtime folder open to its owner only.
    chmod(m_runtime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", m_runtime.Path().c_str(), 1);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    bool started = m_bus.Start({DBUS_DAEMON, "--session", "--nofork", "--print-address=3"}, fds[1]);
    // With this copy of the write end closed, a daemon that exits early gives end of file below
    // instead of a wait for the timeout.
    close(fds[1]);
    pollfd ready{fds[0], POLLIN, 0};
    std::string address;
    char buffer[512];
    // The address may arrive in pieces, so reading goes on until its newline; each wait lasts at
    // most 10 seconds.
    while (started && address.find('\n') == std::string::npos && poll(&ready, 1, 10000) == 1) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        address.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (address.find('\n') == std::string::npos)
        return false;
    address.erase(address.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    // A first client launches the accessibility bus, so that programs started from now on find
    // it at once rather than when it appears.
    Tree("");
    return true;
}

std::vector<AccessibleObject> AccessibilityBus::Tree(const std::string& appName) const
{
    std::istringstream lines(
        Shell(std::string(SYSTEM_PYTHON) + " " ACCESSIBLE_TREE " '" + appName + "' 2>/dev/null"));
    std::vector<AccessibleObject> tree;
    // Each line is one object with five fields split by tabs: role, name, states, parent, labels.
    // States are split again at commas, so "enabled,focused" gives two entries and an empty field
    // none. Fields missing at the end of a line stay empty.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        AccessibleObject object;
        std::string states;
        std::getline(fields, object.role, '\t');
        std::getline(fields, object.name, '\t');
        std::getline(fields, states, '\t');
        std::getline(fields, object.parent, '\t');
        std::getline(fields, object.labelledBy, '\t');
        std::istringstream each(states);
        for (std::string state; std::getline(each, state, ',');)
            object.states.push_back(state);
        tree.push_back(object);
    }
    return tree;
}

std::vector<AccessibleObject> AccessibilityBus::WaitForTree(const std::string& appName) const
{
    std::vector<AccessibleObject> tree = Tree(appName);
    // Up to 50 retries 100 ms apart: about 5 seconds of sleep, plus the time the script itself
    // takes on each try. An empty result means the application never showed up.
    for (int i = 0; i < 50 && tree.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tree = Tree(appName);
    }
    return tree;
}

// Both role and name must match exactly. Matches are copies in tree order, and the result is empty
// when there are none.
std::vector<AccessibleObject> AccessibilityBus::Find(const std::vector<AccessibleObject>& tree,
                                                     const std::string& role,
                                                     const std::string& name)
{
    std::vector<AccessibleObject> found;
    for (const AccessibleObject& object : tree) {
        if (object.role == role && object.name == name)
            found.push_back(object);
    }
    return found;
}
