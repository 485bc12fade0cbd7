// The version record.

#include "platform/mfc/VersionInfo.h"
#include "res/Resource.h"

#include <iterator>

namespace {

// Holds the version record as constant data: a table of named strings, and a numeric record that
// points at it and is published through one global pointer.
const AFX_VERSION_STRING kStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "Tarnwick MFC Application"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "Tarnwick"},
    {"LegalCopyright", "Copyright (C) 2026"},
    {"LegalTrademarks", ""},
    {"OriginalFilename", "Tarnwick.EXE"},
    {"ProductName", "Tarnwick Application"},
    {"ProductVersion", "1, 0, 0, 1"},
};

// Each version is two halves of two 16-bit parts: 0x00010000 gives 1.0, 0x00000001 gives 0.1.
const AFX_VERSION_INFO kVersion = {
    VS_VERSION_INFO,
    0x0409,
    0x00010000,
    0x00000001, // file version 1.0.0.1
    0x00010000,
    0x00000001, // product version 1.0.0.1
    0x3F,
    0x1,
    0x4,
    0x1,
    0,
    0,
    0,
    "040904B0",
    kStrings,
    static_cast<int>(std::size(kStrings)),
    0x0409,
    0x04B0,
};

} // namespace

const AFX_VERSION_INFO* g_afxVersionInfo = &kVersion;
