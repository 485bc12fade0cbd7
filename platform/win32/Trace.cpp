#include "platform/win32/Trace.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool FromEnvironment()
{
    const char* value = std::getenv("TARNWICK_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::atomic<bool> g_enabled{FromEnvironment()};

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

} // namespace

bool TraceEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void EnableTrace() { g_enabled.store(true); }

void Trace(const std::string& text)
{
    if (!TraceEnabled())
        return;
    try {
        char thread[16] = "";
        if (pthread_getname_np(pthread_self(), thread, sizeof thread) != 0)
            thread[0] = '\0';
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.3f", seconds);
        const std::string line =
            std::string("tarnwick: ") + stamp + " " + thread + ": " + text + "\n";
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t written = write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            done += static_cast<size_t>(written);
        }
    } catch (...) {
        // A line that cannot be made for want of memory is left out.
    }
}

std::string TraceCode(int32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}
