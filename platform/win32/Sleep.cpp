#include "platform/win32/Sleep.h"

#include "platform/win32/WaitPump.h"

#include <chrono>
#include <thread>

void Sleep(DWORD dwMilliseconds)
{
    IWaitPump* pump = GetWaitPump();
    if (pump == nullptr || dwMilliseconds == 0 || dwMilliseconds == INFINITE) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
        return;
    }
    if (!pump->KeepsPauses()) {
        pump->Pump(0, -1);
        return;
    }
    // The whole pause passes, stop or not; the pump keeps the thread's user served meanwhile.
    std::mutex lock;
    CPumpedWait pause;
    std::unique_lock held(lock);
    pause.Wait(held, dwMilliseconds, [] { return false; });
}
