#include "platform/directshow/base/RunRecord.h"

#include "platform/directshow/MediaEvent.h"
#include "platform/win32/Trace.h"

#include "platform/com/ErrorInfo.h"

#include <cstdint>
#include <new>
#include <utility>

namespace {

// Keeps a copy of text, or nothing when there is no memory for it.
void Keep(std::string& field, const std::string& text) noexcept
{
    try {
        field = text;
    } catch (const std::bad_alloc&) {
        field.clear();
    }
}

// A trace line about the run, which must throw nothing either.
void TraceRun(const char* what, HRESULT hr = S_OK, const std::string& reason = {}) noexcept
{
    if (!TraceEnabled())
        return;
    try {
        Trace(std::string(what) + (FAILED(hr) ? " " + TraceCode(hr) : std::string()) +
              (reason.empty() ? std::string() : ": " + reason));
    } catch (...) {
        // Left out for want of memory.
    }
}

// The first reason given stays.
void KeepFirst(std::string& field, const std::string& text) noexcept
{
    if (field.empty())
        Keep(field, text);
}

} // namespace

void SayWhenOutOfMemory(HRESULT hr) noexcept
{
    if (hr != E_OUTOFMEMORY)
        return;
    try {
        if (PeekErrorReason().empty())
            SetErrorReason(kNotEnoughMemoryReason);
    } catch (const std::bad_alloc&) {
        // Nothing can be said without memory; the failure's code stays.
    }
}

CRunRecord::CRunRecord(std::vector<ComPtr<IEndStream>> sources) : m_sources(std::move(sources)) {}

void CRunRecord::LimitPictures(LONG frameLimit)
{
    std::lock_guard lock(m_lock);
    m_frameLimit = frameLimit > 0 ? frameLimit : 0;
}

void CRunRecord::SpacePictures(REFERENCE_TIME interval)
{
    std::lock_guard lock(m_lock);
    m_schedule.SetInterval(interval);
    m_decidedBeforeTaking = false;
}

bool CRunRecord::PicturesSpaced() const
{
    std::lock_guard lock(m_lock);
    return m_schedule.Spaced();
}

REFERENCE_TIME CRunRecord::PictureInterval() const
{
    std::lock_guard lock(m_lock);
    return m_schedule.Interval();
}

HRESULT CRunRecord::DecidePicture(const REFERENCE_TIME* start)
{
    std::lock_guard lock(m_lock);
    m_decidedBeforeTaking = true;
    return start == nullptr || !m_schedule.Spaced() || m_schedule.Due(*start) ? S_OK
                                                                              : S_PICTURE_NOT_DUE;
}

bool CRunRecord::WouldTakePicture(const REFERENCE_TIME* start, const REFERENCE_TIME* previous) const
{
    std::lock_guard lock(m_lock);
    return start == nullptr || !m_schedule.Spaced() || m_schedule.WouldBeDue(*start, previous);
}

void CRunRecord::PicturesPassedOver(REFERENCE_TIME start)
{
    std::lock_guard lock(m_lock);
    m_schedule.PassedOver(start);
}

HRESULT CRunRecord::TakePicture(const REFERENCE_TIME* start)
{
    bool last = false;
    {
        std::lock_guard lock(m_lock);
        if (m_picturesEnded || (m_frameLimit > 0 && m_pictures >= m_frameLimit))
            return S_FALSE;
        if (!m_decidedBeforeTaking && m_schedule.Spaced() && start != nullptr &&
            !m_schedule.Due(*start))
            return S_PICTURE_NOT_DUE;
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
        // Taken, not copied: only this request reaches them, and a copy could want memory.
        sources.swap(m_sources);
    }
    TraceRun("the run is to end early: its sources are told to end their streams");
    for (const ComPtr<IEndStream>& source : sources)
        source->EndStream();
}

void CRunRecord::FailAtThisPicture(HRESULT hr, const std::string& reason)
{
    Fail(hr, reason);
    {
        std::lock_guard lock(m_lock);
        m_picturesEnded = true;
    }
    EndEarly();
}

bool CRunRecord::EndedAtAPicture() const
{
    std::lock_guard lock(m_lock);
    return m_picturesEnded;
}

bool CRunRecord::EndedEarly() const
{
    std::lock_guard lock(m_lock);
    return m_endedEarly;
}

void CRunRecord::Fail(HRESULT hr, const std::string& reason)
{
    {
        std::lock_guard lock(m_lock);
        if (FAILED(m_failure) || SUCCEEDED(hr))
            return;
        m_failure = hr;
        Keep(m_failureReason, reason);
    }
    TraceRun("the run failed with", hr, reason);
}

HRESULT CRunRecord::Failure() const
{
    std::lock_guard lock(m_lock);
    return m_failure;
}

void CRunRecord::Fail(HRESULT hr, std::function<std::string(LONG pictures)> reasonFor)
{
    {
        std::lock_guard lock(m_lock);
        if (FAILED(m_failure) || SUCCEEDED(hr))
            return;
        m_failure = hr;
        m_failureReasonFor = std::move(reasonFor);
    }
    TraceRun("the run failed with", hr);
}

std::string CRunRecord::FailureReason() const
{
    std::function<std::string(LONG)> reasonFor;
    LONG pictures = 0;
    HRESULT failure = S_OK;
    std::string reason;
    try {
        {
            std::lock_guard lock(m_lock);
            failure = m_failure;
            if (m_failureReasonFor) {
                reasonFor = m_failureReasonFor;
                pictures = m_pictures;
            } else {
                reason = m_failureReason;
            }
        }
        if (reasonFor)
            reason = reasonFor(pictures);
    } catch (const std::bad_alloc&) {
        reason.clear();
    }
    // Where memory ran out, the words of the failure could not always be made.
    if (reason.empty() && failure == E_OUTOFMEMORY)
        return kNotEnoughMemoryReason;
    return reason;
}

void CRunRecord::NoteStream(StreamNotice notice)
{
    std::lock_guard lock(m_lock);
    try {
        m_streamNotices.push_back(std::move(notice));
    } catch (const std::bad_alloc&) {
        // A notice that cannot be kept is not told; the run goes on.
        return;
    }
    if (m_noticeWaker != nullptr)
        m_noticeWaker->Wake();
}

void CRunRecord::WakeOnNotice(IWaitPump* pump)
{
    std::lock_guard lock(m_lock);
    m_noticeWaker = pump;
}

std::vector<StreamNotice> CRunRecord::TakeStreamNotices()
{
    std::lock_guard lock(m_lock);
    return std::exchange(m_streamNotices, {});
}

void CRunRecord::EndedBecause(const std::string& reason)
{
    std::lock_guard lock(m_lock);
    KeepFirst(m_endReason, reason);
}

std::string CRunRecord::EndReason() const
{
    std::lock_guard lock(m_lock);
    return m_endReason;
}

void CRunRecord::NotePictures(const std::string& note)
{
    if (note.empty())
        return;
    std::lock_guard lock(m_lock);
    Keep(m_pictureNotes, m_pictureNotes.empty() ? note : m_pictureNotes + "\n" + note);
}

std::string CRunRecord::PictureNotes() const
{
    std::lock_guard lock(m_lock);
    return m_pictureNotes;
}

void CRunRecord::FileWritten(const std::string& name)
{
    std::lock_guard lock(m_lock);
    if (m_files.written == 0)
        Keep(m_files.firstWritten, name);
    else if (m_files.oneName && name != m_files.firstWritten)
        m_files.oneName = false;
    Keep(m_files.lastWritten, name);
    m_files.written = static_cast<LONG>(static_cast<ULONG>(m_files.written) + 1u);
}

void CRunRecord::FileFailed(const std::string& name, const std::string& reason)
{
    std::lock_guard lock(m_lock);
    if (m_files.failed == 0) {
        Keep(m_files.firstFailed, name);
        Keep(m_files.firstFailedReason, reason);
    }
    m_files.failed = static_cast<LONG>(static_cast<ULONG>(m_files.failed) + 1u);
}

void CRunRecord::StopFiles(const std::string& reason)
{
    std::lock_guard lock(m_lock);
    KeepFirst(m_filesStoppedReason, reason);
}

std::string CRunRecord::FilesStoppedReason() const
{
    std::lock_guard lock(m_lock);
    return m_filesStoppedReason;
}

bool CRunRecord::FirstGrowingFile()
{
    std::lock_guard lock(m_lock);
    return !std::exchange(m_grown, true);
}

void CRunRecord::GrownBefore()
{
    std::lock_guard lock(m_lock);
    m_grown = true;
}

void CRunRecord::LeaveCurrentBufferUnread()
{
    std::lock_guard lock(m_lock);
    m_currentBufferUnread = true;
}

bool CRunRecord::KeepsCurrentBuffer() const
{
    std::lock_guard lock(m_lock);
    return !m_currentBufferUnread;
}

LONG CRunRecord::FilesWritten() const
{
    std::lock_guard lock(m_lock);
    return m_files.written;
}

LONG CRunRecord::FilesFailed() const
{
    std::lock_guard lock(m_lock);
    return m_files.failed;
}

RunOutcome CRunRecord::Outcome(LONG completion) const
{
    RunOutcome outcome;
    outcome.ending = EndedAtAPicture()             ? RunEnding::FailedToWrite
                     : completion == EC_ERRORABORT ? RunEnding::Broken
                     : completion == EC_COMPLETE   ? RunEnding::Completed
                                                   : RunEnding::Stopped;
    outcome.failure = Failure();
    outcome.reason = FailureReason();
    outcome.endReason = EndReason();
    outcome.pictures = Pictures();
    outcome.files = Files();
    return outcome;
}

FrameFileTally CRunRecord::Files() const
{
    std::lock_guard lock(m_lock);
    return m_files;
}

std::shared_ptr<void> CRunRecord::KeptFolder(const std::string& folderName) const
{
    std::lock_guard lock(m_lock);
    return m_keptFolder && m_keptFolderName == folderName ? m_keptFolder : nullptr;
}

void CRunRecord::KeepFolder(const std::string& folderName, std::shared_ptr<void> folder)
{
    // What is let go here, and folder when it is not kept, are closed once the lock is released.
    std::shared_ptr<void> previous;
    std::lock_guard lock(m_lock);
    if (m_closed)
        return;
    try {
        m_keptFolderName = folderName;
    } catch (const std::bad_alloc&) {
        // Nothing is kept; the writer opens the folder again for its next file.
        previous = std::exchange(m_keptFolder, nullptr);
        return;
    }
    previous = std::exchange(m_keptFolder, std::move(folder));
}

void CRunRecord::Close()
{
    std::vector<ComPtr<IEndStream>> sources;
    std::shared_ptr<void> folder;
    std::lock_guard lock(m_lock);
    m_closed = true;
    sources.swap(m_sources);
    folder.swap(m_keptFolder);
}
