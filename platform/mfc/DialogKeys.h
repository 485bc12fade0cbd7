// The dialog manager's keyboard, ahead of the controls: Tab and Shift+Tab between tab stops,
// arrows within a group of buttons (an automatic radio button reached so is checked), Enter for
// the focused push button or else the default one, Escape for IDCANCEL, Alt+Space, the Menu key
// and Shift+F10 for the system menu, Alt+F4 for the close command, F1 for help. It also moves the
// default-button look to a push button while that has the focus. User-interface thread.
#pragma once

#include "platform/mfc/WinUser.h"

#include <QObject>

class AfxDialogKeys : public QObject {
public:
    AfxDialogKeys(HWND hDlg, QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OnKey(QObject* watched, int key, Qt::KeyboardModifiers modifiers);
    void OnFocus(QObject* watched);
    void Command(int nID);

    HWND m_hDlg;
};
