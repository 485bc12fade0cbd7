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
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        DWORD slice = static_cast<DWORD>(left < 20 ? left : 20);
        pump->Pump(slice, -1);
        std::this_thread::sleep_until(std::min(end, Clock::now() + std::chrono::milliseconds(1)));
    }
}
