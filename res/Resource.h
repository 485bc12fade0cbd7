// The numbers of the program's resources and of the controls in its dialogs.
#pragma once

#define VS_VERSION_INFO 1

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_CAPTURE_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_EDIT_URL 1000
#define IDC_CAPTURE_PIC 1001
#define IDC_EDIT_SAVETO 1002
#define IDC_RADIO_CALLBACK 1003
#define IDC_RADIO_BUFFER 1004

// System-menu command of the About item: a multiple of 16 below the platform's own commands.
#define IDM_ABOUTBOX 0x0010
