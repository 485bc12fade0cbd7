// The window kinds' own handling of messages, what a message gets when no message map entry
// takes it: texts, icons and check states for every kind; for dialogs the system commands, the
// system menu, closing as cancelling, the minimised background and the default button.
// User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

LRESULT AfxDefaultWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
