// Conversion between the system's 8-bit text (its ANSI code page, which on Linux is UTF-8) and
// wide text. The round trip is lossless: a byte that is not part of valid UTF-8 becomes the wide
// character U+DC00 + byte and turns back into the same byte, so any file name survives.
#pragma once

#include "platform/com/HResult.h"

#include <string>

// Allocates the wide copy with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
// E_POINTER for a null source or out pointer, E_OUTOFMEMORY when the copy cannot be had.
HRESULT AnsiToWideAlloc(LPCSTR source, LPWSTR* result);

std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
