// FrameFilesSummary: the sentences that tell the user what became of a run's frame files, as the
// outcome's details end with them.
#pragma once

#include "platform/directshow/FrameFileTally.h"

#include <string>

// One or two sentences: how many frame files were written, with the first and last names, and how
// many of how many could not be written, the first being which and why. Empty when no frame file
// was tried.
std::string FrameFilesSummary(const FrameFileTally& files);
