#include "platform/directshow/graph/RunRecord.h"

#include <new>
#include <utility>

namespace {

struct ThreadRecords {
    std::shared_ptr<CRunRecord> scoped;
    std::weak_ptr<CRunRecord> started;
};

thread_local ThreadRecords t_records;

std::string Files(long count)
{
    return std::to_string(count) + (count == 1 ? " frame file" : " frame files");
}

// An empty name is one the user left empty; it still has to show.
std::string Shown(const std::string& name) { return name.empty() ? "\"\"" : name; }

// Keeps a copy of text, or nothing when there is no memory for it.
void Keep(std::string& field, const std::string& text) noexcept
{
    try {
        field = text;
    } catch (const std::bad_alloc&) {
        field.clear();
    }
}

} // namespace

CRunRecord::CRunRecord(std::vector<ComPtr<IEndStream>> sources) : m_sources(std::move(sources)) {}

void CRunRecord::LimitPictures(LONG frameLimit)
{
    std::lock_guard lock(m_lock);
    m_frameLimit = frameLimit > 0 ? frameLimit : 0;
}

HRESULT CRunRecord::TakePicture()
{
    bool last = false;
    {
        std::lock_guard lock(m_lock);
        if (m_frameLimit > 0 && m_pictures >= m_frameLimit)
            return S_FALSE;
        ++m_pictures;
        last = m_pictures == m_frameLimit;
    }
    if (!last)
        return S_OK;
    EndEarly();
    return S_PICTURE_LAST;
}

LONG CRunRecord::Pictures() const
{
    std::lock_guard lock(m_lock);
    return m_pictures;
}

void CRunRecord::EndEarly()
{
    std::vector<ComPtr<IEndStream>> sources;
    {
        std::lock_guard lock(m_lock);
        if (m_endedEarly)
            return;
        m_endedEarly = true;
        // The copies hold references, so the sources outlive a Close that empties the list while
        // they are being told.
        sources = m_sources;
    }
    for (const ComPtr<IEndStream>& source : sources)
        source->EndStream();
}

bool CRunRecord::EndedEarly() const
{
    std::lock_guard lock(m_lock);
    return m_endedEarly;
}

void CRunRecord::Fail(HRESULT hr, const std::string& reason)
{
    std::lock_guard lock(m_lock);
    // Both overloads make this test, so at most one of the two kinds of reason is ever set.
    if (FAILED(m_failure) || SUCCEEDED(hr))
        return;
    m_failure = hr;
    Keep(m_failureReason, reason);
}

HRESULT CRunRecord::Failure() const
{
    std::lock_guard lock(m_lock);
    return m_failure;
}

std::string CRunRecord::FailureReason() const
{
    std::lock_guard lock(m_lock);
    return m_failureReason;
}

void CRunRecord::EndedBecause(const std::string& reason)
{
    std::lock_guard lock(m_lock);
    if (m_endReason.empty())
        Keep(m_endReason, reason);
}

std::string CRunRecord::EndReason() const
{
    std::lock_guard lock(m_lock);
    return m_endReason;
}

void CRunRecord::FileWritten(const std::string& name)
{
    std::lock_guard lock(m_lock);
    if (m_written++ == 0)
        Keep(m_firstWritten, name);
    else if (m_oneName && name != m_firstWritten)
        m_oneName = false;
    Keep(m_lastWritten, name);
}

void CRunRecord::FileFailed(const std::string& name, const std::string& reason)
{
    std::lock_guard lock(m_lock);
    if (m_failed++ == 0) {
        Keep(m_firstFailed, name);
        Keep(m_firstFailedReason, reason);
    }
}

void CRunRecord::StopFiles(const std::string& reason)
{
    std::lock_guard lock(m_lock);
    if (m_filesStoppedReason.empty())
        Keep(m_filesStoppedReason, reason);
}

std::string CRunRecord::FilesStoppedReason() const
{
    std::lock_guard lock(m_lock);
    return m_filesStoppedReason;
}

std::string CRunRecord::FilesSummary() const
{
    std::lock_guard lock(m_lock);
    std::string summary;
    // Tested before m_oneName, which is also true after a single file.
    if (m_written == 1)
        summary = "1 frame file was written: " + m_lastWritten + ".";
    else if (m_written > 1 && m_oneName)
        summary = std::to_string(m_written) + " frames were written to " + m_lastWritten +
                  ", which holds the last.";
    else if (m_written > 1)
        summary = Files(m_written) + " were written, from " + m_firstWritten + " to " +
                  m_lastWritten + ".";
    if (m_failed > 0) {
        if (!summary.empty())
            summary += "\n";
        // The total is the sum of both counts: 3 written and 2 failed give "2 of 5 frame files
        // could not be written".
        summary += std::to_string(m_failed) + " of " + Files(m_written + m_failed) +
                   " could not be written, the first being " + Shown(m_firstFailed) + " (" +
                   m_firstFailedReason + ").";
    }
    return summary;
}

void CRunRecord::Close()
{
    std::vector<ComPtr<IEndStream>> sources;
    std::lock_guard lock(m_lock);
    sources.swap(m_sources);
}

std::shared_ptr<CRunRecord> CRunRecord::Current()
{
    if (t_records.scoped)
        return t_records.scoped;
    return t_records.started.lock();
}

void CRunRecord::MakeCurrent(const std::shared_ptr<CRunRecord>& record)
{
    t_records.started = record;
}

// Scopes nest: each puts back what it found, so they must end in reverse order, on the thread that
// made them.
CRunRecord::Scope::Scope(std::shared_ptr<CRunRecord> record)
    : m_previous(std::exchange(t_records.scoped, std::move(record)))
{}

CRunRecord::Scope::~Scope() { t_records.scoped = std::move(m_previous); }
