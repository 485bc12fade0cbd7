#include "platform/directshow/FrameFileRecord.h"

#include "platform/directshow/base/RunRecord.h"

#include <new>
#include <utility>

namespace {

// The scope's record, held by the scope itself: a thread_local with a destructor would have the C
// library allocate at its first use on each streaming and writing thread, and end the program
// where that fails. Only a thread that starts runs holds a record of its own.
thread_local const std::shared_ptr<CRunRecord>* t_scoped = nullptr;
thread_local std::weak_ptr<CRunRecord> t_started;

} // namespace

std::shared_ptr<CRunRecord> CurrentFrameFileRun()
{
    if (t_scoped != nullptr && *t_scoped)
        return *t_scoped;
    return t_started.lock();
}

void MakeFrameFileRunCurrent(const std::shared_ptr<CRunRecord>& record) { t_started = record; }

CFrameFileRunScope::CFrameFileRunScope(std::shared_ptr<CRunRecord> record)
    : m_record(std::move(record)), m_previous(std::exchange(t_scoped, &m_record))
{}

CFrameFileRunScope::~CFrameFileRunScope() { t_scoped = m_previous; }

void RecordFrameFileWritten(const std::string& name)
{
    if (std::shared_ptr<CRunRecord> run = CurrentFrameFileRun())
        run->FileWritten(name);
}

void RecordFrameFileFailed(const std::string& name, const std::string& reason)
{
    std::shared_ptr<CRunRecord> run = CurrentFrameFileRun();
    if (!run)
        return;
    run->FileFailed(name, reason);
    if (reason != kFrameFileOutOfMemory)
        return;
    std::string why;
    try {
        why = "The capture ended at the frame file " + name + ": not enough memory to write it.";
    } catch (const std::bad_alloc&) {
        // The record says what the failure's code means.
    }
    run->FailAtThisPicture(E_OUTOFMEMORY, why);
}

void StopFrameFiles(const std::string& reason)
{
    if (std::shared_ptr<CRunRecord> run = CurrentFrameFileRun())
        run->StopFiles(reason);
}

std::string FrameFilesStoppedReason()
{
    std::shared_ptr<CRunRecord> run = CurrentFrameFileRun();
    return run ? run->FilesStoppedReason() : std::string();
}

bool IsFirstGrowingFrameFile()
{
    std::shared_ptr<CRunRecord> run = CurrentFrameFileRun();
    return !run || run->FirstGrowingFile();
}

void EndRunForFrameFiles(HRESULT hr, const std::string& reason)
{
    std::shared_ptr<CRunRecord> run = CurrentFrameFileRun();
    if (!run)
        return;
    run->StopFiles(reason);
    run->FailAtThisPicture(hr, reason);
}

bool FrameFilesEndedRun()
{
    std::shared_ptr<CRunRecord> run = CurrentFrameFileRun();
    return run && run->EndedAtAPicture();
}

std::shared_ptr<void> KeptFrameFileFolder(const std::string& folderName)
{
    std::shared_ptr<CRunRecord> run = CurrentFrameFileRun();
    return run ? run->KeptFolder(folderName) : nullptr;
}

void KeepFrameFileFolder(const std::string& folderName, std::shared_ptr<void> folder)
{
    if (std::shared_ptr<CRunRecord> run = CurrentFrameFileRun())
        run->KeepFolder(folderName, std::move(folder));
}
