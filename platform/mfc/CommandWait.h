// AfxCommandWait: a command that runs on a dialog, the handler of a push button's click from the
// dialog's dispatch until it returns, and the busy state the dialog shows while that handler
// waits in the platform (a capture playing a stream): only the stop gestures reach the dialog.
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
    // shows framesReceived (-1 keeps the count shown); after the run's end only a wait with news
    // of pictures (another run's) does, and any wait after a box. Busy, the button that started
    // the command reads "Stop" and takes the focus, the edit fields and radio buttons are
    // disabled and the caption shows the frames received ("Tarnwick - 123 frames"). Resumed when
    // that pumping returns to the handler.
    void Waiting(LONG framesReceived);
    void Resumed() { m_pumping = false; }
    // The wait pump: whether the run's stream is being asked for again, for the caption
    // ("Tarnwick - 123 frames, reconnecting").
    void Reconnecting(bool reconnecting);
    // The wait pump, when the handler's wait for a run has returned the run's end: the dialog
    // leaves the busy state and its fields take input, also while the handler still waits in a
    // pause; until the handler returns or opens a box, its button, Escape and every other command
    // that would start something inside the running one change nothing.
    void RunWaitEnded();
    // A message box about to open on this thread: one that the handler opens itself, outside its
    // waits, comes after the wait it reports on, and the dialog leaves the busy state first.
    void BoxOpening();
    // Whether the dialog's input goes through the command's gate (busy, or after the run's end),
    // which lets through what the dialog may take now.
    bool GatesInput() const { return m_gate != nullptr; }
    // True from the first stop gesture until the handler returns.
    bool StopRequested() const { return m_stop; }

    // The dialog's message handling while busy or after the run's end: true when the message was
    // taken here, as a stop or close gesture or as a command that the dialog does not act on now.
    // Stop or Escape, while busy, asks the wait to stop; closing the window ("Close", the title
    // bar, Alt+F4, the system menu) does too, and ends the dialog with IDCANCEL once the handler
    // has returned, after the run's end as well. The system menu works throughout, its program's
    // own items (the About box) greyed out until the handler returns or opens a box.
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
    // The run's wait has ended; the handler runs on without the busy state.
    bool m_settled = false;
    bool m_pumping = false;
    bool m_stop = false;
    bool m_close = false;
    LONG m_frames = 0;
    bool m_reconnecting = false;

    // What the busy state changed, to put back.
    QString m_caption;
    QString m_buttonText;
    std::vector<QPointer<QWidget>> m_disabled;
    QPointer<QWidget> m_focus;
    std::unique_ptr<InputGate> m_gate;
};
