/*
 * Fills in the two headers of a bitmap file and writes them and the pixels through WritePiece,
 * which turns a short write into a failure with an error code.
 */
#include "output/BitmapLayout.h"

#include "platform/win32/File.h"

namespace {

constexpr WORD kBitmapType = 0x4D42;

BOOL WritePiece(HANDLE file, const void* bytes, DWORD count)
{
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, nullptr))
        return FALSE;
    // A short write counts as success for WriteFile, so the error has to be set here.
    if (written != count) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BITMAPFILEHEADER MakeFileHeader(DWORD pixelBytes)
{
    BITMAPFILEHEADER header{};
    header.bfType = kBitmapType;
    // A 640 x 480 frame has 921600 pixel bytes, giving 921654.
    header.bfSize = pixelBytes + kBitmapHeadersSize;
    header.bfOffBits = kBitmapHeadersSize;
    return header;
}

BITMAPINFOHEADER MakeSinkInfoHeader(LONG width, LONG height)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    return header;
}

BOOL WriteBitmapPieces(HANDLE file, const BITMAPFILEHEADER& fileHeader,
                       const BITMAPINFOHEADER& infoHeader, const BYTE* pixels, DWORD pixelBytes)
{
    // Checked before the first write, so a refused call leaves the file untouched.
    if (pixels == nullptr && pixelBytes != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WritePiece(file, &fileHeader, sizeof fileHeader) &&
           WritePiece(file, &infoHeader, sizeof infoHeader) && WritePiece(file, pixels, pixelBytes);
}
