/*
 * Builds a dialog's window from its template, runs it modally or modeless, and routes its
 * messages. DoModal and Create both go through CreateWindowFromTemplate, which sends WM_INITDIALOG
 * before the window is shown. DoModal then spins a local event loop, which EndDialog leaves
 * through the handle's modalLoop pointer; the result travels in m_nModalResult.
 */
#include "platform/mfc/Dialog.h"

#include "platform/mfc/CommandWait.h"
#include "platform/mfc/DialogBuilder.h"
#include "platform/mfc/DialogNavigation.h"
#include "platform/mfc/WinApp.h"
#include "platform/mfc/WindowHandle.h"

#include <QEventLoop>

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd)
{}

CDialog::~CDialog() { DestroyWindow(); }

BOOL CDialog::CreateWindowFromTemplate(CWnd* pParentWnd)
{
    const AFX_DLGTEMPLATE* dialogTemplate = AfxFindDialogTemplate(m_nIDHelp);
    if (dialogTemplate == nullptr || m_hWnd != nullptr)
        return FALSE;
    CWnd* owner = pParentWnd ? pParentWnd : AfxGetMainWnd();
    // A dialog that is itself the main window gets no owner, as it cannot own itself.
    HWND hOwner = owner && owner != this ? owner->m_hWnd : nullptr;
    if (AfxCreateDialogWindow(*dialogTemplate, hOwner, this) == nullptr)
        return FALSE;
    HWND first = AfxNextTabItem(m_hWnd, nullptr, false);
    auto setFocus =
        static_cast<BOOL>(SendMessage(WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0));
    // The WM_INITDIALOG handler may have destroyed the window, so the handle is checked again
    // before its widget is used.
    if (!AfxIsWindow(m_hWnd))
        return FALSE;
    QWidget* window = m_hWnd->widget;
    if (setFocus && AfxIsWindow(first))
        first->widget->setFocus(Qt::TabFocusReason);
    else if (window->focusWidget() == nullptr)
        // Left to the dialog, the focus stays with the dialog itself, not its first control.
        window->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

int CDialog::DoModal()
{
    m_nModalResult = -1;
    if (!CreateWindowFromTemplate(m_pParentWnd))
        return m_nModalResult;
    HWND hWnd = m_hWnd;
    // EndDialog called from OnInitDialog finds no loop to exit; the ended flag makes DoModal skip
    // the loop and return the result at once.
    if (!hWnd->ended) {
        QWidget* window = hWnd->widget;
        window->setWindowModality(Qt::ApplicationModal);
        window->show();
        window->raise();
        window->activateWindow();
        QEventLoop loop;
        hWnd->modalLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
        // The window may have been destroyed while the loop ran. If it still exists, its pointer
        // to this local loop must not outlive the loop.
        if (AfxIsWindow(hWnd))
            hWnd->modalLoop = nullptr;
    }
    DestroyWindow();
    return m_nModalResult;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd)
{
    m_nIDHelp = nIDTemplate;
    m_pParentWnd = pParentWnd;
    if (!CreateWindowFromTemplate(pParentWnd))
        return FALSE;
    if (m_hWnd->style & WS_VISIBLE)
        m_hWnd->widget->show();
    return TRUE;
}

void CDialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    if (!AfxIsWindow(m_hWnd))
        return;
    m_hWnd->ended = true;
    m_hWnd->widget->hide();
    if (m_hWnd->modalLoop != nullptr)
        m_hWnd->modalLoop->exit();
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode)
{
    if (CWnd::OnCmdMsg(nID, nCode))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(nID, nCode);
}

void CDialog::OnOK()
{
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A busy command sees the message first; one that it takes goes no further.
    if (AfxIsWindow(m_hWnd) && m_hWnd->busyCommand != nullptr &&
        m_hWnd->busyCommand->Intercept(message, wParam, lParam))
        return 0;
    auto hCtl = reinterpret_cast<HWND>(lParam);
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && AfxIsWindow(hCtl) &&
        hCtl->parent == m_hWnd && hCtl->kind == AfxWindowKind::PushButton) {
        // Stays on the stack while the handler runs, so its destructor ends the command on return.
        // A WM_COMMAND without a control's handle in lParam does not get here.
        AfxCommandWait command(m_hWnd, LOWORD(wParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }
