#include "tests/command/CommandRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool DisplayVariable(const char* entry)
{
    // The "=" belongs to the comparison, so a variable whose name merely begins with DISPLAY is
    // kept.
    return std::strncmp(entry, "DISPLAY=", 8) == 0 ||
           std::strncmp(entry, "WAYLAND_DISPLAY=", 16) == 0;
}

} // namespace

std::unique_ptr<CommandRun> CommandRun::Start(const std::vector<std::string>& arguments,
                                              const std::string& folder, bool errOnTerminal)
{
    std::vector<std::string> argvText{TARNWICK_CAPTURE};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argvText)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!DisplayVariable(*entry))
            envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps the spare descriptors out of the program; the copies dup2 makes as 0, 1
    // and 2 do not inherit the flag and stay open.
    if (pipe2(out, O_CLOEXEC) != 0)
        return nullptr;
    int errRead = -1;
    int errWrite = -1;
    if (errOnTerminal) {
        errRead = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (errRead < 0 || grantpt(errRead) != 0 || unlockpt(errRead) != 0)
            return nullptr;
        errWrite = open(ptsname(errRead), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else {
        int err[2];
        if (pipe2(err, O_CLOEXEC) == 0) {
            errRead = err[0];
            errWrite = err[1];
        }
    }
    if (errWrite < 0)
        return nullptr;

    // Only async-signal-safe calls between fork and exec.
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, 0) < 0 || dup2(out[1], 1) < 0 || dup2(errWrite, 2) < 0 ||
            chdir(folder.c_str()) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its writing ends, or reading would never meet the end of the output.
    close(out[1]);
    close(errWrite);
    std::unique_ptr<CommandRun> run(new CommandRun);
    run->pid_ = pid;
    run->outFd_ = out[0];
    run->errFd_ = errRead;
    // After a failed fork pid_ is -1, and kill with -1 goes to every process that may be
    // signalled. Marking the run as reaped keeps Signal and the destructor from doing that.
    if (pid < 0)
        run->reaped_ = true;
    return run;
}

CommandRun::~CommandRun()
{
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
}

void CommandRun::Signal(int signal)
{
    // Once reaped, the number may belong to another process.
    if (!reaped_)
        kill(pid_, signal);
}

bool CommandRun::Collect(std::chrono::milliseconds wait)
{
    // poll skips negative descriptors, so a closed stream can keep its place.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0)
        return false;
    // A timeout or an interrupted wait also returns true: the outputs are still open and the
    // caller decides whether to go on.
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0)
        return true;
    int* owners[2] = {&outFd_, &errFd_};
    std::string* texts[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            texts[i]->append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            // End of a pipe, or EIO once a terminal's last writer has gone.
            close(fds[i].fd);
            *owners[i] = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

const std::string& CommandRun::ErrFor(std::chrono::milliseconds time)
{
    const Clock::time_point end = Clock::now() + time;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        if (!Collect(std::chrono::duration_cast<std::chrono::milliseconds>(end - now)))
            break;
    }
    return result_.err;
}

bool CommandRun::Wait(std::chrono::milliseconds limit, CommandResult* result)
{
    const Clock::time_point end = Clock::now() + limit;
    bool ended = false;
    while (!ended) {
        const Clock::time_point now = Clock::now();
        if (now >= end)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (!Collect(std::min(left, std::chrono::milliseconds(100)))) {
            int status = 0;
            // Both outputs closed: the program has ended, or ends now.
            ended = waitpid(pid_, &status, 0) == pid_;
            if (ended) {
                reaped_ = true;
                result_.exited = WIFEXITED(status);
                result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            }
            break;
        }
    }
    // Kills on timeout and reaps at once, so the destructor has nothing left to do.
    if (!ended && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    *result = result_;
    return ended;
}

CommandResult RunCommand(const std::vector<std::string>& arguments, const std::string& folder)
{
    CommandResult result;
    // If the start fails, the result keeps exited false and status -1, which a test expecting a
    // normal exit notices.
    std::unique_ptr<CommandRun> run = CommandRun::Start(arguments, folder, false);
    if (run != nullptr)
        run->Wait(std::chrono::seconds(60), &result);
    return result;
}

CommandResult RunCommandOn(bool oneCore, const std::vector<std::string>& arguments,
                           const std::string& folder)
{
    // The program takes the cores of the thread that starts it.
    cpu_set_t before;
    CPU_ZERO(&before);
    EXPECT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (oneCore) {
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (CPU_ISSET(core, &before)) {
                CPU_SET(core, &first);
                break;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
    }
    CommandResult result = RunCommand(arguments, folder);
    EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    return result;
}
