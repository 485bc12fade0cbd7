// WindowWatcher: runs a test's action on the next window of a kind that the program opens,
// from inside that window's own modal run, so that a test can drive a nested modal window (the
// About box, the system menu) while the code that opened it waits:
//
//     WindowWatcher windows;
//     windows.OnNextWindow("About Tarnwick", [](QWidget* about) {
//         DialogDriver(about).Press(Qt::Key_Escape);
//     });
//     dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX);   // returns once the action closed the box
//     EXPECT_EQ(windows.Captions(), ...);
//
// Actions run once each, in the order they were given for their kind. User-interface thread.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

class WindowWatcher : public QObject {
public:
    WindowWatcher();
    ~WindowWatcher() override;

    // The next top-level window (not a message box or menu) whose caption is `caption`.
    void OnNextWindow(const std::string& caption, std::function<void(QWidget*)> action);
    // The next popup menu.
    void OnNextPopupMenu(std::function<void(QMenu*)> action);

    // Captions of the top-level windows shown while watching, in order.
    const std::vector<std::string>& Captions() const { return m_captions; }
    // Actions given but not yet run.
    size_t Pending() const { return m_windowActions.size() + m_menuActions.size(); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct WindowAction {
        std::string caption;
        std::function<void(QWidget*)> action;
    };
    std::deque<WindowAction> m_windowActions;
    std::deque<std::function<void(QMenu*)>> m_menuActions;
    std::vector<std::string> m_captions;
};
