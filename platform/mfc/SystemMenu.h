// The system menu of a window with WS_SYSMENU: the platform's items (restore, move, size,
// minimise, maximise, close), each enabled as the window's style and state allow, and what the
// program appends. Linux desktops keep their own title-bar menu to themselves, so the framework
// shows this one itself; choosing an item sends WM_SYSCOMMAND with its number.
// User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

#include <QPoint>

class CMenu;

// The window's system menu (created on first use); null without WS_SYSMENU or when bRevert
// puts the platform's items back.
CMenu* AfxGetSystemMenu(HWND hWnd, BOOL bRevert);

// Shows the menu at globalPos and runs it until the user chooses or dismisses it; a chosen item
// is sent as WM_SYSCOMMAND with lParam.
void AfxTrackSystemMenu(HWND hWnd, const QPoint& globalPos, LPARAM lParam);
