// The version record as data: the fixed part (numbers, flags, file kind), one block of named
// strings and the translation it declares. The program's resources (res/) provide it; the
// framework reports the file version to the desktop.
#pragma once

#include "platform/win32/WinTypes.h"

#include <string>

struct AFX_VERSION_STRING {
    LPCSTR key;
    LPCSTR value;
};

struct AFX_VERSION_INFO {
    UINT nID;
    WORD language;
    // Each version is four 16-bit numbers, two to a DWORD, most significant first.
    DWORD fileVersionMS;
    DWORD fileVersionLS;
    DWORD productVersionMS;
    DWORD productVersionLS;
    DWORD fileFlagsMask;
    DWORD fileFlags;
    DWORD fileOS;
    DWORD fileType;
    DWORD fileSubtype;
    DWORD fileDateMS;
    DWORD fileDateLS;
    // The string block's name: language and code page as eight hexadecimal digits.
    LPCSTR stringBlock;
    const AFX_VERSION_STRING* strings;
    int stringCount;
    WORD translationLanguage;
    WORD translationCodePage;
};

// The program's version record, or null; res/ defines it (see DialogTemplate.h).
extern const AFX_VERSION_INFO* g_afxVersionInfo;

// The file version as the desktop shows it ("1.0.0.1"); empty without a version record.
std::string AfxFileVersionText();
