// ForkedSteps: steps of a test run in a child process of its own (ForkedCall.h), which tell the
// test in words which step failed instead of an exit code to count. The steps return the failed
// step's words, or an empty string when every step held; the words cross back through a pipe.
#pragma once

#include "tests/support/ForkedCall.h"

#include <chrono>
#include <functional>
#include <string>

// What the steps return when the child's own set-up cannot be had here (a namespace, a filter of
// the kernel): the test is then skipped rather than failed.
extern const std::string kStepsCannotRunHere;

struct StepsOutcome {
    // The child could not take its options, or its steps returned kStepsCannotRunHere.
    bool cannotRunHere = false;
    // The failed step's words; how the child ended where it did not return ("ended by signal 2",
    // "did not end within 20 s"); empty when every step held.
    std::string failed;
};

StepsOutcome RunForkedSteps(const std::function<std::string()>& steps,
                            const ForkOptions& options = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
