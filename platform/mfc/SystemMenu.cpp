/*
 * Builds a window's menu record on first request, brings its enabled flags up to date on each
 * successful one, and shows it as a Qt popup. The record belongs to the window's handle, so items
 * the program appends last from call to call until a revert. Tracking fetches the menu through the
 * same getter, so the flags are current when the popup is built, and the choice goes back to the
 * window as a message.
 */
#include "platform/mfc/SystemMenu.h"

#include "platform/mfc/Menu.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

#include <QMenu>

namespace {

void FillWithPlatformItems(HMENU menu)
{
    // Assigning the whole list, rather than adding to it, is what makes a revert drop the appended
    // items.
    menu->items = {
        {MF_STRING, SC_RESTORE, "&Restore"},     {MF_STRING, SC_MOVE, "&Move"},
        {MF_STRING, SC_SIZE, "&Size"},           {MF_STRING, SC_MINIMIZE, "Mi&nimize"},
        {MF_STRING, SC_MAXIMIZE, "Ma&ximize"},   {MF_SEPARATOR, 0, {}},
        {MF_STRING, SC_CLOSE, "&Close\tAlt+F4"},
    };
}

// What the window's style and state allow right now.
void UpdatePlatformItems(HWND hWnd, CMenu& menu)
{
    QWidget* widget = hWnd->widget;
    bool minimized = widget->isMinimized();
    bool maximized = widget->isMaximized();
    // A maximised window with both boxes gets Restore and Minimize, while Move, Size and Maximize
    // are greyed.
    bool normal = !minimized && !maximized;
    auto enable = [&menu](UINT id, bool on) {
        menu.EnableMenuItem(id, MF_BYCOMMAND | (on ? MF_STRING : MF_GRAYED));
    };
    enable(SC_RESTORE, !normal);
    enable(SC_MOVE, !maximized);
    // Equal minimum and maximum sizes mark a fixed-size window, which has nothing to resize.
    enable(SC_SIZE, normal && widget->minimumSize() != widget->maximumSize());
    enable(SC_MINIMIZE, !minimized && (hWnd->style & WS_MINIMIZEBOX));
    enable(SC_MAXIMIZE, !maximized && (hWnd->style & WS_MAXIMIZEBOX));
}

} // namespace

CMenu* AfxGetSystemMenu(HWND hWnd, BOOL bRevert)
{
    if (!AfxIsWindow(hWnd) || (hWnd->style & WS_SYSMENU) == 0)
        return nullptr;
    if (hWnd->systemMenu == nullptr) {
        hWnd->systemMenu = std::make_unique<HMENU__>();
        FillWithPlatformItems(hWnd->systemMenu.get());
        hWnd->systemMenuWrapper = std::make_unique<CMenu>();
        // The wrapper only points at the record; the handle owns both.
        hWnd->systemMenuWrapper->m_hMenu = hWnd->systemMenu.get();
    } else if (bRevert) {
        FillWithPlatformItems(hWnd->systemMenu.get());
    }
    UpdatePlatformItems(hWnd, *hWnd->systemMenuWrapper);
    return bRevert ? nullptr : hWnd->systemMenuWrapper.get();
}

void AfxTrackSystemMenu(HWND hWnd, const QPoint& globalPos, LPARAM lParam)
{
    CMenu* menu = AfxGetSystemMenu(hWnd, FALSE);
    if (menu == nullptr)
        return;
    // While a command waits, the program's own items (the About box) wait with it.
    bool busy = hWnd->busyCommand != nullptr;
    QMenu popup(hWnd->widget);
    popup.setObjectName(QStringLiteral("systemMenu"));
    for (const HMENU__::Item& item : menu->m_hMenu->items) {
        if (item.flags & MF_SEPARATOR) {
            popup.addSeparator();
            continue;
        }
        QAction* action = popup.addAction(QString::fromUtf8(item.text));
        action->setData(QVariant::fromValue(static_cast<qulonglong>(item.id)));
        // SC_SIZE, 0xF000, is the lowest platform number, so during a wait an item numbered 0x0010
        // is greyed while SC_CLOSE, 0xF060, stays available.
        action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0 &&
                           !(busy && item.id < 0xF000));
    }
    QAction* chosen = popup.exec(globalPos);
    if (chosen != nullptr && AfxIsWindow(hWnd))
        SendMessage(hWnd, WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), lParam);
}
