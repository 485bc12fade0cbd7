// ReferenceDecode: the frames of a file's first video stream as the ffmpeg command decodes them
// on one thread, every frame kept (no frame-rate conversion), as 24-bit B G R pictures bottom-up
// with rows padded to 4 bytes: the layout the graph delivers; scaled to width x height when the
// file's size differs. And the comparison of two such pictures.
#pragma once

#include "platform/win32/WinTypes.h"

#include <string>
#include <vector>

bool DecodeWithFfmpeg(const std::string& path, int width, int height,
                      std::vector<std::vector<BYTE>>* frames, std::string* error);

// Peak signal-to-noise ratio in dB over the pixels (padding left out); 99 for identical pictures.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b, int width, int height);
