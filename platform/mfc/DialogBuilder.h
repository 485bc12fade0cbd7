// Builds a dialog's window from its template: the top-level window with the caption, frame,
// buttons and size that the styles give, the template's font, and each control in template
// order at its place in dialog units, with the meaning of its styles. User-interface thread.
#pragma once

#include "platform/mfc/DialogTemplate.h"

class CWnd;

// The new dialog window, attached to pDialog and owned by hOwner (may be null), hidden; null
// when the template holds a control kind the framework does not have.
HWND AfxCreateDialogWindow(const AFX_DLGTEMPLATE& dialogTemplate, HWND hOwner, CWnd* pDialog);
