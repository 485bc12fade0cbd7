/*
 * Checks how Sleep works with the wait pump installed on the calling thread: the pump is called in
 * slices while the pause lasts, can decline pauses, and is not seen by other threads.
 */
#include "platform/win32/Sleep.h"
#include "platform/win32/WaitPump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class CountingPump : public IWaitPump {
public:
    bool Pump(DWORD timeoutMs, LONG framesReceived) override
    {
        // Returns without waiting out timeoutMs, so a pause lasts its full time only if Sleep goes
        // by more than the number of calls.
        ++calls;
        longest = std::max(longest, timeoutMs);
        lastFrames = framesReceived;
        return true;
    }
    int calls = 0;
    DWORD longest = 0;
    LONG lastFrames = 0;
};

TEST(Sleep, APauseOnAThreadWithAPumpKeepsPumpingAndLastsItsWholeTimeEvenWhenStopIsAsked)
{
    CountingPump pump;
    std::thread thread([&] {
        SetWaitPump(&pump);
        auto start = std::chrono::steady_clock::now();
        Sleep(300);
        auto elapsed = std::chrono::steady_clock::now() - start;
        // Uninstalled before the pump goes out of scope, so the thread keeps no dangling pointer.
        SetWaitPump(nullptr);
        EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    });
    thread.join();
    // With slices of at most 50 ms, 300 ms needs at least 6 calls.
    EXPECT_GE(pump.calls, 300 / 50);
    EXPECT_LE(pump.longest, 50u);
    EXPECT_EQ(pump.lastFrames, -1);
}

TEST(Sleep, APumpThatKeepsNoPausesEndsThePauseAtOnceAfterOneCall)
{
    class NoPauses final : public CountingPump {
    public:
        bool KeepsPauses() override { return false; }
    } pump;
    SetWaitPump(&pump);
    auto start = std::chrono::steady_clock::now();
    Sleep(1000);
    auto elapsed = std::chrono::steady_clock::now() - start;
    SetWaitPump(nullptr);
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    EXPECT_EQ(pump.calls, 1);
    EXPECT_EQ(pump.lastFrames, -1);
}

TEST(Sleep, APumpBelongsToTheThreadThatInstalledIt)
{
    CountingPump pump;
    SetWaitPump(&pump);
    std::thread other([] {
        EXPECT_EQ(GetWaitPump(), nullptr);
        Sleep(30);
    });
    // Joining first makes reading calls below free of a race.
    other.join();
    EXPECT_EQ(GetWaitPump(), &pump);
    SetWaitPump(nullptr);
    EXPECT_EQ(pump.calls, 0);
}

} // namespace
