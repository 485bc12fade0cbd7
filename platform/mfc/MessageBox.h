// AfxMessageBox: the message box of the program, through the application object (captioned with
// its name, owned by its main window). Modal: returns when the user closes the box, with the
// answer (IDOK for the default type, an OK button only). User-interface thread.
// The box takes the thread's error information (platform/com/ErrorInfo.h): when there is a
// reason, it is the box's details.
#pragma once

#include "platform/mfc/WinUser.h"

int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// A program without windows (the capture command) shows its boxes its own way: text is the box's
// fixed text, details what "Show Details..." would reveal (empty when nothing is known). Returns
// the answer. Installed once at start-up, before any box; null restores the windowed box.
using AfxMessageBoxPresenter = int (*)(LPCSTR text, LPCSTR details, UINT nType);
void AfxSetMessageBoxPresenter(AfxMessageBoxPresenter presenter);
