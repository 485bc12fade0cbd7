// Keyboard navigation among a dialog's controls, as the platform has it: Tab walks the controls
// with WS_TABSTOP in template order; a group runs from a control with WS_GROUP (or the first
// control) up to the next one, and the arrow keys move within it. Hidden and disabled controls
// are skipped. User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

#include <vector>

// The tab stop after (or, with bPrevious, before) hCtl, wrapping; the first tab stop when hCtl
// is null or no control of hDlg. Null when the dialog has no reachable tab stop.
HWND AfxNextTabItem(HWND hDlg, HWND hCtl, bool bPrevious);

// The controls of hCtl's group, hCtl among them, in template order.
std::vector<HWND> AfxGroupOf(HWND hCtl);

// The next (or previous) reachable control of hCtl's group, wrapping; hCtl itself when it is
// alone.
HWND AfxNextGroupItem(HWND hCtl, bool bPrevious);
