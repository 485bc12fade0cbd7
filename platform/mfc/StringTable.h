// The program's string table, which res/ provides as data: a null-terminated list of entries.
#pragma once

#include "platform/win32/WinTypes.h"

struct AFX_STRING_RESOURCE {
    UINT nID;
    LPCSTR lpszText;
};

// The entries, ended by one whose text is null. res/ defines it (linked as an object library, so
// its definition always replaces the empty default that a program without resources gets).
extern const AFX_STRING_RESOURCE* g_afxStringTable;

// The text of string nID, or null when the table has none.
LPCSTR AfxFindStringResource(UINT nID);
