/*
 * Looks programs up along PATH and runs them to their end with their output captured. RunProgram
 * finds the first argument through FindProgram, spawns it with both output streams going into one
 * pipe, reads that to its end and then reaps the child. It returns the exit code, or -1 when the
 * program could not be run or did not exit normally.
 */
#include "tests/support/Program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry means the current folder: "/a::/b" looks in /a, then ".", then /b.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

int RunProgram(const std::vector<std::string>& arguments, std::string* output)
{
    if (arguments.empty())
        return -1;
    const std::string program = FindProgram(arguments[0]);
    if (program.empty()) {
        if (output)
            *output = arguments[0] + ": not found";
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets the end of file at once instead of waiting for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, the read loop below would never meet the end of file.
    close(pipeEnds[1]);

    std::string text;
    char chunk[4096];
    // Read before waitpid: a program with more output than the pipe holds would block on writing
    // and never exit.
    for (;;) {
        const ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
        if (n > 0)
            text.append(chunk, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    if (output)
        *output = text;
    // Judged only now that the pipe is closed. After a failed spawn nobody holds a write end, so
    // the loop above ended at once.
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
