/*
 * Finds a dialog's controls by number and works them with Qt test events. Clicks and Press are
 * sent to the dialog's native window, and Qt routes them to the widget under the point or with the
 * focus; typed text goes straight to the focus widget. The constructors activate the window first,
 * because the keys depend on it. What goes wrong is recorded as a non-fatal test failure, so the
 * calling test runs on.
 */
#include "tests/uisupport/DialogDriver.h"

#include "platform/mfc/WindowHandle.h"
#include "platform/mfc/Wnd.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyleHints>
#include <QTest>
#include <QWindow>

namespace {

// Returns its argument so that the constructors can use it in their initializers. A null or hidden
// window comes back without a wait; a visible one that is not active within 5 seconds fails the
// test but is returned all the same.
QWidget* ActiveWindowOf(QWidget* window)
{
    if (window != nullptr && window->isVisible()) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window, 5000))
            ADD_FAILURE() << "window '" << window->windowTitle().toStdString()
                          << "' never became active";
    }
    return window;
}

// A key press and release per character; characters without a key of their own come as text.
void TypeText(QWidget* target, const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(target, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

DialogDriver::DialogDriver(QWidget* window) : m_window(ActiveWindowOf(window)) {}

DialogDriver::DialogDriver(const CWnd& dialog)
    : m_window(ActiveWindowOf(AfxWidgetFromHandle(dialog.m_hWnd)))
{}

QWidget* DialogDriver::Control(int nID) const
{
    HWND hCtl = AfxDialogItem(AfxHandleFromWidget(m_window), nID);
    return AfxWidgetFromHandle(hCtl);
}

void DialogDriver::Click(int nID, int afterMs)
{
    QWidget* control = Control(nID);
    if (control == nullptr) {
        ADD_FAILURE() << "no control " << nID;
        return;
    }
    // The event is addressed to the window, so the control's centre is converted to window
    // coordinates: a 60 by 20 control at (100, 40) is hit near (130, 50). Whatever widget lies on
    // top at that point gets the click.
    QPoint at = control->mapTo(m_window, control->rect().center());
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at,
                      afterMs > 0 ? afterMs : -1);
}

int DialogDriver::PastDoubleClickTime()
{
    // One millisecond beyond the limit: an interval of 400 gives 401, which no longer pairs with
    // the click before.
    return QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1;
}

void DialogDriver::RightClick(QPoint pos)
{
    QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, Qt::NoModifier, pos);
}

void DialogDriver::SetText(int nID, const std::string& text)
{
    QWidget* control = Control(nID);
    // qobject_cast gives null for a null pointer too, so this covers both a missing control and
    // one of another type.
    if (qobject_cast<QLineEdit*>(control) == nullptr) {
        ADD_FAILURE() << "no edit field " << nID;
        return;
    }
    // The click brings the focus that the following keys rely on, and the selection makes the
    // first typed character replace the old text.
    Click(nID);
    Press(Qt::Key_A, Qt::ControlModifier);
    // Typing nothing would leave the selected text in place.
    if (text.empty())
        Press(Qt::Key_Delete);
    else
        TypeText(m_window->focusWidget(), QString::fromUtf8(text));
}

void DialogDriver::Press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(m_window->windowHandle(), key, modifiers);
}

void DialogDriver::CloseFromTitleBar()
{
    // What the window manager's WM_DELETE_WINDOW becomes in Qt.
    m_window->windowHandle()->close();
}

int DialogDriver::FocusId() const
{
    HWND hCtl = AfxHandleFromWidget(m_window->focusWidget());
    // A handle without a parent does not belong to a control inside a dialog, so it counts as no
    // focus.
    return hCtl != nullptr && hCtl->parent != nullptr ? hCtl->id : 0;
}

// Tries the readable kinds in turn; a control that exists but is none of them is reported like a
// missing one.
std::string DialogDriver::Text(int nID) const
{
    QWidget* control = Control(nID);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text().toStdString();
    ADD_FAILURE() << "no control " << nID;
    return {};
}

bool DialogDriver::Checked(int nID) const
{
    auto* button = qobject_cast<QAbstractButton*>(Control(nID));
    if (button == nullptr) {
        ADD_FAILURE() << "no button " << nID;
        return false;
    }
    return button->isChecked();
}

void DialogDriver::ChooseMenuItem(QMenu* menu, const std::string& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text().toStdString() == text) {
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(action).center());
            return;
        }
    }
    ADD_FAILURE() << "no menu item " << text;
    // Without this, a menu running modally would stay open and the code that opened it would never
    // get control back.
    menu->close();
}
