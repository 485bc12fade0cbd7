/*
 * Starts a command in a forked child, sets the child's processors and streams before the exec, and
 * reads its time and memory when it is reaped. Trouble in the child comes back as an exit status,
 * which leaves ok false although the measured figures are filled in. The statistics work on values
 * that callers collect over several runs.
 */
#include "bench/support/TimedProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

} // namespace

TimedRun RunTimed(const std::vector<std::string>& command, const std::vector<int>& cpus,
                  const std::string& errors)
{
    std::vector<char*> argv;
    // execvp takes non-const pointers but does not change the text; the strings stay owned by
    // command, which outlives their use here.
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    std::fflush(nullptr);
    TimedRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // 126 marks processors that could not be set and 127 a program that could not be started.
        if (!cpus.empty() && sched_setaffinity(0, sizeof set, &set) != 0)
            _exit(126);
        int null = open("/dev/null", O_RDWR);
        int log = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the middle two: 1, 2, 4, 9 gives 3.
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Min(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Max(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}
