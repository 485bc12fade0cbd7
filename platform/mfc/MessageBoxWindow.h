// The window of a message box: modal, with the caption, text, buttons and icon that the box's
// type gives, owned by hOwner when that window is shown, and a "Show Details..." button that
// reveals lpszDetails when there are any. User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

// Runs the box until the user answers; returns IDOK, IDCANCEL, IDYES or IDNO.
int AfxShowMessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT nType,
                      LPCSTR lpszDetails = "");
