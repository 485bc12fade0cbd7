// TimedProcess: one run of a program as a benchmark times it (from the outside: its whole life,
// its CPU time and peak memory as wait4 reports them), and the statistics the benchmarks report
// over several runs.
#pragma once

#include <string>
#include <vector>

struct TimedRun {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
    bool ok = false; // exited with status 0
};

// Runs command (looked up in PATH) with standard input and output on /dev/null and standard
// error into the file errors, on the cpus given (all when empty), and waits for it.
TimedRun RunTimed(const std::vector<std::string>& command, const std::vector<int>& cpus,
                  const std::string& errors);

// 0 for no values.
double Median(std::vector<double> values);
double Min(const std::vector<double>& values);
double Max(const std::vector<double>& values);
