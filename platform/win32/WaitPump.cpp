#include "platform/win32/WaitPump.h"

#include <algorithm>

namespace {

thread_local IWaitPump* t_pump = nullptr;

// The longest a wait waits on its condition after its pump returned: a pump that returns at once
// is called again this soon, one that slept its slice through at once.
constexpr std::chrono::milliseconds kConditionSlice{50};

} // namespace

void SetWaitPump(IWaitPump* pump) { t_pump = pump; }

IWaitPump* GetWaitPump() { return t_pump; }

void CPumpedWait::NotifyAll()
{
    m_changed.notify_all();
    for (IWaitPump* pump : m_pumps)
        pump->Wake();
}

namespace {

// The stream's notices since the last call, to the pump.
void Tell(IWaitPump* pump, const CPumpedWait::Pumping& pumping)
{
    if (!pumping.streamNotices)
        return;
    for (const StreamNotice& notice : pumping.streamNotices())
        pump->StreamNoticed(notice);
}

} // namespace

bool CPumpedWait::Wait(std::unique_lock<std::mutex>& lock, DWORD timeoutMs,
                       const std::function<bool()>& done, const Pumping& pumping)
{
    const bool forever = timeoutMs == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    IWaitPump* pump = GetWaitPump();
    if (pump == nullptr) {
        if (forever) {
            m_changed.wait(lock, done);
            return true;
        }
        return m_changed.wait_until(lock, deadline, done);
    }

    m_pumps.push_back(pump);
    bool stopped = false;
    bool held = done();
    while (!held) {
        const Clock::time_point start = Clock::now();
        if (!forever && start >= deadline)
            break;
        const DWORD pumpSlice = pump->SliceMs();
        std::chrono::milliseconds slice = std::chrono::milliseconds::max();
        if (pumpSlice != INFINITE)
            slice = std::chrono::milliseconds(pumpSlice);
        if (!forever)
            slice = std::min<std::chrono::milliseconds>(
                slice, std::chrono::ceil<std::chrono::milliseconds>(deadline - start));
        const DWORD sliceMs = slice == std::chrono::milliseconds::max()
                                  ? INFINITE
                                  : static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
                                        slice.count(), INFINITE - 1));
        lock.unlock();
        Tell(pump, pumping);
        const LONG frames = pumping.framesReceived ? pumping.framesReceived() : -1;
        const bool stop = pump->Pump(sliceMs, frames);
        if (stop && !stopped && pumping.onStop) {
            stopped = true;
            pumping.onStop();
        }
        lock.lock();
        held = m_changed.wait_until(lock, start + std::min(slice, kConditionSlice), done);
    }
    m_pumps.erase(std::find(m_pumps.begin(), m_pumps.end(), pump));
    if (held && pumping.framesReceived) {
        // The last pictures may have come after the pump last heard; it shows the final count.
        lock.unlock();
        Tell(pump, pumping);
        pump->Pump(0, pumping.framesReceived());
        lock.lock();
    }
    return held;
}
