/*
 * Finds a dialog's control by number and subclasses it with a wrapper object that has no window
 * yet.
 */
#include "platform/mfc/DataExchange.h"

#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

HWND CDataExchange::PrepareCtrl(int nIDC)
{
    return m_pDlgWnd ? AfxDialogItem(m_pDlgWnd->m_hWnd, nIDC) : nullptr;
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    if (pDX == nullptr || rControl.m_hWnd != nullptr)
        return;
    rControl.SubclassWindow(pDX->PrepareCtrl(nIDC));
}
