// CConsolePump: what keeps a capture in a terminal or a script alive while the platform waits on
// the main thread. It watches SIGINT and SIGTERM (the first stops the capture as Stop does in the
// dialog; a second ends the program at once, leaving no temporary file), stops the capture once
// a time limit has passed, and keeps one updating progress line (frames, frames a second, elapsed
// time) on a terminal. It keeps no pauses: nobody watches a window settle, so a pause of the
// capture ends at once. A capture may be several runs of the graph (a reconnect after a break):
// the count shown is over all of them.
//
// Threads: made, pumped and destroyed on the main thread; the signal handlers it installs may run
// on any thread of the process. One pump at a time: it owns the process's handling of the two
// signals while it lives.
#pragma once

#include "platform/win32/WaitPump.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

class CConsolePump final : public IWaitPump {
public:
    // seconds 0 means no time limit, as does a time limit of more than 31 years. progressFd is
    // where the progress line goes, or -1 for none; the pump neither owns nor closes it. The clock
    // of the time limit and of the progress line starts here.
    CConsolePump(double seconds, int progressFd);
    // Restores the handling of the two signals that was there before.
    ~CConsolePump();
    CConsolePump(const CConsolePump&) = delete;
    CConsolePump& operator=(const CConsolePump&) = delete;

    // Waits up to timeoutMs for a stop signal or a Wake. True once a signal came or the time
    // limit passed, and from then on.
    bool Pump(DWORD timeoutMs, LONG framesReceived) override;
    bool KeepsPauses() override { return false; }
    // What the stream did: handed to the teller, and the progress line says "reconnecting" from a
    // close until the stream is back or given up.
    void StreamNoticed(const StreamNotice& notice) override;
    // Where the stream's notices go (the command's one place for what happens); none: not told.
    void TellNoticesTo(std::function<void(const StreamNotice&)> teller)
    {
        m_teller = std::move(teller);
    }

    // Before a run of the graph after the first: the pictures of the run before count as taken,
    // and the progress line says "reconnecting". When announcement is not empty, it is said (see
    // Say) once the new run is running, that is when the stream has been opened, and announced
    // (when set) is called then.
    void BeginRun(const std::string& announcement, std::function<void()> announced = {});
    // Pictures taken in all runs so far.
    LONG PicturesTaken() const { return m_framesBefore + m_frames; }
    // Whether a signal or the time limit has asked to stop.
    bool StopRequested() const { return m_stopRequested; }
    // One line on standard error of what just happened, after the local date and time, below the
    // progress line.
    void Say(const std::string& event);
    // Any thread: the wait under way returns at once, so the capture goes on as soon as its run
    // has ended rather than at the end of a slice.
    void Wake() override;
    // Main thread: as often as the progress line is drawn, or, with none, only when woken.
    DWORD SliceMs() override;

    // Ends the progress line with its last state, so that what follows starts on a line of its
    // own. Harmless when no line was drawn, and when called twice.
    void EndProgress();

private:
    using Clock = std::chrono::steady_clock;

    void DrawProgress(Clock::time_point now);

    Clock::duration m_timeLimit;
    int m_progressFd;
    Clock::time_point m_start;
    Clock::time_point m_lastDrawn{};
    // Pictures of the current run, and of the runs before it.
    LONG m_frames = 0;
    LONG m_framesBefore = 0;
    std::string m_announcement;
    std::function<void()> m_announced;
    std::function<void(const StreamNotice&)> m_teller;
    bool m_reconnecting = false;
    bool m_lineOpen = false;
    bool m_stopRequested = false;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};
