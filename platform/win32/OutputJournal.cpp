/*
 * Gathers counts, names and reasons in one mutex-guarded record and turns them into sentences on
 * request. The recording calls update that record in place and the stop query copies from it.
 * Taking the summary swaps in an empty record, so the text is built from a private copy.
 */
#include "platform/win32/OutputJournal.h"

#include <mutex>
#include <new>

namespace {

struct Journal {
    long written = 0;
    long failed = 0;
    std::string firstWritten;
    std::string lastWritten;
    std::string firstFailed;
    std::string firstReason;
    std::string stopReason;
};

std::mutex g_lock;
Journal g_journal;

std::string Files(long count)
{
    return std::to_string(count) + (count == 1 ? " frame file" : " frame files");
}

// An empty name is one the user left empty; it still has to show.
std::string Shown(const std::string& name) { return name.empty() ? "\"\"" : name; }

// Keeps a copy of text, or nothing when there is no memory for it.
void Keep(std::string& field, const std::string& text) noexcept
{
    // A failed assignment leaves the old text in place, so the field is cleared lest an earlier
    // file's name pass for this one.
    try {
        field = text;
    } catch (const std::bad_alloc&) {
        field.clear();
    }
}

} // namespace

void OutputJournalRecordWritten(const std::string& name)
{
    std::lock_guard lock(g_lock);
    // Counting comes before keeping the names, so a name lost for want of memory cannot skew the
    // totals.
    if (g_journal.written++ == 0)
        Keep(g_journal.firstWritten, name);
    Keep(g_journal.lastWritten, name);
}

void OutputJournalRecordFailed(const std::string& name, const std::string& reason)
{
    std::lock_guard lock(g_lock);
    if (g_journal.failed++ == 0) {
        Keep(g_journal.firstFailed, name);
        Keep(g_journal.firstReason, reason);
    }
}

void OutputJournalStopWriting(const std::string& reason)
{
    std::lock_guard lock(g_lock);
    // The text doubles as the stopped flag, so reason must not be empty.
    if (g_journal.stopReason.empty())
        Keep(g_journal.stopReason, reason);
}

std::string OutputJournalWritingStopped()
{
    std::lock_guard lock(g_lock);
    return g_journal.stopReason;
}

std::string OutputJournalTakeSummary()
{
    Journal journal;
    {
        std::lock_guard lock(g_lock);
        // Swapping moves the strings, and formatting then allocates without holding up a recording
        // thread.
        std::swap(journal, g_journal);
    }
    std::string summary;
    if (journal.written == 1)
        summary = "1 frame file was written: " + journal.lastWritten + ".";
    else if (journal.written > 1)
        summary = Files(journal.written) + " were written, from " + journal.firstWritten + " to " +
                  journal.lastWritten + ".";
    if (journal.failed > 0) {
        if (!summary.empty())
            summary += "\n";
        // The total adds both counts: 9 written and 1 failed give "1 of 10 frame files".
        summary += std::to_string(journal.failed) + " of " +
                   Files(journal.written + journal.failed) +
                   " could not be written, the first being " + Shown(journal.firstFailed) + " (" +
                   journal.firstReason + ").";
    }
    return summary;
}
