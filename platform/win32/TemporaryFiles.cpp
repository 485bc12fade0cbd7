#include "platform/win32/TemporaryFiles.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One record per thread writing at the same moment is enough; the graph writes on one thread.
constexpr int kRecords = 64;
constexpr size_t kNameSize = 32;

enum RecordState : int { kFree, kFilling, kPending };

struct Record {
    std::atomic<int> state{kFree};
    int folderFd = -1;
    char name[kNameSize] = {};
};

Record g_records[kRecords];

void AbandonAndEnd(int signal)
{
    AbandonTemporaryFiles();
    // SA_RESETHAND has put back the default action, which this ends the program with.
    ::raise(signal);
}

// Installs the handler for a signal left at its default action; any other disposition is the
// program's own choice.
void HandleIfDefault(int signal)
{
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction ours {};
    ours.sa_handler = AbandonAndEnd;
    ours.sa_flags = SA_RESETHAND;
    sigemptyset(&ours.sa_mask);
    ::sigaction(signal, &ours, nullptr);
}

} // namespace

void AbandonTemporaryFiles()
{
    for (Record& record : g_records)
        if (record.state.load(std::memory_order_acquire) == kPending)
            ::unlinkat(record.folderFd, record.name, 0);
}

int RegisterTemporaryFile(int folderFd, const char* name)
{
    HandleIfDefault(SIGINT);
    HandleIfDefault(SIGTERM);
    if (std::strlen(name) >= kNameSize)
        return -1;
    for (int i = 0; i < kRecords; ++i) {
        int expected = kFree;
        if (!g_records[i].state.compare_exchange_strong(expected, kFilling,
                                                        std::memory_order_acquire))
            continue;
        g_records[i].folderFd = folderFd;
        std::strcpy(g_records[i].name, name);
        g_records[i].state.store(kPending, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetTemporaryFile(int record)
{
    if (record >= 0 && record < kRecords)
        g_records[record].state.store(kFree, std::memory_order_release);
}
