// WAVEFORMATEX: the format block of an audio media type (FORMAT_WaveFormatEx), 18 bytes in the
// platform's packed layout, followed by cbSize bytes of codec data.
#pragma once

#include "platform/win32/WinTypes.h"

#pragma pack(push, 2)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
