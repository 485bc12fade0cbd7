// AfxMessageBox: the message box of the program, through the application object (captioned with
// its name, owned by its main window). Modal: returns when the user closes the box, with the
// answer (IDOK for the default type, an OK button only). User-interface thread.
// A box shows its fixed text exactly as given. When something is known about why (the thread's
// error information, platform/com/ErrorInfo.h, or what one of the system's own terse texts means)
// it also has a "Show Details..." button that reveals it; a box with nothing known has none.
#pragma once

#include "platform/mfc/WinUser.h"

#include <string>

int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// What a box with this text shows under "Show Details...", one line each: what the text means,
// for the terse texts that the capture shows before its outcome (the render failure, the code
// names of the snapshot), then the thread's recorded reason. A box of a terse text leaves the
// record in place, for the outcome box that follows it; any other box takes it. Empty when
// nothing is known.
std::string AfxMessageBoxDetails(LPCSTR lpszText);

// A program without windows (the capture command) shows its boxes its own way: text is the box's
// fixed text, details what "Show Details..." would reveal (empty when nothing is known). Returns
// the answer. Installed once at start-up, before any box; null restores the form of box the
// program links (windowed, or the console form of platform/mfc/ConsoleMessageBox.cpp).
using AfxMessageBoxPresenter = int (*)(LPCSTR text, LPCSTR details, UINT nType);
void AfxSetMessageBoxPresenter(AfxMessageBoxPresenter presenter);
// The presenter installed, or null.
AfxMessageBoxPresenter AfxGetMessageBoxPresenter();
