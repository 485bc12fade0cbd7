// PictureFile: a 24-bit BMP frame file read back as its two headers and its pixel rows, for the
// suites that check what a capture wrote.
#pragma once

#include "platform/win32/Bitmap.h"

#include <string>
#include <vector>

struct Picture {
    BITMAPFILEHEADER fileHeader{};
    BITMAPINFOHEADER infoHeader{};
    std::vector<BYTE> pixels; // bottom-up rows, each padded to 4 bytes
};

// Reads the file at path; a file too short for the headers, or whose header gives another size,
// is a test failure (the headers then stay zero when they could not be read).
Picture ReadPicture(const std::string& path);

// The size of the pixels of a 24-bit picture of width x height: rows padded to 4 bytes.
size_t PictureBytes(int width, int height);
