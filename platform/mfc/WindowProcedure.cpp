/*
 * Carries out messages on the Qt widget behind a window. The entry point answers text, icon and
 * check-state messages itself and passes the rest to the dialog procedure; a control gets 0 for
 * them. Some dialog actions travel on as further messages: a chosen menu item arrives as
 * WM_SYSCOMMAND, SC_CLOSE becomes WM_CLOSE, and that becomes WM_COMMAND with IDCANCEL, so the
 * program can step in along the way.
 */
#include "platform/mfc/WindowProcedure.h"

#include "platform/mfc/DeviceContext.h"
#include "platform/mfc/Icon.h"
#include "platform/mfc/StaticText.h"
#include "platform/mfc/SystemMenu.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>

namespace {

LRESULT SetText(HWND hWnd, LPCSTR text)
{
    QString value = QString::fromUtf8(text ? text : "");
    QWidget* widget = hWnd->widget;
    // The casts below are unchecked: the kind registered with the handle must match the widget's
    // real class.
    switch (hWnd->kind) {
    case AfxWindowKind::Dialog:
        widget->setWindowTitle(value);
        break;
    case AfxWindowKind::PushButton:
    case AfxWindowKind::RadioButton:
        static_cast<QAbstractButton*>(widget)->setText(value);
        break;
    case AfxWindowKind::Edit:
        static_cast<QLineEdit*>(widget)->setText(value);
        break;
    case AfxWindowKind::StaticText:
        AfxSetStaticText(static_cast<QLabel*>(widget), value, hWnd->style);
        break;
    case AfxWindowKind::StaticIcon:
        break;
    }
    return TRUE;
}

QIcon WindowIcon(HWND hWnd)
{
    QIcon icon;
    if (hWnd->bigIcon != nullptr)
        icon.addPixmap(AfxIconPixmap(hWnd->bigIcon));
    if (hWnd->smallIcon != nullptr) {
        // Each dimension is capped separately: 32 by 32 becomes 16 by 16, while a smaller icon
        // keeps its size.
        QSize small = hWnd->smallIcon->size.boundedTo(QSize(16, 16));
        icon.addPixmap(hWnd->smallIcon->images.pixmap(small));
    }
    return icon;
}

LRESULT SetIcon(HWND hWnd, WPARAM which, HICON icon)
{
    // Any value other than ICON_BIG selects the small icon. The reference lets one path read the
    // old icon and store the new.
    HICON& slot = which == ICON_BIG ? hWnd->bigIcon : hWnd->smallIcon;
    HICON previous = slot;
    slot = icon;
    // Qt takes one icon for the window, so it is rebuilt from both slots; replacing one keeps the
    // other.
    hWnd->widget->setWindowIcon(WindowIcon(hWnd));
    return reinterpret_cast<LRESULT>(previous);
}

void SystemCommand(HWND hWnd, UINT command, LPARAM lParam)
{
    QWidget* widget = hWnd->widget;
    // The low four bits are masked off, so 0xF012 is handled as SC_MOVE, 0xF010. A program's own
    // item matches no case and does nothing here.
    switch (command & 0xFFF0) {
    case SC_CLOSE:
        SendMessage(hWnd, WM_CLOSE, 0, 0);
        break;
    case SC_MINIMIZE:
        // Checked again because the command can be sent without going through the menu, where the
        // item would be greyed.
        if (hWnd->style & WS_MINIMIZEBOX)
            widget->showMinimized();
        break;
    case SC_MAXIMIZE:
        if (hWnd->style & WS_MAXIMIZEBOX)
            widget->showMaximized();
        break;
    case SC_RESTORE:
        widget->showNormal();
        break;
    case SC_MOVE:
        // A widget has no QWindow until its native window is created, and then there is nothing to
        // move.
        if (QWindow* window = widget->windowHandle())
            window->startSystemMove();
        break;
    case SC_SIZE:
        // The command names no edge, so the resize takes hold of the bottom right corner.
        if (widget->minimumSize() != widget->maximumSize() && widget->windowHandle())
            widget->windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
        break;
    case SC_KEYMENU:
        // Only the space key opens the menu; other characters are ignored.
        if (lParam == ' ')
            AfxTrackSystemMenu(hWnd, widget->mapToGlobal(QPoint(0, 0)), 0);
        break;
    default:
        break;
    }
}

void ContextMenu(HWND hWnd, LPARAM lParam)
{
    // A value of -1 means the keyboard asked, so there is no pointer position. It must be caught
    // before unpacking, which would read it as the point -1, -1.
    if (lParam == -1) {
        AfxTrackSystemMenu(hWnd, hWnd->widget->mapToGlobal(QPoint(0, 0)), 0);
        return;
    }
    // The halves are signed, since a screen can lie left of or above the primary one: 0xFFF6 is
    // -10, not 65526.
    QPoint at(static_cast<short>(LOWORD(static_cast<uintptr_t>(lParam))),
              static_cast<short>(HIWORD(static_cast<uintptr_t>(lParam))));
    AfxTrackSystemMenu(hWnd, at, lParam);
}

// Closing a dialog is pressing its cancel button, unless that button is disabled.
void Close(HWND hWnd)
{
    // A dialog without a cancel button still gets the command, with a null control handle.
    HWND cancel = AfxDialogItem(hWnd, IDCANCEL);
    if (cancel != nullptr && !cancel->widget->isEnabled())
        return;
    SendMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                reinterpret_cast<LPARAM>(cancel));
}

LRESULT EraseIconBackground(HWND hWnd, HDC hDC)
{
    if (hDC == nullptr || hDC->painter == nullptr)
        return FALSE;
    QWidget* widget = hWnd->widget;
    hDC->painter->fillRect(widget->rect(), widget->palette().window());
    return TRUE;
}

LRESULT DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        SystemCommand(hWnd, static_cast<UINT>(wParam), lParam);
        return 0;
    case WM_CONTEXTMENU:
        ContextMenu(hWnd, lParam);
        return 0;
    case WM_CLOSE:
        Close(hWnd);
        return 0;
    case WM_ICONERASEBKGND:
        return EraseIconBackground(hWnd, reinterpret_cast<HDC>(wParam));
    case DM_GETDEFID:
        // The number goes in the low word and the marker in the high one, so button 1 gives
        // 0x534B0001; 0 means there is no default.
        return hWnd->defaultId ? MAKELPARAM(static_cast<WORD>(hWnd->defaultId), DC_HASDEFID) : 0;
    default:
        return 0;
    }
}

} // namespace

LRESULT AfxDefaultWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The widget can be gone while its handle is still registered. The handlers below rely on this
    // test and use the widget unchecked.
    if (!AfxIsWindow(hWnd) || hWnd->widget == nullptr)
        return 0;
    switch (message) {
    case WM_SETTEXT:
        return SetText(hWnd, reinterpret_cast<LPCSTR>(lParam));
    case WM_SETICON:
        return SetIcon(hWnd, wParam, reinterpret_cast<HICON>(lParam));
    case BM_GETCHECK:
        if (hWnd->kind != AfxWindowKind::RadioButton)
            return BST_UNCHECKED;
        return static_cast<QAbstractButton*>(hWnd->widget.data())->isChecked() ? BST_CHECKED
                                                                               : BST_UNCHECKED;
    case BM_SETCHECK:
        // Anything but BST_CHECKED asks for unchecked, and other kinds of window ignore the
        // message.
        if (hWnd->kind == AfxWindowKind::RadioButton)
            static_cast<QAbstractButton*>(hWnd->widget.data())->setChecked(wParam == BST_CHECKED);
        return 0;
    default:
        break;
    }
    if (hWnd->kind == AfxWindowKind::Dialog)
        return DialogProc(hWnd, message, wParam, lParam);
    return 0;
}
