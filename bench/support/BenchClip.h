// BenchClip: the ASF clips that benchmarks run on, made once by the ffmpeg command (see
// tests/support/AsfFixture.h) and kept in the benchmark's folder for later runs.
#pragma once

#include "tests/support/AsfFixture.h"

#include <string>

// The path of folder/name, made with shape unless it is there already; written aside and
// renamed, so an interrupted run leaves no half clip. Ends the program when ffmpeg fails.
std::string BenchClip(const std::string& folder, const std::string& name, const ClipShape& shape);
