// DecoderReasons: the sentences in which the video decoder tells the user why it cannot decode a
// stream. Any thread.
#pragma once

#include "platform/win32/WinTypes.h"

#include <string>

// A video stream whose FourCC no codec of the decoder takes.
std::string UnknownFormatReason(DWORD fourcc);
