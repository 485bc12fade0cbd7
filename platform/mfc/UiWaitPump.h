// The wait pump of the user-interface thread (platform/win32/WaitPump.h), which the framework's
// start-up installs: while the platform blocks that thread in a long wait, it runs a restricted
// event loop, so that windows paint, timers fire and the window manager's requests (its pings
// among them) are answered, and the dialog whose command waits shows that it is busy and hears
// its stop gestures (platform/mfc/CommandWait.h), but takes no other input. A wait outside any
// command keeps the windows painted and lets no user input through. User-interface thread only.
#pragma once

#include "platform/win32/WaitPump.h"

class AfxUiWaitPump final : public IWaitPump {
public:
    // Runs the loop for timeoutMs, also when there is nothing to do, so that a caller that pumps
    // in a loop does not spin. True once a stop gesture has reached the waiting command.
    bool Pump(DWORD timeoutMs, LONG framesReceived) override;
    // The caption says "reconnecting" from a close of the stream until it is back or given up.
    void StreamNoticed(const StreamNotice& notice) override;
    // The waiting command's dialog leaves its busy state (platform/mfc/CommandWait.h).
    void RunWaitEnded() override;
};

// Installs the framework's pump on the calling thread, unless that thread already has one (a
// program without windows installs its own).
void AfxInstallUiWaitPump();
