// ForkedCall: a piece of a test run in a child process of its own, so that it can become another
// user, lose a feature of the kernel, block or be killed without touching the test runner. The
// child runs the function and ends with the exit code it returns (_exit, no clean-up of the
// runner's state). Between fork and the function only async-signal-safe calls are made.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

constexpr uid_t kNobodyUser = 65534;
constexpr gid_t kNobodyGroup = 65534;

struct ForkOptions {
    // Runs the function as the user nobody; only a test running as root can ask for it.
    bool asNobody = false;
    // The kernel refuses unnamed files (open with O_TMPFILE fails with EOPNOTSUPP), as file systems
    // without them do.
    bool withoutUnnamedFiles = false;
    // Standard output goes here when not negative.
    int standardOutput = -1;
};

// The child's pid, or -1 when it could not be started. A child that cannot take the options ends
// with kForkSetUpFailed.
pid_t StartForked(const std::function<int()>& body, const ForkOptions& options = {});
constexpr int kForkSetUpFailed = 125;

// Waits up to timeout for the child. True with the waitpid status when it ended; false when it
// still ran, and it has then been killed and reaped.
bool WaitForked(pid_t pid, std::chrono::milliseconds timeout, int* status);

// From now on, in the calling process, open with O_TMPFILE fails with EOPNOTSUPP. False when the
// kernel did not take the filter.
bool RefuseUnnamedFiles();

// From now on, in the calling process, fallocate fails with EOPNOTSUPP, as on file systems that
// cannot reserve space. False when the kernel did not take the filter.
bool RefuseReservations();
