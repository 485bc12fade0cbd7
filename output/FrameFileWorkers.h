// CFrameFileWorkers: encodes and writes PNG and JPEG frame files on worker threads beside the
// graph's delivering thread, so that encoding never holds the capture back. Each picture is
// copied in; while the copies in flight fill a fixed memory budget, the caller waits. Every file
// is written as WriteEncodedFrameFile writes one (the same target rules, the same disk guard),
// and appears whole under its name in whatever order the workers finish; the outcomes go to the
// output journal, and a file that cannot be created is reported on standard output, in the order
// in which the pictures were queued, so that the summary and its reasons read as for one writer.
//
// Threads: one thread at a time calls Queue (the delivering thread, through the frame callback
// sink); Finish is called once no Queue call can come any more (the sink has been detached), and
// is the hand-over of the counts. The workers start at the first Queue and end in Finish.
#pragma once

#include "output/FrameFile.h"
#include "output/FrameFileFormat.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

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
    };
    struct Done {
        std::string name;
        FrameFileOutcome outcome;
    };

    void StartWorkers();
    void WorkLoop();
    static FrameFileOutcome Write(const Job& job);
    // Under m_lock: takes done in and records every outcome whose predecessors are all recorded.
    void Complete(uint64_t number, Done done);
    // Under m_lock: records one outcome, reports it and counts it.
    void Record(const Done& done);

    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    std::queue<Job> m_jobs;
    // Pictures copied and not yet written; at most m_capacity.
    size_t m_inFlight = 0;
    size_t m_capacity = 0;
    uint64_t m_nextNumber = 0;
    uint64_t m_nextRecorded = 0;
    // Outcomes not yet recorded, at their number modulo the size.
    std::vector<std::optional<Done>> m_done;
    LONG m_written = 0;
    LONG m_failed = 0;
    bool m_finishing = false;
    std::vector<std::thread> m_workers;
};
