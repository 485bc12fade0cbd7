// How a message box of the capture reads on a terminal: its fixed text on a line of its own, as
// the box shows it, then each line of its details (the reason, where one is known) indented.
#pragma once

#include <string>

// text and details as the message box's presenter gets them; details may be empty.
std::string FormatOutcome(const char* text, const char* details);
