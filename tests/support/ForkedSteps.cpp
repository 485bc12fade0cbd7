/*
 * Runs a function in a forked child and turns what comes back, its words through a pipe and its
 * wait status, into one outcome. The parent closes its write end, waits for the child, reads the
 * pipe to its end and only then judges. How the child ended outranks what it wrote: running out of
 * time comes first, then a signal, a failed set-up, the words, and last a bare exit status.
 */
#include "tests/support/ForkedSteps.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

const std::string kStepsCannotRunHere = "(the child's set-up cannot be had here)";

StepsOutcome RunForkedSteps(const std::function<std::string()>& steps, const ForkOptions& options,
                            std::chrono::milliseconds timeout)
{
    StepsOutcome outcome;
    int words[2];
    if (::pipe2(words, O_CLOEXEC) != 0) {
        outcome.failed = "no pipe for the child's words";
        return outcome;
    }
    const pid_t child = StartForked(
        [&] {
            ::close(words[0]);
            const std::string failed = steps();
            // A write may take only part of the words, so each turn goes on from where the last
            // one stopped.
            for (size_t sent = 0; sent < failed.size();) {
                const ssize_t n = ::write(words[1], failed.data() + sent, failed.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            return failed.empty() ? 0 : 1;
        },
        options);
    ::close(words[1]);
    if (child < 0) {
        ::close(words[0]);
        outcome.failed = "the child could not be started";
        return outcome;
    }
    // The child writes its words as it ends, after every step; they fit no pipe's limit only in
    // a test that says far too much, which then blocks until the wait's time is up.
    int status = 0;
    const bool ended = WaitForked(child, timeout, &status);
    char buffer[4096];
    // The end of file comes only once every write end is closed, so the parent's own had to be
    // closed before this loop.
    for (ssize_t n; (n = ::read(words[0], buffer, sizeof buffer)) > 0;)
        outcome.failed.append(buffer, static_cast<size_t>(n));
    ::close(words[0]);
    if (!ended) {
        // Rounded up, so a limit of 1500 ms reads as "2 s" and one of 200 ms as "1 s", not "0 s".
        outcome.failed = "did not end within " +
                         std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) +
                         " s";
    } else if (WIFSIGNALED(status)) {
        outcome.failed = "ended by signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kForkSetUpFailed) {
        outcome.cannotRunHere = true;
        outcome.failed.clear();
    } else if (outcome.failed == kStepsCannotRunHere) {
        outcome.cannotRunHere = true;
        outcome.failed.clear();
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && outcome.failed.empty()) {
        outcome.failed = "ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
    return outcome;
}
