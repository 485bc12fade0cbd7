/*
 * Runs a program in the background and tracks it until it is reaped. Start finds the program,
 * opens the log, forks and gives the pid to the new object. Running, Stop and the destructor all
 * learn of its end through Reap, which sets reaped_; from then on no signal is sent, as the system
 * may have given the pid to another process.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/Program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

} // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& arguments,
                                                  const std::string& logPath, bool unprivileged,
                                                  std::string* error)
{
    const std::string program = arguments.empty() ? std::string() : FindProgram(arguments[0]);
    if (program.empty()) {
        *error = (arguments.empty() ? std::string("(nothing)") : arguments[0]) + ": not found";
        return nullptr;
    }
    // Built before the fork, because allocating memory is not async-signal-safe. The pointers
    // refer to the caller's strings, and execv needs the closing null.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Opened while still privileged, so the program can write to a log that nobody could not open.
    // O_CLOEXEC drops this descriptor at exec, while the dup2 copies on 1 and 2 stay open.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        *error = "cannot open " + logPath;
        return nullptr;
    }
    const bool dropRoot = unprivileged && geteuid() == 0;

    // Between fork and exec only async-signal-safe calls: the test process has threads.
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
            _exit(126);
        // Groups go first, since after setuid the process may no longer change them. The death
        // signal is set afterwards because a change of user clears it.
        if (dropRoot &&
            (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0))
            _exit(126);
        // A test that dies (a time-out of the test runner) takes its servers with it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            _exit(126);
        // Reached after Start's checks, so a failure here cannot fill *error: the caller gets an
        // object whose program has ended with 127.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(log);
    if (pid < 0) {
        *error = "fork failed";
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, logPath));
}

ChildProcess::~ChildProcess()
{
    if (!reaped_) {
        kill(pid_, SIGKILL);
        Reap(true);
    }
}

bool ChildProcess::Reap(bool wait)
{
    if (reaped_)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG a result of 0 means still running. An error such as ECHILD counts as reaped, or
    // Running would stay true for good.
    if (result == pid_ || result < 0)
        reaped_ = true;
    return reaped_;
}

bool ChildProcess::Running() { return !Reap(false); }

void ChildProcess::Signal(int signal)
{
    if (!reaped_)
        kill(pid_, signal);
}

void ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (reaped_)
        return;
    // A program halted by SIGSTOP would not act on SIGTERM until continued.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < end) {
        if (Reap(false))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    Reap(true);
}

std::string ChildProcess::Log() const
{
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
