// DialogDriver: acts on a dialog window as a user would, with real mouse and key events through
// the window system (Qt's offscreen platform in the tests), and reads its controls back by
// control number. Keys go to whatever control has the focus, as on a keyboard.
//
//     DialogDriver ui(dlg);                    // a CDialog whose window is up, or a QWidget*
//     ui.SetText(IDC_EDIT_URL, "file.asf");    // click into the field, select all, type
//     ui.Click(IDC_RADIO_BUFFER);
//     ui.Click(IDC_CAPTURE_PIC);               // runs the handler before returning
//     ui.Press(Qt::Key_Escape);
//
// Every method fails the current test (and does nothing more) for a control that is not there.
// User-interface thread.
#pragma once

#include <QPoint>
#include <Qt>

#include <string>

class CWnd;
class QMenu;
class QWidget;

class DialogDriver {
public:
    // Waits (boundedly) until the window is active, so that keys reach it.
    explicit DialogDriver(QWidget* window);
    explicit DialogDriver(const CWnd& dialog);

    QWidget* Window() const { return m_window; }
    // The widget of control nID, or null.
    QWidget* Control(int nID) const;

    // A left click in the middle of control nID, afterMs after the previous mouse event as the
    // window system counts time (Qt's tests count their own): a click within the double-click
    // time of the one before is the second half of a double click.
    void Click(int nID, int afterMs = 0);
    // afterMs for a click that is a click of its own, whatever came before.
    static int PastDoubleClickTime();
    // A right click on the dialog itself at pos (client coordinates), away from its controls.
    void RightClick(QPoint pos);
    // Replaces the text of edit field nID by typing: a click into it, Ctrl+A, then the text (or
    // Delete for an empty text).
    void SetText(int nID, const std::string& text);
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The window manager's close request, as the title bar's close button sends it.
    void CloseFromTitleBar();

    // The number of the control holding the focus; 0 when none of the dialog's controls has it.
    int FocusId() const;
    std::string Text(int nID) const;
    bool Checked(int nID) const;

    // Chooses the item with this text (ampersands included) of an open popup menu by a click.
    static void ChooseMenuItem(QMenu* menu, const std::string& text);

private:
    QWidget* m_window;
};
