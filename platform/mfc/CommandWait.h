// A command that runs on a dialog: the handler of a push button's click, from the dialog's
// dispatch until it returns, and the busy state the dialog shows while that handler waits in the
// platform (a capture playing a stream). The dialog enters the busy state at the handler's first
// wait, through the user-interface thread's wait pump: the button that started the command reads
// "Stop" and takes the focus, the edit fields and radio buttons are disabled, the caption shows
// the frames received so far ("Tarnwick - 123 frames"), and no user input reaches the dialog but
// the stop gestures. Pressing Stop or Escape asks the wait to stop; closing the window ("Close",
// the title bar, Alt+F4, the system menu) does too, and ends the dialog with IDCANCEL once the
// handler has returned. The busy state ends when the handler's wait does: once the handler runs
// on after its waits and opens a message box (the capture's outcome), the dialog is as it was
// before while the box is up, and a later wait enters the busy state anew; at the latest when the
// handler returns. The system menu works during the wait, with the program's own items (the
// About box) greyed out.
// Internal to the framework (and its tests); user-interface thread only. The graph's streaming
// thread never reaches any of it: the frame count comes in as an argument of the pump.
#pragma once

#include "platform/mfc/WinUser.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class AfxCommandWait {
public:
    // The dialog's dispatch makes one around the handler of BN_CLICKED from push button nID.
    AfxCommandWait(HWND hDlg, int nID);
    ~AfxCommandWait();
    AfxCommandWait(const AfxCommandWait&) = delete;
    AfxCommandWait& operator=(const AfxCommandWait&) = delete;

    // The innermost command running on this thread, or null.
    static AfxCommandWait* Current();

    // The wait pump, at each wait of the handler: enters the busy state on the first call and
    // shows framesReceived (-1 keeps the count shown); Resumed when that pumping returns to the
    // handler.
    void Waiting(LONG framesReceived);
    void Resumed() { m_pumping = false; }
    // A message box about to open on this thread: one that the handler opens itself, outside its
    // waits, comes after the wait it reports on, and the dialog leaves the busy state first.
    void BoxOpening();
    bool IsBusy() const { return m_busy; }
    // True from the first stop gesture until the handler returns.
    bool StopRequested() const { return m_stop; }

    // The dialog's message handling while busy: true when the message was taken here, as a stop
    // gesture or as input that a busy dialog does not act on.
    bool Intercept(UINT message, WPARAM wParam, LPARAM lParam);

private:
    class InputGate;

    void RequestStop() { m_stop = true; }
    void RequestClose();

    void Enter();
    void Leave();
    void ShowCount();

    HWND m_hDlg;
    int m_nID;
    AfxCommandWait* m_outer;
    bool m_busy = false;
    bool m_pumping = false;
    bool m_stop = false;
    bool m_close = false;
    LONG m_frames = 0;

    // What the busy state changed, to put back.
    QString m_caption;
    QString m_buttonText;
    std::vector<QPointer<QWidget>> m_disabled;
    QPointer<QWidget> m_focus;
    std::unique_ptr<InputGate> m_gate;
};
