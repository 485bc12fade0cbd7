// CFrameFileWorkers: encodes PNG and JPEG frame files on worker threads beside the graph's
// delivering thread, so that encoding never holds the capture back. Each picture is copied in;
// while the pictures in flight fill a fixed memory budget, the caller waits. The pictures are
// encoded side by side, and their files written one after the other in the order in which they
// were queued, as WriteEncodedFrameFile writes one (the same target rules, the same disk guard),
// by whichever worker finds the next one's turn come (none waits for another): so a name that
// two pictures share ends with the later one, and the run's record, its summary and the lines on
// standard output read exactly as for one writer.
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
#include <optional>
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
    // A picture to encode, in the order of its number.
    struct Job {
        uint64_t number = 0;
        std::string name;
        FrameFileFormat format = FrameFileFormat::Png;
        int quality = 0;
        std::vector<BYTE> pixels;
        LONG width = 0;
        LONG height = 0;
        // The run the file is written for, current while it is written.
        std::shared_ptr<CRunRecord> run;
    };
    // A picture encoded (or not: then outcome says why), waiting for its turn to be written.
    struct Encoded {
        std::string name;
        std::shared_ptr<CRunRecord> run;
        std::vector<BYTE> file;
        // file holds the encoded bytes; else outcome says why not.
        bool made = false;
        FrameFileOutcome outcome;
    };

    void StartWorkers();
    void WorkLoop();
    // Encodes job (lock held on entry and exit, released meanwhile) and puts it in its place.
    void Encode(Job& job, std::unique_lock<std::mutex>& lock);
    // Writes, in their order, the encoded files whose turn has come, unless another thread is
    // already doing so (it then writes these too). lock is held on entry and exit.
    void WriteInTurn(std::unique_lock<std::mutex>& lock);

    std::mutex m_lock; // guards everything below
    std::condition_variable m_jobsQueued;
    std::condition_variable m_roomMade;
    std::queue<Job> m_jobs;
    // Pictures queued and not yet written; at most m_capacity.
    size_t m_inFlight = 0;
    size_t m_capacity = 0;
    uint64_t m_nextNumber = 0;
    // The picture whose file is written next, and those encoded, at their number modulo the
    // size (m_capacity, as no more are in flight).
    uint64_t m_nextWritten = 0;
    std::vector<std::optional<Encoded>> m_encoded;
    // A thread is writing the files whose turn has come.
    bool m_writing = false;
    LONG m_written = 0;
    LONG m_failed = 0;
    bool m_finishing = false;
    // Buffers of pictures and files already written, for the next ones: a fresh buffer of a
    // picture's size costs the kernel a page fault for every page.
    std::vector<std::vector<BYTE>> m_sparePixels;
    std::vector<std::vector<BYTE>> m_spareFiles;
    std::vector<std::thread> m_workers;
};
