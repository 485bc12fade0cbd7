// Decoding of icon files (.ico): each image is a bottom-up bitmap of 1, 4 or 8 bits per pixel
// with its colour table, followed by a 1-bit mask in which a set bit is transparent.
#pragma once

#include "platform/win32/WinTypes.h"

#include <QImage>

#include <cstddef>
#include <vector>

// The file's images as ARGB images, in file order; empty when the bytes are not an icon file
// of those kinds. The caller keeps ownership of data.
std::vector<QImage> AfxDecodeIconFile(const BYTE* data, size_t size);
