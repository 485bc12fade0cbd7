// Dialog templates as data: the window's style, font, caption and size in dialog units, and each
// control's kind, number, text, position, size and styles, in template order. The program's
// resources (res/) provide the table; the framework builds windows from it.
#pragma once

#include "platform/mfc/WinUser.h"

// The predefined control kinds, by the window-class atoms that templates use for them.
constexpr WORD AFX_CTLCLASS_BUTTON = 0x0080;
constexpr WORD AFX_CTLCLASS_EDIT = 0x0081;
constexpr WORD AFX_CTLCLASS_STATIC = 0x0082;

struct AFX_DLGITEM {
    DWORD helpID;
    DWORD exStyle;
    DWORD style;
    short x;
    short y;
    short cx;
    short cy;
    int id;
    WORD windowClass;
    // The control's text; for an SS_ICON static, textOrdinal names the icon instead.
    LPCSTR text;
    WORD textOrdinal;
};

struct AFX_DLGTEMPLATE {
    UINT nID;
    WORD language;
    // An extended template carries an extended style, help numbers, a font weight, italic flag
    // and character set; a classic one only a point size and a typeface.
    BOOL extended;
    DWORD helpID;
    DWORD exStyle;
    DWORD style;
    short x;
    short y;
    short cx;
    short cy;
    LPCSTR menu;
    LPCSTR windowClass;
    LPCSTR caption;
    WORD pointSize;
    WORD weight;
    BOOL italic;
    BYTE charset;
    LPCSTR typeface;
    const AFX_DLGITEM* items;
    int itemCount;
};

// The program's templates, ended by one numbered 0. res/ defines it (linked as an object
// library, so its definition replaces the empty default of a program without resources).
extern const AFX_DLGTEMPLATE* g_afxDialogTemplates;

// Template nID, or null.
const AFX_DLGTEMPLATE* AfxFindDialogTemplate(UINT nID);
