// AccessibilityBus: what assistive technology sees of the program. Starts a private D-Bus
// session (the accessibility bus is launched from it on demand, with its files in a runtime
// folder of the test's own) and reads an application's tree of accessible objects through
// AT-SPI, as a screen reader would, with a Python client (python3-gi, gir1.2-atspi-2.0).
// Programs started after Start() talk to this bus; everything it started goes when it goes.
#pragma once

#include "tests/e2e/X11Session.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>

struct AccessibleObject {
    std::string role;
    std::string name;
    std::vector<std::string> states;
    // The parent's role and its place among its own parent's children ("panel@3").
    std::string parent;
    // The names of the objects it is labelled by, separated by commas.
    std::string labelledBy;

    bool Has(const std::string& state) const;
};

class AccessibilityBus {
public:
    // Whether the AT-SPI client can be run; *missing names what is not there.
    static bool Available(std::string* missing);

    // Starts the session bus and points this process's environment (and the programs it starts)
    // at it, with Qt's accessibility on. False when the bus did not start.
    bool Start();

    // The accessible objects of the application named appName, depth first; empty when it is
    // not (yet) on the bus or did not answer within the client's time limit.
    std::vector<AccessibleObject> Tree(const std::string& appName) const;
    // Tree, polled for a few seconds until the application is there.
    std::vector<AccessibleObject> WaitForTree(const std::string& appName) const;
    // The objects of that role and name.
    static std::vector<AccessibleObject> Find(const std::vector<AccessibleObject>& tree,
                                              const std::string& role, const std::string& name);

private:
    TempDir m_runtime;
    Child m_bus;
};
