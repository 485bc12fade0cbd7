#include "command/ConsolePump.h"

#include "platform/win32/TemporaryFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Stop signals received since the pump was made; the handlers count them.
std::atomic<int> g_stopSignals{0};
// Wakes since the pump last looked.
std::atomic<bool> g_woken{false};
// A pipe the handlers and Wake write a byte into, so that a pump waiting in poll wakes at once.
int g_wakeRead = -1;
int g_wakeWrite = -1;

constexpr auto kDrawInterval = 250ms;

// A time limit longer than this (about 31 years) is no limit: the deadline must stay countable on
// the steady clock, whose nanoseconds run out after 292 years.
constexpr double kLongestLimitSeconds = 1e9;

std::chrono::steady_clock::duration TimeLimit(double seconds)
{
    if (!(seconds > 0) || seconds > kLongestLimitSeconds)
        return std::chrono::steady_clock::duration::zero();
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// Runs inside the signal handler, so it may use only async-signal-safe calls such as write. A full
// pipe makes the write fail without blocking, and the bytes already in it wake poll just as well.
void WakeWaitingPump()
{
    if (g_wakeWrite >= 0) {
        const char byte = 1;
        ssize_t written = write(g_wakeWrite, &byte, 1);
        (void)written;
    }
}

extern "C" void OnStopSignal(int signal)
{
    // The write below can change errno under the code that the signal interrupted.
    const int savedErrno = errno;
    // fetch_add returns the count before this signal, so SIGTERM after SIGINT is also a second
    // request.
    if (g_stopSignals.fetch_add(1) > 0) {
        // Asked twice: end at once, leaving no half-written frame file, and end by the signal,
        // so that a shell loop around the program stops too.
        AbandonTemporaryFiles();
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signal, &byDefault, nullptr);
        sigset_t own;
        sigemptyset(&own);
        sigaddset(&own, signal);
        // A signal is blocked while its own handler runs; without this, raise would leave it
        // pending.
        sigprocmask(SIG_UNBLOCK, &own, nullptr);
        raise(signal);
        _exit(128 + signal);
    }
    WakeWaitingPump();
    errno = savedErrno;
}

// Carries on after short writes and interruptions; on another error the rest of the text is
// dropped.
void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

// Fractions are cut off: 65.9 seconds give "1:05" and 3725 give "1:02:05".
std::string Elapsed(std::chrono::steady_clock::duration elapsed)
{
    const long total =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

} // namespace

CConsolePump::CConsolePump(double seconds, int progressFd)
    : m_timeLimit(TimeLimit(seconds)), m_progressFd(progressFd), m_start(Clock::now())
{
    g_stopSignals = 0;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wakeRead = wake[0];
        g_wakeWrite = wake[1];
    }
    struct sigaction onStop {};
    onStop.sa_handler = OnStopSignal;
    sigemptyset(&onStop.sa_mask);
    onStop.sa_flags = SA_RESTART;
    sigaction(SIGINT, &onStop, &m_oldInt);
    sigaction(SIGTERM, &onStop, &m_oldTerm);
}

CConsolePump::~CConsolePump()
{
    // The old handlers return before the pipe is closed, so that a later signal does not write to
    // a closed descriptor.
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    if (g_wakeRead >= 0) {
        close(g_wakeRead);
        close(g_wakeWrite);
        g_wakeRead = g_wakeWrite = -1;
    }
}

void CConsolePump::BeginRun(const std::string& announcement, std::function<void()> announced)
{
    // Until the new run has opened the stream.
    m_reconnecting = true;
    m_framesBefore += m_frames;
    m_frames = 0;
    m_announcement = announcement;
    m_announced = std::move(announced);
}

void CConsolePump::Say(const std::string& event)
{
    EndProgress();
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    WriteAll(STDERR_FILENO, std::string("tarnwick-capture: ") + stamp + " " + event + "\n");
}

bool CConsolePump::Pump(DWORD timeoutMs, LONG framesReceived)
{
    if (framesReceived >= 0) {
        m_frames = framesReceived;
        // Only a running graph has news of its pictures: the stream is open.
        m_reconnecting = false;
        if (!m_announcement.empty()) {
            Say(m_announcement);
            m_announcement.clear();
        }
        if (m_announced)
            std::exchange(m_announced, nullptr)();
    }
    Clock::time_point now = Clock::now();
    const bool forever = timeoutMs == INFINITE;
    const Clock::time_point end = now + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    while (!m_stopRequested && !g_woken.exchange(false)) {
        const bool timeUp = m_timeLimit > Clock::duration::zero() && now - m_start >= m_timeLimit;
        if (g_stopSignals.load() > 0 || timeUp) {
            m_stopRequested = true;
            break;
        }
        if (!forever && now >= end)
            break;
        // -1: until a signal or a Wake.
        long long waitMs =
            forever ? -1 : std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        if (m_timeLimit > Clock::duration::zero()) {
            const long long untilLimit =
                std::chrono::ceil<std::chrono::milliseconds>(m_start + m_timeLimit - now).count();
            if (waitMs < 0 || untilLimit < waitMs)
                waitMs = untilLimit;
        }
        pollfd wake{g_wakeRead, POLLIN, 0};
        const int pollMs = static_cast<int>(std::min<long long>(waitMs, INT_MAX));
        if (poll(&wake, g_wakeRead >= 0 ? 1 : 0, pollMs) > 0) {
            char drained[16];
            while (read(g_wakeRead, drained, sizeof drained) > 0) {}
        }
        now = Clock::now();
    }
    if (m_progressFd >= 0 && (!m_lineOpen || now - m_lastDrawn >= kDrawInterval))
        DrawProgress(now);
    return m_stopRequested;
}

DWORD CConsolePump::SliceMs()
{
    // Without a progress line nothing is drawn between the wait's news, which Wake brings.
    return m_progressFd >= 0 ? static_cast<DWORD>(kDrawInterval.count()) : INFINITE;
}

void CConsolePump::Wake()
{
    g_woken = true;
    WakeWaitingPump();
}

void CConsolePump::EndProgress()
{
    if (!m_lineOpen)
        return;
    // Redrawn regardless of kDrawInterval, so the line left on the screen has the final count.
    DrawProgress(Clock::now());
    WriteAll(m_progressFd, "\n");
    m_lineOpen = false;
}

void CConsolePump::StreamNoticed(const StreamNotice& notice)
{
    m_reconnecting =
        notice.kind == StreamNotice::Kind::Closed || notice.kind == StreamNotice::Kind::Asking;
    if (m_teller)
        m_teller(notice);
    if (m_progressFd >= 0)
        DrawProgress(Clock::now());
}

void CConsolePump::DrawProgress(Clock::time_point now)
{
    const Clock::duration elapsed = now - m_start;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const LONG frames = PicturesTaken();
    const double rate = seconds > 0 ? frames / seconds : 0;
    char line[128];
    std::snprintf(line, sizeof line, "\r%ld %s, %.1f frames/s, %s%s\033[K",
                  static_cast<long>(frames), frames == 1 ? "frame" : "frames", rate,
                  Elapsed(elapsed).c_str(), m_reconnecting ? ", reconnecting" : "");
    WriteAll(m_progressFd, line);
    m_lastDrawn = now;
    m_lineOpen = true;
}
