// AfxMessageBox: the message box of the program, through the application object (captioned with
// its name, owned by its main window). Modal: returns when the user closes the box, with the
// answer (IDOK for the default type, an OK button only). User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
