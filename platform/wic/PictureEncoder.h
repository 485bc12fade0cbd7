// PictureEncoder: the picture file formats of the platform's imaging component. One picture in
// the layout the video decoder delivers (24 bits, B G R bytes, rows padded to 4 bytes, bottom-up)
// becomes the bytes of a PNG file (8-bit RGB, lossless, with libpng) or of a baseline JPEG file
// (TurboJPEG). Each call stands alone and keeps nothing, so any number of threads may encode at
// once.
#pragma once

#include "platform/com/HResult.h"

#include <vector>

enum class PictureContainer {
    Png,
    Jpeg,
};

// The lowest and highest JPEG quality; from kJpegFullColourQuality up the colours keep full
// resolution (4:4:4), below it they are halved both ways (4:2:0) as most cameras store them.
constexpr int kJpegLowestQuality = 1;
constexpr int kJpegHighestQuality = 100;
constexpr int kJpegFullColourQuality = 95;

// Any thread. pixels (borrowed for the call) holds height rows of width pixels, the last row
// first; pixelBytes is what the buffer holds. quality (1-100) is for JPEG only. *file receives
// the whole file. S_OK; E_POINTER for a missing buffer; E_INVALIDARG for a size of 0, past 65535 or past what pixelBytes holds, or
// a quality out of range; E_OUTOFMEMORY; E_FAIL when the library fails for any other reason.
HRESULT EncodePicture(PictureContainer container, int quality, const BYTE* pixels, DWORD pixelBytes,
                      LONG width, LONG height, std::vector<BYTE>* file);
