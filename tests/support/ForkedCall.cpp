/*
 * Runs a function in a forked child and collects how it ended, and can make the kernel refuse
 * chosen calls. StartForked applies the options in the child before it calls body; WaitForked
 * polls for the end and kills at the deadline. The Refuse functions pass small seccomp programs to
 * InstallFilter, and a filter cannot be taken off again.
 */
#include "tests/support/ForkedCall.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// For the rest of the calling process's life.
bool InstallFilter(sock_filter* program, size_t length)
{
    sock_fprog filter{static_cast<unsigned short>(length), program};
    // Without this flag the kernel takes a filter only from a privileged process.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

} // namespace

bool RefuseUnnamedFiles()
{
    // The flag bit of O_TMPFILE that O_DIRECTORY alone lacks.
    constexpr unsigned kUnnamedBit = O_TMPFILE & ~O_DIRECTORY;
    // Jump counts are the instructions to skip when true and when false, so adding one means
    // recounting. A call other than openat skips 3 to ALLOW; openat without the bit skips 1 to
    // ALLOW, and with it falls into the errno. JSET matches any shared bit, so testing all of
    // O_TMPFILE would refuse plain folder opens too.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        // The low half of the flags argument.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return InstallFilter(program, sizeof program / sizeof program[0]);
}

bool RefuseReservations()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return InstallFilter(program, sizeof program / sizeof program[0]);
}

pid_t StartForked(const std::function<int()>& body, const ForkOptions& options)
{
    // What the runner has buffered must not come out of the child too.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // A runner that dies takes the child with it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        _exit(kForkSetUpFailed);
    if (options.standardOutput >= 0 && dup2(options.standardOutput, 1) < 0)
        _exit(kForkSetUpFailed);
    if (options.asNobody &&
        (setgroups(0, nullptr) != 0 || setgid(kNobodyGroup) != 0 || setuid(kNobodyUser) != 0))
        _exit(kForkSetUpFailed);
    // Works even after the change to nobody, since InstallFilter sets no_new_privs first.
    if (options.withoutUnnamedFiles && !RefuseUnnamedFiles())
        _exit(kForkSetUpFailed);
    // Only the low 8 bits reach the parent, so 256 reads as 0, and a body returning 125 looks like
    // a failed set-up.
    _exit(body());
}

bool WaitForked(pid_t pid, std::chrono::milliseconds timeout, int* status)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t result = waitpid(pid, status, WNOHANG);
        if (result == pid)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
        // Checked after waitpid, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    // Blocks until the killed child is reaped. It may have ended by itself just before the kill;
    // the answer is still false.
    waitpid(pid, status, 0);
    return false;
}
