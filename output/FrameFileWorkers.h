// CFrameFileWorkers: writes frame files on worker threads beside the graph's delivering thread,
// so that neither encoding nor writing holds the capture back. Each picture is copied in; while
// the pictures in flight fill a fixed memory budget, the caller waits. The workers encode PNG and
// JPEG pictures and write the bytes of every file side by side, but take the two steps that decide
// what becomes of a file one file at a time, in the order in which the pictures were queued: its
// beginning (nothing once writing has stopped, the target, the disk guard) and its end (put in its
// name's place, recorded, reported): BeginFrameFile and EndFrameFile in output/FrameFile.h. So a
// name that two pictures share ends with the later one, files appear in frame order, and the
// run's record, its summary and the lines on standard output read exactly as for one writer. The
// disk guard counts the files begun and not yet written as taken, since the disk shows them only
// once written. A picture whose run has ended at an earlier file that could not be made is
// dropped unrecorded, as the run drops the pictures still on their way.
//
// Threads: one thread at a time calls Queue (the delivering thread, through the frame callback
// sink, with the run it writes for current); Finish is called once no Queue call can come any
// more (the sink has been detached): from then on the run's record holds every file's outcome.
// A worker starts when a picture is queued and no worker is free, up to one a core (at most 8 for
// bitmaps, 16 for encoded pictures), so pictures that come seconds apart keep one; the workers
// end in Finish. A worker waits only for the turn of an earlier picture, which a worker already
// holds, so the earliest picture in flight always goes on.
#pragma once

#include "output/FrameFile.h"
#include "output/FrameFileFormat.h"
#include "output/FrameFileObserver.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

class CRunRecord;

// Whom a queued file's outcome is told, with the picture's stream time, once it is recorded.
struct FrameFileTelling {
    double streamTime = 0;
    IFrameFileObserver* observer = nullptr;
};

class CFrameFileWorkers {
public:
    CFrameFileWorkers() = default;
    // Finishes what is queued.
    ~CFrameFileWorkers();
    CFrameFileWorkers(const CFrameFileWorkers&) = delete;
    CFrameFileWorkers& operator=(const CFrameFileWorkers&) = delete;

    // Whether bitmaps, which need no encoding, are written sooner by workers than on the
    // delivering thread: with three cores or more. Any thread.
    static bool PaysForBitmaps();

    // Copies picture (borrowed for the call) to be written to name as format at quality (JPEG);
    // a bitmap gets the frame callback sink's headers for the picture's width and height. Every
    // picture queued between two Finish calls has the same format. Throws what allocation throws,
    // and then has queued nothing.
    void Queue(std::string name, FrameFileFormat format, int quality, const FramePicture& picture,
               FrameFileTelling telling = {});
    // Waits until every queued file has been written or has failed, and its outcome recorded.
    void Finish();

private:
    // A picture to write, in the order of its number.
    struct Job {
        uint64_t number = 0;
        std::string name;
        FrameFileFormat format = FrameFileFormat::Png;
        int quality = 0;
        std::vector<BYTE> pixels;
        LONG width = 0;
        LONG height = 0;
        FrameFileTelling telling;
        // The run the file is written for, current while it is written.
        std::shared_ptr<CRunRecord> run;
    };

    // With the lock held: one more worker, or, where no thread can be had, no more tries.
    void StartWorker();
    // number: the worker's, from 1, for its thread's name.
    void WorkLoop(size_t number);
    // Encodes and writes job's file, taking its two turns; lock is held on entry and exit,
    // released meanwhile.
    void Write(Job& job, std::unique_lock<std::mutex>& lock);
    // The file's bytes, on the way from encoding to a begun file; why not when *made is false.
    // lock as for Write.
    std::vector<BYTE> Encode(const Job& job, std::unique_lock<std::mutex>& lock, bool* made,
                             std::string* reason);
    // Waits, with lock held, until the step whose turn is *next reaches number.
    void WaitForTurn(const uint64_t& next, uint64_t number, std::unique_lock<std::mutex>& lock);
    void PassTurn(uint64_t* next);

    std::mutex m_lock; // guards everything below
    std::condition_variable m_jobsQueued;
    std::condition_variable m_roomMade;
    // One for each picture in flight, at its number modulo the capacity: the pictures in flight
    // are the capacity's consecutive numbers at most, so each waits alone on its own, and passing
    // a turn wakes only the picture whose turn it is.
    std::unique_ptr<std::condition_variable[]> m_turns;
    std::queue<Job> m_jobs;
    // Pictures queued and not yet written; at most m_capacity.
    size_t m_inFlight = 0;
    size_t m_capacity = 0;
    uint64_t m_nextNumber = 0;
    // The pictures whose files are begun and ended next.
    uint64_t m_nextBegun = 0;
    uint64_t m_nextEnded = 0;
    bool m_finishing = false;
    // Workers waiting for a picture, and the most there may be (set at the first Queue).
    size_t m_idleWorkers = 0;
    size_t m_mostWorkers = 0;
    // Buffers of pictures and files already written, for the next ones: a fresh buffer of a
    // picture's size costs the kernel a page fault for every page. Let go when the workers idle.
    std::vector<std::vector<BYTE>> m_sparePixels;
    std::vector<std::vector<BYTE>> m_spareFiles;
    std::vector<std::thread> m_workers;
};
