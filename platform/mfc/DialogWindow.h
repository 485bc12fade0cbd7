// The top-level widget that shows a dialog. It turns the window system's events into the
// dialog's messages: painting into WM_PAINT, the title bar's close into the close command,
// the release of a right click on the dialog (not on a control that has a menu of its own) into
// WM_CONTEXTMENU, which opens the system menu. User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

#include <QWidget>

class AfxDialogWindow : public QWidget {
public:
    AfxDialogWindow(QWidget* owner, Qt::WindowFlags flags);

    void SetHandle(HWND hWnd) { m_hWnd = hWnd; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    HWND m_hWnd = nullptr;
};
