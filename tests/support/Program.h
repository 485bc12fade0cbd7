// Program: finding and running the command-line tools that tests use to make their fixtures.
#pragma once

#include <string>
#include <vector>

// The full path of a program found in PATH, or empty when there is none.
std::string FindProgram(const std::string& name);

// Runs the program (arguments[0], looked up in PATH) to its end with no input; *output (may be
// null) receives what it wrote to standard output and standard error. Returns its exit status,
// or -1 when it could not be run or was killed by a signal.
int RunProgram(const std::vector<std::string>& arguments, std::string* output);
