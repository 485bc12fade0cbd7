// CConsolePump: what keeps a capture in a terminal or a script alive while the platform waits on
// the main thread. It watches SIGINT and SIGTERM (the first stops the capture as Stop does in the
// dialog; a second ends the program at once, leaving no temporary file), stops the capture once
// a time limit has passed, hands the graph its frame limit, and keeps one updating progress line
// (frames, frames a second, elapsed time) on a terminal.
//
// Threads: made, pumped and destroyed on the main thread; the signal handlers it installs may run
// on any thread of the process. One pump at a time: it owns the process's handling of the two
// signals while it lives.
#pragma once

#include "platform/win32/WaitPump.h"

#include <chrono>
#include <csignal>

class CConsolePump final : public IWaitPump {
public:
    // frameLimit 0 and seconds 0 mean no limit. progressFd is where the progress line goes, or
    // -1 for none; the pump neither owns nor closes it. The clock of the time limit and of the
    // progress line starts here.
    CConsolePump(LONG frameLimit, double seconds, int progressFd);
    // Restores the handling of the two signals that was there before.
    ~CConsolePump();
    CConsolePump(const CConsolePump&) = delete;
    CConsolePump& operator=(const CConsolePump&) = delete;

    // Waits up to timeoutMs for a stop signal or a Wake. True once a signal came or the time
    // limit passed, and from then on.
    bool Pump(DWORD timeoutMs, LONG framesReceived) override;
    LONG FrameLimit() override { return m_frameLimit; }
    // Any thread: the wait under way returns at once, so the capture goes on as soon as its run
    // has ended rather than at the end of a slice.
    void Wake() override;

    // Ends the progress line with its last state, so that what follows starts on a line of its
    // own. Harmless when no line was drawn, and when called twice.
    void EndProgress();

private:
    using Clock = std::chrono::steady_clock;

    void DrawProgress(Clock::time_point now);

    LONG m_frameLimit;
    Clock::duration m_timeLimit;
    int m_progressFd;
    Clock::time_point m_start;
    Clock::time_point m_lastDrawn{};
    LONG m_frames = 0;
    bool m_lineOpen = false;
    bool m_stopRequested = false;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};
