#include "platform/directshow/FrameFileRecord.h"

#include "platform/directshow/graph/RunRecord.h"

void RecordFrameFileWritten(const std::string& name)
{
    if (std::shared_ptr<CRunRecord> run = CRunRecord::Current())
        run->FileWritten(name);
}

void RecordFrameFileFailed(const std::string& name, const std::string& reason)
{
    if (std::shared_ptr<CRunRecord> run = CRunRecord::Current())
        run->FileFailed(name, reason);
}

void StopFrameFiles(const std::string& reason)
{
    if (std::shared_ptr<CRunRecord> run = CRunRecord::Current())
        run->StopFiles(reason);
}

std::string FrameFilesStoppedReason()
{
    std::shared_ptr<CRunRecord> run = CRunRecord::Current();
    return run ? run->FilesStoppedReason() : std::string();
}

bool IsFirstGrowingFrameFile()
{
    std::shared_ptr<CRunRecord> run = CRunRecord::Current();
    return !run || run->FirstGrowingFile();
}

void EndRunForFrameFiles(HRESULT hr, const std::string& reason)
{
    std::shared_ptr<CRunRecord> run = CRunRecord::Current();
    if (!run)
        return;
    run->StopFiles(reason);
    run->FailAtThisPicture(hr, reason);
}

bool FrameFilesEndedRun()
{
    std::shared_ptr<CRunRecord> run = CRunRecord::Current();
    return run && run->EndedAtAPicture();
}

std::shared_ptr<void> KeptFrameFileFolder(const std::string& folderName)
{
    std::shared_ptr<CRunRecord> run = CRunRecord::Current();
    return run ? run->KeptFolder(folderName) : nullptr;
}

void KeepFrameFileFolder(const std::string& folderName, std::shared_ptr<void> folder)
{
    if (std::shared_ptr<CRunRecord> run = CRunRecord::Current())
        run->KeepFolder(folderName, std::move(folder));
}
