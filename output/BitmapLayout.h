// BitmapLayout: the bytes of a frame file, an uncompressed 24-bit bitmap made of a 14-byte file
// header, a 40-byte info header and the frame's pixel bytes exactly as delivered, and the writing
// of those three pieces on a file that is already open.
#pragma once

#include "platform/win32/Bitmap.h"

// Both headers together; the pixel bytes start here.
constexpr DWORD kBitmapHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);

// "BM", bfSize = pixelBytes + 54, pixels at offset 54, reserved fields 0. pixelBytes comes from a
// frame length of at most 2^31 - 1 bytes, so the size cannot wrap.
BITMAPFILEHEADER MakeFileHeader(DWORD pixelBytes);

// The frame callback sink's info header: biSize 40, the given width and height, one plane, 24
// bits, every other field 0 (biSizeImage included, whatever the frame's length).
BITMAPINFOHEADER MakeSinkInfoHeader(LONG width, LONG height);

// Three writes, in this order: the file header, the info header, the pixel bytes (pixels is
// borrowed for the call and may be null only when pixelBytes is 0). FALSE at the first write that
// fails or falls short; GetLastError then says why.
BOOL WriteBitmapPieces(HANDLE file, const BITMAPFILEHEADER& fileHeader,
                       const BITMAPINFOHEADER& infoHeader, const BYTE* pixels, DWORD pixelBytes);
