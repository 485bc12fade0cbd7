// CRunRecord: what one run of a media graph did and why it ended, kept in one place. The graph
// makes one when it leaves Stopped and closes it at Stop; the filters of the run reach it through
// their graph (platform/directshow/GraphRun.h), the frame-file writers through the thread's
// current record (platform/directshow/FrameFileRecord.h); the thread that runs the graph reads
// the outcome once (Outcome). It is the only thing that carries a run's outcome between threads:
// the pictures counted against the limit and the schedule, the request to end early (told once to
// the run's sources), the first failure and its reason, the stream's notices and its end reason,
// each frame file written or failed, and the folder the writer keeps open. Which thread calls is
// said at each method. All of it is behind one lock, never held while anything outside the
// record is called. Recording throws nothing: a name that cannot be kept for want of memory is
// still counted.
#pragma once

#include "platform/com/HResult.h"
#include "platform/directshow/EndStream.h"
#include "platform/directshow/FrameFileTally.h"
#include "platform/directshow/RunOutcome.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/PictureSchedule.h"
#include "platform/win32/StreamNotice.h"
#include "platform/win32/WaitPump.h"
#include "platform/win32/WinTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// TakePicture's answer for the picture that reaches the frame limit.
constexpr HRESULT S_PICTURE_LAST = 0x00000002;
// TakePicture's answer for a picture that comes before the next one the schedule takes.
constexpr HRESULT S_PICTURE_NOT_DUE = 0x00000003;

// The reason of a run that failed for want of memory where its own words could not be made.
constexpr const char kNotEnoughMemoryReason[] = "The capture ended: not enough memory to go on.";
// The reason of a run stopped (by the user) before any picture came: a capture that saved nothing
// would otherwise end without one.
constexpr const char kStoppedBeforeAnyPictureReason[] =
    "The capture was stopped before any picture came.";

// On the calling thread, for a call that failed with hr: where it failed for want of memory and
// left no reason of its own, kNotEnoughMemoryReason is its reason.
void SayWhenOutOfMemory(HRESULT hr) noexcept;

class CRunRecord {
public:
    // sources: told to end their streams when the run is to end early.
    explicit CRunRecord(std::vector<ComPtr<IEndStream>> sources = {});
    CRunRecord(const CRunRecord&) = delete;
    CRunRecord& operator=(const CRunRecord&) = delete;

    // User-interface thread, as the run starts running: the pictures after which it ends as if
    // stopped, 0 for none.
    void LimitPictures(LONG frameLimit);

    // User-interface thread, as the run starts: the stream time between the pictures it takes,
    // in 100 ns units, 0 for every picture (PictureSchedule.h).
    void SpacePictures(REFERENCE_TIME interval);
    // Any thread: whether the run takes pictures on a schedule.
    bool PicturesSpaced() const;
    // Any thread: that stream time, 0 for every picture.
    REFERENCE_TIME PictureInterval() const;

    // The decoder's streaming thread, before a decoded picture is converted, with its start time
    // (null when it has none, which the schedule takes as due): S_OK (the schedule takes it) or
    // S_PICTURE_NOT_DUE (pass over it: the schedule takes a later one). From the first call in a
    // run, the pictures that reach the grabber have been decided here, and TakePicture only
    // counts them.
    HRESULT DecidePicture(const REFERENCE_TIME* start);
    // The decoder's streaming thread, before a packet is decoded: whether the schedule would take
    // a picture at start (null: none) if it came now, after one at previous (null: the last it
    // saw); it takes nothing.
    bool WouldTakePicture(const REFERENCE_TIME* start, const REFERENCE_TIME* previous) const;
    // The decoder's streaming thread: the pictures up to one at start went by undecoded, none of
    // them due (CPictureSchedule::PassedOver).
    void PicturesPassedOver(REFERENCE_TIME start);

    // Streaming thread, before a picture goes to the grabber's callback or buffer, with its start
    // time (null when it has none, which the schedule takes as due): S_OK (take it),
    // S_PICTURE_LAST (take it; the run has all it was to take and is ended behind it),
    // S_PICTURE_NOT_DUE (pass over it: the schedule takes a later one; only for pictures not
    // decided by DecidePicture) or S_FALSE (the limit was reached, or the run failed at an earlier
    // picture: drop it).
    HRESULT TakePicture(const REFERENCE_TIME* start);
    // Any thread: the pictures taken so far.
    LONG Pictures() const;

    // Any thread: ends the run's streams soon, as at their end; the run then completes as stopped
    // by the user, unless it failed. Only the first request reaches the sources, and none after
    // Close.
    void EndEarly();
    bool EndedEarly() const;
    // Any thread: the run fails with hr for reason and ends at the picture taken last: the
    // pictures still on their way are dropped.
    void FailAtThisPicture(HRESULT hr, const std::string& reason);
    // Any thread: whether FailAtThisPicture was called.
    bool EndedAtAPicture() const;

    // Any thread: the run failed with hr, for reason (plain words; may be empty). The first
    // failure stays; later ones are not kept.
    void Fail(HRESULT hr, const std::string& reason);
    // The same with a reason that counts the run's pictures, written when it is read: the pictures
    // on their way when the failure came are delivered after it.
    void Fail(HRESULT hr, std::function<std::string(LONG pictures)> reasonFor);
    // S_OK, or the first failure.
    HRESULT Failure() const;
    // The first failure's reason; for a failure for want of memory that has none,
    // kNotEnoughMemoryReason.
    std::string FailureReason() const;

    // Streaming thread: what the stream did while the run goes on (StreamNotice.h). The waiting
    // thread takes the notices in order, each once.
    void NoteStream(StreamNotice notice);
    std::vector<StreamNotice> TakeStreamNotices();
    // The waiting thread: whose Wake each notice calls from now on (null: none), so that a pump
    // that sleeps until something happens hears of it at once. The pump outlives the setting.
    void WakeOnNotice(IWaitPump* pump);

    // Streaming thread: why the stream ended normally, where the user is to be told (it changed
    // to video of another format); the first reason stays. Stop adds it to the details before
    // the summary.
    void EndedBecause(const std::string& reason);
    std::string EndReason() const;

    // Any thread: what the user is to know of the run's pictures (those a decoder withheld or
    // concealed), one sentence; empty notes nothing. Stop adds the notes, in order, to the
    // details after the end reason.
    void NotePictures(const std::string& note);
    // The notes, one a line.
    std::string PictureNotes() const;

    // Any thread: the outcome of one frame file. name as the writer was given it; reason in plain
    // words ("the disk is full", ...).
    void FileWritten(const std::string& name);
    void FileFailed(const std::string& name, const std::string& reason);
    // Any thread: no more frame files are to be written in this run, for reason; the first reason
    // stays.
    void StopFiles(const std::string& reason);
    // Why frame files stopped in this run; empty while they go on.
    std::string FilesStoppedReason() const;
    // Any thread: true for the run's first frame file that takes more of the disk than the file
    // it replaces, false for every later one.
    bool FirstGrowingFile();
    // Before the run starts: the capture's first file that grew the disk's use came in an
    // earlier run, so FirstGrowingFile is false from the start.
    void GrownBefore();
    // Before the run starts: nothing asks for the grabber's current buffer in this run
    // (RunRequest::currentBufferUnread). Any thread: whether a picture is kept for it.
    void LeaveCurrentBufferUnread();
    bool KeepsCurrentBuffer() const;
    // Frame files written and failed so far.
    LONG FilesWritten() const;
    LONG FilesFailed() const;
    // What became of the run's frame files so far.
    FrameFileTally Files() const;

    // Any thread: the folder the writer keeps open for the run's frame files whose names have the
    // folder part folderName, as the writer made it (its deleter closes it); null when none is
    // kept for that name. Only the last one kept stays, until Close.
    std::shared_ptr<void> KeptFolder(const std::string& folderName) const;
    void KeepFolder(const std::string& folderName, std::shared_ptr<void> folder);

    // What the run did, for a run that completed with completion (EC_COMPLETE, EC_USERABORT,
    // EC_ERRORABORT; 0 when it was stopped before it completed).
    RunOutcome Outcome(LONG completion) const;

    // User-interface thread, at Stop: the sources and the kept folder are let go, so a late
    // request reaches nothing, and nothing of the run stays open; a folder kept later is not kept.
    void Close();

private:
    mutable std::mutex m_lock; // guards everything below
    LONG m_frameLimit = 0;
    CPictureSchedule m_schedule;
    // DecidePicture has been asked in this run: the pictures come decided.
    bool m_decidedBeforeTaking = false;
    std::vector<ComPtr<IEndStream>> m_sources;
    LONG m_pictures = 0;
    // No picture is to be taken any more in this run.
    bool m_picturesEnded = false;
    bool m_endedEarly = false;
    HRESULT m_failure = S_OK;
    std::string m_failureReason;
    std::function<std::string(LONG pictures)> m_failureReasonFor;
    std::string m_endReason;
    std::vector<StreamNotice> m_streamNotices;
    IWaitPump* m_noticeWaker = nullptr;
    std::string m_pictureNotes;

    FrameFileTally m_files;
    std::string m_filesStoppedReason;
    bool m_grown = false;
    bool m_currentBufferUnread = false;
    bool m_closed = false;
    std::string m_keptFolderName;
    std::shared_ptr<void> m_keptFolder;
};
