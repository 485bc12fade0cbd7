// CommandRun: tarnwick-capture run as a user's shell runs it, but with no display (DISPLAY and
// WAYLAND_DISPLAY removed from its environment): in a folder of the test's, standard input from
// /dev/null, standard output and standard error collected apart, standard error on a pipe or on
// a terminal (a pseudo-terminal) as the test chooses. The program dies with the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct CommandResult {
    bool exited = false; // ended by exit (status below), else by a signal or not at all
    int status = -1; // the exit status, or the signal that ended it
    std::string out; // standard output
    std::string err; // standard error
};

class CommandRun {
public:
    // Starts the program with the arguments given (without the program's name) in folder.
    static std::unique_ptr<CommandRun> Start(const std::vector<std::string>& arguments,
                                             const std::string& folder, bool errOnTerminal);
    // Kills the program if it still runs.
    ~CommandRun();
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    void Signal(int signal);
    // Collects the output until the program has ended, at most for limit; false (with the
    // program killed, the result holding what came) when it did not end in time.
    bool Wait(std::chrono::milliseconds limit, CommandResult* result);
    // Collects the output for the time given; what standard error holds so far.
    const std::string& ErrFor(std::chrono::milliseconds time);

private:
    CommandRun() = default;
    // Reads what is there, waiting up to the time given; false once both outputs are closed.
    bool Collect(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool reaped_ = false;
    CommandResult result_;
};

// Runs the program to its end (at most 60 s) with standard error on a pipe.
CommandResult RunCommand(const std::vector<std::string>& arguments, const std::string& folder);
// The same on the first of the cores the test may use when oneCore, else on all of them.
CommandResult RunCommandOn(bool oneCore, const std::vector<std::string>& arguments,
                           const std::string& folder);
