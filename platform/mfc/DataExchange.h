// CDataExchange: one run of a dialog's data exchange, and DDX_Control, which binds a wrapper
// object to one of the dialog's controls. User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd)
    {}

    // The dialog's control numbered nIDC, or null.
    HWND PrepareCtrl(int nIDC);

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Attaches rControl to control nIDC the first time; later runs leave the binding as it is. A
// number that names no control binds nothing.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
