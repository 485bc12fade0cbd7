// FrameFileName: the name of one frame file, made from the sink's name pattern and the frame
// counter by printf's rules for integer conversions, the counter being the only argument. The
// pattern is parsed here and never handed to printf as a format: each integer conversion gets a
// small format of its own, rebuilt from the pieces that were read.
#pragma once

#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <optional>
#include <string>

// No file system takes a longer name, so a longer result is not worth building.
constexpr size_t kMaxFrameFileName = 4095;

// Reading left to right: "%%" gives "%"; "%" [flags - 0 #] [width] [.precision] [l or h] and one
// of d i u x X formats the counter as a 32-bit integer (the size letter changes nothing); any
// other "%" is an ordinary character. The name is never cut: nullopt when it would be longer than
// kMaxFrameFileName.
std::optional<std::string> FormatFrameFileName(const std::string& pattern, LONG counter);
