// WaitPump: what keeps a thread's user alive while the platform blocks that thread in a long wait
// (opening a stream, waiting for its end, the pause after it). The framework installs one on the
// user-interface thread, which paints, answers the window manager and watches the stop gestures;
// a program without windows may install its own (signals, progress on a terminal). On a thread
// without a pump the platform's waits simply block.
#pragma once

#include "platform/win32/WinTypes.h"

class IWaitPump {
public:
    // The thread that installed the pump calls this from inside a platform wait, at least every
    // 50 ms while the wait lasts, never holding a lock of the platform's. It handles what its user
    // needs for about timeoutMs at most and returns. framesReceived is the number of pictures the
    // running capture has received so far, or -1 when the wait has no news of it. True once the
    // user has asked to stop what is being waited for; it stays true until the capture has ended.
    virtual bool Pump(DWORD timeoutMs, LONG framesReceived) = 0;

    // Read once, on the same thread, when a graph starts running: the number of pictures after
    // which the run is to be stopped as if the user had asked, or 0 for no limit.
    virtual LONG FrameLimit() { return 0; }

    // Read by Sleep on the same thread: whether a pause lasts its whole time. A pump whose thread
    // has a window keeps pauses as asked; one whose user waits only for the outcome (a program
    // without windows) may end them at once, after one call of Pump.
    virtual bool KeepsPauses() { return true; }

protected:
    ~IWaitPump() = default;
};

// Per thread; the caller keeps the pump alive while it is installed. Null removes it.
void SetWaitPump(IWaitPump* pump);
// The calling thread's pump, or null.
IWaitPump* GetWaitPump();
