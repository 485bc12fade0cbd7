// FrameFileRecord: how the frame-file writers tell the run they write for what became of each
// file, and keep the folder they write in open for the run. Each call goes to the calling thread's
// current run record: on the streaming thread the run whose grabber is calling back, on a writer's
// thread the run of the file it writes, on the thread that runs the graph its own run until Stop.
// Outside a run nothing is kept and writing is never stopped. Any thread; nothing throws.
#pragma once

#include "platform/com/HResult.h"

#include <memory>
#include <string>

class CRunRecord;

// The record that frame-file outcomes on the calling thread belong to: the one a
// CFrameFileRunScope made current, else the one MakeFrameFileRunCurrent last gave this thread
// while it is still alive, else null.
std::shared_ptr<CRunRecord> CurrentFrameFileRun();
// The thread that starts a run: its frame files (the snapshot) belong to the run until the record
// is gone. Kept without a reference.
void MakeFrameFileRunCurrent(const std::shared_ptr<CRunRecord>& record);

// Makes record current on the calling thread for the scope's life (the grabber around its
// callback, a writer around a file), then what was current before.
class CFrameFileRunScope {
public:
    explicit CFrameFileRunScope(std::shared_ptr<CRunRecord> record);
    ~CFrameFileRunScope();
    CFrameFileRunScope(const CFrameFileRunScope&) = delete;
    CFrameFileRunScope& operator=(const CFrameFileRunScope&) = delete;

private:
    std::shared_ptr<CRunRecord> m_record;
    const std::shared_ptr<CRunRecord>* m_previous;
};

// Why a frame file failed for want of memory, in the words every writer gives (the file layer's
// own text for ENOMEM among them).
constexpr const char kFrameFileOutOfMemory[] = "out of memory";

// name as the writer was given it; reason in plain words ("the disk is full", ...). A file that
// failed for want of memory (kFrameFileOutOfMemory) fails the run with E_OUTOFMEMORY and ends it
// at the frame being written, as memory that runs out anywhere in a capture ends it.
void RecordFrameFileWritten(const std::string& name);
void RecordFrameFileFailed(const std::string& name, const std::string& reason);

// No more frame files are to be written in this run, for reason (the disk is nearly full); the
// first reason stays.
void StopFrameFiles(const std::string& reason);
// Why frame files were stopped in this run; empty while writing goes on.
std::string FrameFilesStoppedReason();
// Whether this is the run's first frame file that grows the disk's use (takes more than the file
// it replaces): true once per run, and always outside a run.
bool IsFirstGrowingFrameFile();

// No frame file can be made at all (the folder is missing or refuses them): the run fails with hr
// for reason and ends at the frame being written; no later frame file is tried in it.
void EndRunForFrameFiles(HRESULT hr, const std::string& reason);
// Whether EndRunForFrameFiles, or a file that failed for want of memory, ended the run: a picture delivered before that and still waiting for
// its file is then dropped, as the run drops the pictures still on their way.
bool FrameFilesEndedRun();

// The folder the run keeps open for its frame files whose names have the folder part folderName
// ("" for none), as the writer gave it to KeepFrameFileFolder; null when the run keeps none for
// that name, or outside a run. The run lets it go at its end.
std::shared_ptr<void> KeptFrameFileFolder(const std::string& folderName);
// The writer's folder for the run's files named in folderName, kept in place of the one before;
// outside a run nothing is kept.
void KeepFrameFileFolder(const std::string& folderName, std::shared_ptr<void> folder);
