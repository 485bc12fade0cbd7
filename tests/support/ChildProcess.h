// ChildProcess: a program that a test starts in the background (a server), stopped and reaped
// when the object goes. When the test runs as root the program can be started under the
// unprivileged account "nobody", since some servers (VLC) refuse to run as root. It dies with the
// thread that started it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class ChildProcess {
public:
    // Starts arguments[0] (looked up in PATH) with standard input from /dev/null and its output
    // appended to logPath. Null with *error set when it cannot be started.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments,
                                               const std::string& logPath, bool unprivileged,
                                               std::string* error);
    // Kills the program if it still runs and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Signal(int signal);
    // Sends SIGTERM, waits up to the grace time, then SIGKILL; reaps the program.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // What the program wrote so far.
    std::string Log() const;

private:
    ChildProcess(pid_t pid, std::string logPath) : pid_(pid), logPath_(std::move(logPath)) {}
    bool Reap(bool wait);

    pid_t pid_;
    std::string logPath_;
    bool reaped_ = false;
};
