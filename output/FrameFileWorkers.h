// CFrameFileWorkers: encodes PNG and JPEG frame files on worker threads beside the graph's
// delivering thread, so that encoding never holds the capture back. Each picture is copied in;
// while the pictures in flight fill a fixed memory budget, the caller waits. The pictures are
// encoded side by side, and their files written one after the other in the order in which they
// were queued, as WriteEncodedFrameFile writes one (the same target rules, the same disk guard):
// so a name that two pictures share ends with the later one, and the run's record, its summary
// and the lines on standard output read exactly as for one writer.
//
// Threads: one thread at a time calls Queue (the delivering thread, through the frame callback
// sink, with the run it writes for current); Finish is called once no Queue call can come any
// more (the sink has been detached), and is the hand-over of the counts. The workers start at the
// first Queue and end in Finish.
#pragma once

#include "output/FrameFile.h"
#include "output/FrameFileFormat.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

class CRunRecord;

class CFrameFileWorkers {
public:
    CFrameFileWorkers() = default;
    // Finishes what is queued.
    ~CFrameFileWorkers();
    CFrameFileWorkers(const CFrameFileWorkers&) = delete;
    CFrameFileWorkers& operator=(const CFrameFileWorkers&) = delete;

    // Copies picture (borrowed for the call) to be written to name as format (Png or Jpeg) at
    // quality. Throws what allocation throws, and then has queued nothing.
    void Queue(std::string name, FrameFileFormat format, int quality, const FramePicture& picture);
    // Waits until every queued file has been written or has failed; the files written and failed
    // since the last call.
    void Finish(LONG* written, LONG* failed);

private:
    struct Job {
        uint64_t number = 0;
        std::string name;
        FrameFileFormat format = FrameFileFormat::Png;
        int quality = 0;
        std::vector<BYTE> pixels;
        LONG width = 0;
        LONG height = 0;
        // The run the file is written for, current on the worker while it writes.
        std::shared_ptr<CRunRecord> run;
    };

    void StartWorkers();
    void WorkLoop();
    // Encodes into file (the calling thread's, kept from job to job), waits for the job's turn
    // (lock held on entry and exit), writes and records.
    void Process(Job& job, std::unique_lock<std::mutex>& lock, std::vector<BYTE>& file);

    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    std::queue<Job> m_jobs;
    // Pictures copied and not yet written; at most m_capacity.
    size_t m_inFlight = 0;
    size_t m_capacity = 0;
    uint64_t m_nextNumber = 0;
    // The job whose file is written next.
    uint64_t m_nextWritten = 0;
    LONG m_written = 0;
    LONG m_failed = 0;
    bool m_finishing = false;
    // Buffers of pictures already written, for the next copies: a fresh buffer of a picture's
    // size costs the kernel a page fault for every page.
    std::vector<std::vector<BYTE>> m_spare;
    std::vector<std::thread> m_workers;
};
