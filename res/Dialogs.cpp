// Dialog templates 100 (the About box) and 102 (the capture dialog).

#include "platform/mfc/DialogTemplate.h"
#include "res/Resource.h"

#include <iterator>

namespace {

// Primary language 0x09 (English) with sublanguage 1 (US) shifted left by ten bits: 0x400 + 0x09.
constexpr WORD kEnglishUS = 0x0409;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// ES_AUTOHSCROLL lets the text grow longer than the box is wide, as a URL or path easily does.
constexpr DWORD kEditStyle = kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kLabelStyle = kChild | SS_LEFT | WS_GROUP;
// Has no WS_GROUP: the two radio buttons come right after the last label, whose WS_GROUP opens
// their group, and so exclude each other. A control with WS_GROUP placed between them would split
// the pair.
constexpr DWORD kRadioStyle = kChild | BS_AUTORADIOBUTTON | BS_FLAT;

// The order of the rows is the tab order. Positions and sizes are in dialog units, which follow
// the font: a label's height of 8 is one line of text.
const AFX_DLGITEM kCaptureItems[] = {
    {0, 0, kChild | BS_DEFPUSHBUTTON | BS_FLAT | WS_TABSTOP, 210, 112, 57, 15, IDC_CAPTURE_PIC,
     AFX_CTLCLASS_BUTTON, "Capture Pic", 0},
    {0, 0, kChild | BS_PUSHBUTTON | BS_FLAT | WS_TABSTOP, 241, 168, 62, 17, IDCANCEL,
     AFX_CTLCLASS_BUTTON, "Close", 0},
    {0, 0, kEditStyle, 103, 58, 164, 14, IDC_EDIT_URL, AFX_CTLCLASS_EDIT, "", 0},
    {0, 0, kLabelStyle, 54, 60, 42, 8, IDC_STATIC, AFX_CTLCLASS_STATIC, "Streaming url", 0},
    {0, 0, kLabelStyle, 54, 93, 28, 8, IDC_STATIC, AFX_CTLCLASS_STATIC, "Save To", 0},
    {0, 0, kEditStyle, 103, 90, 164, 14, IDC_EDIT_SAVETO, AFX_CTLCLASS_EDIT, "", 0},
    {0, 0, kLabelStyle, 103, 76, 63, 8, IDC_STATIC, AFX_CTLCLASS_STATIC, "eg : http://host:port",
     0},
    {0, 0, kLabelStyle, 104, 107, 67, 8, IDC_STATIC, AFX_CTLCLASS_STATIC, "eg : c:\\Test.bmp", 0},
    {0, 0, kLabelStyle, 108, 30, 116, 8, IDC_STATIC, AFX_CTLCLASS_STATIC,
     "Capture image  from Streaming video", 0},
    {0, 0, kRadioStyle, 103, 136, 58, 10, IDC_RADIO_CALLBACK, AFX_CTLCLASS_BUTTON, "Use Callback",
     0},
    {0, 0, kRadioStyle, 103, 152, 74, 10, IDC_RADIO_BUFFER, AFX_CTLCLASS_BUTTON,
     "Use Current Buffer", 0},
};

// The icon row has null text and gives its picture by resource number in the last field, which is
// 0 in the other rows. Version and year are literals, not read from the version record.
const AFX_DLGITEM kAboutItems[] = {
    {0, 0, kChild | SS_ICON, 11, 17, 20, 20, IDC_STATIC, AFX_CTLCLASS_STATIC, nullptr,
     IDR_MAINFRAME},
    {0, 0, kChild | SS_LEFT | SS_NOPREFIX | WS_GROUP, 40, 10, 119, 8, IDC_STATIC,
     AFX_CTLCLASS_STATIC, "Tarnwick Version 1.0", 0},
    {0, 0, kChild | SS_LEFT | WS_GROUP, 40, 25, 119, 8, IDC_STATIC, AFX_CTLCLASS_STATIC,
     "Copyright (C) 2026", 0},
    {0, 0, kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 178, 7, 50, 14, IDOK,
     AFX_CTLCLASS_BUTTON, "OK", 0},
};

// The empty last entry marks the end, since the pointer exported below carries no count.
const AFX_DLGTEMPLATE kTemplates[] = {
    {IDD_ABOUTBOX,
     kEnglishUS,
     FALSE,
     0,
     0,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
     0,
     0,
     235,
     55,
     nullptr,
     nullptr,
     "About Tarnwick",
     8,
     0,
     FALSE,
     0,
     "MS Sans Serif",
     kAboutItems,
     static_cast<int>(std::size(kAboutItems))},
    {IDD_CAPTURE_DIALOG,
     kEnglishUS,
     TRUE,
     0,
     WS_EX_APPWINDOW,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT,
     0,
     0,
     320,
     200,
     nullptr,
     nullptr,
     "Tarnwick",
     8,
     0,
     FALSE,
     1,
     "MS Sans Serif",
     kCaptureItems,
     static_cast<int>(std::size(kCaptureItems))},
    {},
};

// 0x80000000 + 0x10000000 + 0xC00000 + 0x80000 + 0x20000 + 0x80 + 0x40. The check covers the flags
// repeated here, not the table's own field, so change both together.
static_assert((WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME |
               DS_SETFONT) == 0x90CA00C0);
// The value above less WS_VISIBLE (0x10000000) and WS_MINIMIZEBOX (0x20000).
static_assert((WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT) == 0x80C800C0);

} // namespace

const AFX_DLGTEMPLATE* g_afxDialogTemplates = kTemplates;
