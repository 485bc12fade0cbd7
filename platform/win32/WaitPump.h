// WaitPump: what keeps a thread's user alive while the platform blocks that thread in a long wait
// (opening a stream, waiting for its end, the pause after it). The framework installs one on the
// user-interface thread, which paints, answers the window manager and watches the stop gestures;
// a program without windows may install its own (signals, progress on a terminal). On a thread
// without a pump the platform's waits simply block.
//
// Every such wait is one CPumpedWait: Sleep, the reader's Load and the graph's WaitForCompletion
// all wait through it, so a pump is called the same way wherever the platform blocks.
#pragma once

#include "platform/win32/StreamNotice.h"
#include "platform/win32/WinTypes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class IWaitPump {
public:
    // The thread that installed the pump calls this from inside a platform wait, at least every
    // SliceMs while the wait lasts, never holding a lock of the platform's. It handles what its
    // user needs for about timeoutMs at most and returns. framesReceived is the number of pictures the
    // running capture has received so far, or -1 when the wait has no news of it. True once the
    // user has asked to stop what is being waited for; it stays true until the capture has ended.
    virtual bool Pump(DWORD timeoutMs, LONG framesReceived) = 0;

    // The same thread, inside a wait for a graph's run, before a Pump call: what the run's stream
    // did since the last call, in order. A pump without a use for it (the default) ignores it.
    virtual void StreamNoticed(const StreamNotice&) {}

    // The same thread, when its wait for a graph's run has ended with the run's end (the graph's
    // WaitForCompletion, after that wait's last Pump, before it returns): what the thread does
    // next (a pause, the outcome) no longer waits for the run, so a stop asked from now on has
    // nothing to stop. Waits that follow are pumped as before. Not called for a wait that timed
    // out or found no run. A pump without a state of its own for the run (the default) ignores it.
    virtual void RunWaitEnded() {}

    // Any thread, at any moment: what the wait is for may have come, so the Pump call under way,
    // or else the next one, should return soon. It must not block. A pump without it (the
    // default) lets the wait see the news at the end of its slice.
    virtual void Wake() {}

    // The same thread: the longest a wait leaves between two calls of Pump, whose timeoutMs is
    // then up to this. A pump that keeps its own deadlines and returns at once on Wake may ask for
    // more than the default, and so sleep until something happens; INFINITE: no limit.
    virtual DWORD SliceMs() { return 50; }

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

// CPumpedWait: a condition that threads wait on, with the calling thread's pump served while it
// waits. The state waited for is guarded by a mutex of the caller's; whoever changes it calls
// NotifyAll holding that mutex, which also wakes the pump of every thread waiting.
//
// A wait on a thread with a pump goes in slices of at most the pump's SliceMs: the pump is called
// (the lock released), then what is left of the slice, at most 50 ms of it, is waited on the
// condition, so a pump that returns at once does not make the wait spin. The first time the pump asks to stop, the wait's OnStop is
// called once (the lock released) and the wait goes on until its condition holds or its time is
// up: a stop is a request to whatever is waited for, never a way out of the wait.
class CPumpedWait {
public:
    using Clock = std::chrono::steady_clock;

    struct Pumping {
        // The pictures received so far, for the pump; null: -1, no news. Called without the lock.
        // After the condition holds, the pump is called once more with the final count.
        std::function<LONG()> framesReceived;
        // What the stream did since the last call, for the pump; null: nothing. Called without
        // the lock.
        std::function<std::vector<StreamNotice>()> streamNotices;
        // Called once, without the lock, the first time the pump asks to stop; null: the wait
        // lasts its whole time whatever the pump says.
        std::function<void()> onStop;
    };

    // Any thread, holding the lock of the state waited for, after changing it.
    void NotifyAll();

    // The calling thread, holding lock (released while it waits and while its pump runs), until
    // done() holds (checked under the lock) or, unless timeoutMs is INFINITE, that many
    // milliseconds have passed. Whether done() held.
    bool Wait(std::unique_lock<std::mutex>& lock, DWORD timeoutMs,
              const std::function<bool()>& done, const Pumping& pumping = {});

private:
    std::condition_variable m_changed;
    // The pumps of the threads waiting, under the caller's lock.
    std::vector<IWaitPump*> m_pumps;
};
