// How a message box of the capture reads on a terminal: its fixed text on a line of its own, as
// the box shows it, then each line of its details (the reason, where one is known) indented; or
// the details on one line, for an event among others.
#pragma once

#include <string>

// text and details as the message box's presenter gets them; details may be empty.
std::string FormatOutcome(const char* text, const char* details);

// The lines of details (sentences, "\r\n" or "\n" apart) joined by spaces, empty ones left out.
std::string OnOneLine(const std::string& details);
