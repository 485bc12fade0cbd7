/*
 * Key presses go from eventFilter to OnKey, which returns true to consume a key or false to let
 * the watched widget have it. Keys that press a button go through Command and reach the dialog as
 * WM_COMMAND, while Tab and the arrows ask the navigation functions for a control and move the
 * focus there. Focus changes go to OnFocus and are passed on. The handlers use m_hDlg unchecked,
 * relying on the test at the top of eventFilter.
 */
#include "platform/mfc/DialogKeys.h"

#include "platform/mfc/DialogNavigation.h"
#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace {

bool IsButton(HWND hCtl)
{
    return hCtl != nullptr &&
           (hCtl->kind == AfxWindowKind::PushButton || hCtl->kind == AfxWindowKind::RadioButton);
}

void FocusControl(HWND hCtl, Qt::FocusReason reason)
{
    if (hCtl != nullptr && hCtl->widget != nullptr)
        hCtl->widget->setFocus(reason);
}

} // namespace

AfxDialogKeys::AfxDialogKeys(HWND hDlg, QObject* parent) : QObject(parent), m_hDlg(hDlg) {}

bool AfxDialogKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (!AfxIsWindow(m_hDlg))
        return false;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Dropping the keypad flag lets Enter on the number pad count as a plain key in OnKey.
        return OnKey(watched, key->key(), key->modifiers() & ~Qt::KeypadModifier);
    }
    if (event->type() == QEvent::FocusIn)
        OnFocus(watched);
    return false;
}

bool AfxDialogKeys::OnKey(QObject* watched, int key, Qt::KeyboardModifiers modifiers)
{
    HWND focused = AfxHandleFromWidget(qobject_cast<QWidget*>(watched));
    // Focus on the dialog itself counts as no control, so Tab starts at the first tab stop and
    // Enter goes to the default button.
    if (focused == m_hDlg)
        focused = nullptr;
    bool plain = modifiers == Qt::NoModifier;

    if (key == Qt::Key_Space && modifiers == Qt::AltModifier) {
        SendMessage(m_hDlg, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return true;
    }
    if ((key == Qt::Key_Menu && plain) || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // The -1 stands where a mouse click would put its screen position, and marks a menu asked
        // for by keyboard.
        SendMessage(m_hDlg, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m_hDlg), -1);
        return true;
    }
    if (key == Qt::Key_F4 && modifiers == Qt::AltModifier) {
        SendMessage(m_hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    if (key == Qt::Key_F1 && plain) {
        SendMessage(m_hDlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
        return true;
    }
    if (key == Qt::Key_Escape && plain) {
        Command(IDCANCEL);
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
        if (focused != nullptr && focused->kind == AfxWindowKind::PushButton) {
            Command(focused->id);
        } else {
            // The reply carries DC_HASDEFID in its high word and the button's number in its low
            // word; without that mark Enter means IDOK.
            LRESULT defId = SendMessage(m_hDlg, DM_GETDEFID, 0, 0);
            Command(HIWORD(static_cast<uintptr_t>(defId)) == DC_HASDEFID
                        ? LOWORD(static_cast<uintptr_t>(defId))
                        : IDOK);
        }
        return true;
    }
    if (key == Qt::Key_Tab && plain) {
        FocusControl(AfxNextTabItem(m_hDlg, focused, false), Qt::TabFocusReason);
        return true;
    }
    // Qt normally reports Shift+Tab as Key_Backtab, so that key is taken whatever its modifiers.
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
        FocusControl(AfxNextTabItem(m_hDlg, focused, true), Qt::BacktabFocusReason);
        return true;
    }
    bool arrow =
        key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
    // Arrows on other controls fall through unconsumed, so an edit control can still move its
    // caret.
    if (arrow && plain && IsButton(focused)) {
        HWND next = AfxNextGroupItem(focused, key == Qt::Key_Up || key == Qt::Key_Left);
        FocusControl(next, Qt::OtherFocusReason);
        // When no other control of the group is reachable, next is focused itself, and nothing is
        // clicked.
        if (next != focused && next->kind == AfxWindowKind::RadioButton)
            static_cast<QAbstractButton*>(next->widget.data())->click();
        return true;
    }
    return false;
}

void AfxDialogKeys::OnFocus(QObject* watched)
{
    HWND focused = AfxHandleFromWidget(qobject_cast<QWidget*>(watched));
    bool onPushButton = focused != nullptr && focused->kind == AfxWindowKind::PushButton;
    for (HWND child : m_hDlg->children) {
        if (child->kind != AfxWindowKind::PushButton)
            continue;
        // With default button 1, focus on button 2 gives 2 the look and takes it from 1; focus on
        // an edit control gives it back to 1. The defaultId stays as it was.
        bool isDefault = onPushButton ? child == focused : child->id == m_hDlg->defaultId;
        static_cast<QPushButton*>(child->widget.data())->setDefault(isDefault);
    }
}

// Pressing the control numbered nID: the dialog hears BN_CLICKED, unless the control is there
// and disabled.
void AfxDialogKeys::Command(int nID)
{
    HWND control = AfxDialogItem(m_hDlg, nID);
    // A number without a control is still sent, with a null lParam, so Escape works in a dialog
    // that has no IDCANCEL button.
    if (control != nullptr && !control->widget->isEnabled())
        return;
    SendMessage(m_hDlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(nID), BN_CLICKED),
                reinterpret_cast<LPARAM>(control));
}
