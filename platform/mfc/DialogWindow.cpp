#include "platform/mfc/DialogWindow.h"

#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

#include <QCloseEvent>
#include <QContextMenuEvent>

AfxDialogWindow::AfxDialogWindow(QWidget* owner, Qt::WindowFlags flags) : QWidget(owner, flags) {}

void AfxDialogWindow::paintEvent(QPaintEvent*)
{
    if (!AfxIsWindow(m_hWnd))
        return;
    m_hWnd->painting = true;
    SendMessage(m_hWnd, WM_PAINT, 0, 0);
    if (AfxIsWindow(m_hWnd))
        m_hWnd->painting = false;
}

void AfxDialogWindow::closeEvent(QCloseEvent* event)
{
    // The window closes only when the dialog ends.
    event->ignore();
    if (AfxIsWindow(m_hWnd))
        SendMessage(m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void AfxDialogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!AfxIsWindow(m_hWnd))
        return;
    LPARAM where = -1;
    if (event->reason() != QContextMenuEvent::Keyboard) {
        QPoint at = event->globalPos();
        where = MAKELPARAM(static_cast<WORD>(at.x()), static_cast<WORD>(at.y()));
    }
    SendMessage(m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd), where);
}
