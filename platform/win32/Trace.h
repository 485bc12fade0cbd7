// Trace: a capture told as it goes, on standard error, for whoever must find out why a capture
// did what it did: the stages of each run, connects and reconnects, the decisions the platform
// takes (how a stream is decoded, how a run ended) and libavformat's own log. Off by default;
// TARNWICK_TRACE=1 in the environment turns it on for any program, EnableTrace for one that asks
// (the capture command's --verbose). Any thread; a line is written whole, with one write.
#pragma once

#include <cstdint>
#include <string>

// Whether lines are written; cheap, so a caller may test it before building a line.
bool TraceEnabled();
// From now on, whatever the environment says.
void EnableTrace();
// When enabled: "tarnwick: 1.234 tw-read: text" on standard error, the seconds since the program
// started and the calling thread's name before the text. Nothing throws.
void Trace(const std::string& text);
// A result code as a line shows it: 0x8007000E.
std::string TraceCode(int32_t code);
