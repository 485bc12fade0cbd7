#include "platform/mfc/DialogWindow.h"

#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMouseEvent>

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

// The mouse's menu comes when the right button goes up, as on the platform, so the menu never
// runs while the button is still held; the keyboard's comes from the dialog's keys.
void AfxDialogWindow::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void AfxDialogWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::RightButton || !AfxIsWindow(m_hWnd)) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    QPoint at = event->globalPosition().toPoint();
    SendMessage(m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hWnd),
                MAKELPARAM(static_cast<WORD>(at.x()), static_cast<WORD>(at.y())));
}
