#include "platform/win32/OutputJournal.h"

#include <mutex>

namespace {

struct Journal {
    long written = 0;
    long failed = 0;
    std::string firstWritten;
    std::string lastWritten;
    std::string firstFailed;
    std::string firstReason;
};

std::mutex g_lock;
Journal g_journal;

std::string Files(long count) { return std::to_string(count) + (count == 1 ? " frame file" : " frame files"); }

} // namespace

void OutputJournalRecordWritten(const std::string& name)
{
    std::lock_guard lock(g_lock);
    if (g_journal.written++ == 0)
        g_journal.firstWritten = name;
    g_journal.lastWritten = name;
}

void OutputJournalRecordFailed(const std::string& name, const std::string& reason)
{
    std::lock_guard lock(g_lock);
    if (g_journal.failed++ == 0) {
        g_journal.firstFailed = name;
        g_journal.firstReason = reason;
    }
}

std::string OutputJournalTakeSummary()
{
    Journal journal;
    {
        std::lock_guard lock(g_lock);
        std::swap(journal, g_journal);
    }
    std::string summary;
    if (journal.written == 1)
        summary = "1 frame file was written: " + journal.firstWritten + ".";
    else if (journal.written > 1)
        summary = Files(journal.written) + " were written, from " + journal.firstWritten + " to " +
                  journal.lastWritten + ".";
    if (journal.failed > 0) {
        if (!summary.empty())
            summary += "\n";
        summary += std::to_string(journal.failed) + " of " + Files(journal.written + journal.failed) +
                   " could not be written, the first being " + journal.firstFailed + " (" +
                   journal.firstReason + ").";
    }
    return summary;
}
