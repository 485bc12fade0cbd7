/*
 * Moves pictures from one queuing thread through parallel encoding to strictly ordered writing.
 * Queue copies a picture into a numbered job, a worker encodes it into the slot its number gives,
 * and whichever worker finds the next slot filled writes on from there. m_lock guards all shared
 * state but is released while a picture is copied, encoded or written, which is where the time
 * goes. m_inFlight counts a picture from before its copy until after its write, and that bound
 * keeps two pictures out of one slot.
 */
#include "output/FrameFileWorkers.h"

#include "platform/directshow/graph/RunRecord.h"
#include "platform/win32/File.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace {

// What the copies of pictures in flight may take: 20 pictures of 1920 x 1080.
constexpr size_t kMemoryBudget = 128 * 1024 * 1024;
constexpr size_t kMostWorkers = 16;
// Pictures in flight for each worker: one being encoded, one waiting for it.
constexpr size_t kPicturesPerWorker = 2;

// The cores this process may run on.
size_t WorkerCount()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    size_t count = sched_getaffinity(0, sizeof(cores), &cores) == 0
                       ? static_cast<size_t>(CPU_COUNT(&cores))
                       : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when it cannot tell; the lower bound turns that into one
    // worker.
    return std::clamp<size_t>(count, 1, kMostWorkers);
}

// Adds as unsigned because signed overflow is undefined: 2147483647 goes to -2147483648.
LONG Next(LONG value) { return static_cast<LONG>(static_cast<ULONG>(value) + 1u); }

// The last of buffers, or a new one.
std::vector<BYTE> TakeSpare(std::vector<std::vector<BYTE>>& buffers)
{
    if (buffers.empty())
        return {};
    std::vector<BYTE> buffer = std::move(buffers.back());
    buffers.pop_back();
    return buffer;
}

} // namespace

CFrameFileWorkers::~CFrameFileWorkers()
{
    LONG written = 0;
    LONG failed = 0;
    Finish(&written, &failed);
}

void CFrameFileWorkers::Queue(std::string name, FrameFileFormat format, int quality,
                              const FramePicture& picture)
{
    std::unique_lock lock(m_lock);
    if (m_workers.empty())
        StartWorkers();
    if (m_capacity == 0) {
        const size_t perPicture = std::max<size_t>(picture.pixelBytes, 1);
        // The first picture after a Finish sets the capacity until the next one. At 1920 x 1080
        // (6220800 bytes) the budget gives 21; 8 workers cap that at 16, while 16 workers,
        // allowing 32, leave 21.
        const size_t capacity =
            std::clamp<size_t>(kMemoryBudget / perPicture, 1,
                               std::max<size_t>(m_workers.size(), 1) * kPicturesPerWorker);
        // Made here, so that a worker never needs memory to hand its picture on: there are never
        // more pictures, nor buffers of either kind, than the capacity.
        m_encoded.resize(capacity);
        m_sparePixels.reserve(capacity);
        m_spareFiles.reserve(capacity);
        // Set last, so that if an allocation above throws it stays 0 and the next Queue sizes
        // everything again.
        m_capacity = capacity;
    }
    m_roomMade.wait(lock, [this] { return m_inFlight < m_capacity; });
    ++m_inFlight;
    Job job;
    job.pixels = TakeSpare(m_sparePixels);
    lock.unlock();

    try {
        job.name = std::move(name);
        job.format = format;
        job.quality = quality;
        job.pixels.assign(picture.pixels, picture.pixels + picture.pixelBytes);
        job.width = picture.width;
        job.height = picture.height;
        job.run = CRunRecord::Current();
    } catch (...) {
        // Gives back the place taken before the copy; otherwise each failed copy would shrink the
        // capacity for good.
        lock.lock();
        --m_inFlight;
        m_roomMade.notify_one();
        throw;
    }

    lock.lock();
    // Numbered only once the copy has succeeded: a number without a picture would leave a slot
    // that never fills, and writing would stop there.
    job.number = m_nextNumber++;
    if (m_workers.empty()) {
        // No thread could be had: the file is written here, as a bitmap would be.
        Encode(job, lock);
        WriteInTurn(lock);
        return;
    }
    m_jobs.push(std::move(job));
    m_jobsQueued.notify_one();
}

void CFrameFileWorkers::Finish(LONG* written, LONG* failed)
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_lock);
        m_finishing = true;
        workers.swap(m_workers);
        m_jobsQueued.notify_all();
    }
    // Joined without the lock, which the workers need to empty the queue; they leave only when it
    // is empty.
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard lock(m_lock);
    m_finishing = false;
    // Makes the next Queue size the slots afresh. m_nextNumber and m_nextWritten run on: they are
    // equal once all is written, so they still agree under another slot count.
    m_capacity = 0;
    m_encoded.clear();
    m_sparePixels.clear();
    m_spareFiles.clear();
    *written = m_written;
    *failed = m_failed;
    m_written = 0;
    m_failed = 0;
}

void CFrameFileWorkers::StartWorkers()
{
    const size_t count = WorkerCount();
    try {
        for (size_t i = 0; i < count; ++i)
            m_workers.emplace_back(&CFrameFileWorkers::WorkLoop, this);
    } catch (const std::system_error&) {
        // Fewer workers than wished for still work; none at all leaves the writing to Queue.
    }
}

void CFrameFileWorkers::WorkLoop()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_jobsQueued.wait(lock, [this] { return !m_jobs.empty() || m_finishing; });
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop();
        Encode(job, lock);
        WriteInTurn(lock);
    }
}

void CFrameFileWorkers::Encode(Job& job, std::unique_lock<std::mutex>& lock)
{
    Encoded encoded;
    encoded.file = TakeSpare(m_spareFiles);
    lock.unlock();
    try {
        encoded.made = EncodeFramePicture(
            job.format, job.quality,
            {job.pixels.data(), static_cast<DWORD>(job.pixels.size()), job.width, job.height},
            &encoded.file, &encoded.outcome.reason);
    } catch (...) {
        // outcome.result keeps its default, WriteFailed, so the picture still takes its slot and
        // is counted as failed in its turn.
        encoded.outcome.reason = "out of memory";
    }
    encoded.name = std::move(job.name);
    encoded.run = std::move(job.run);
    lock.lock();
    m_sparePixels.push_back(std::move(job.pixels));
    // With 16 slots, number 18 goes to slot 2, which number 2 has left, since at most 16 are in
    // flight.
    m_encoded[job.number % m_encoded.size()] = std::move(encoded);
}

void CFrameFileWorkers::WriteInTurn(std::unique_lock<std::mutex>& lock)
{
    if (m_writing)
        return;
    m_writing = true;
    for (;;) {
        std::optional<Encoded>& slot = m_encoded[m_nextWritten % m_encoded.size()];
        // The next picture is still being encoded; its worker comes here afterwards. The lock is
        // held from this test until m_writing is cleared, so no filled slot is missed.
        if (!slot)
            break;
        Encoded next = std::move(*slot);
        // A moved-from optional still holds a value; left so, the slot would look filled when its
        // turn came round again.
        slot.reset();
        lock.unlock();
        {
            CRunRecord::Scope scope(next.run);
            FrameFileOutcome& outcome = next.outcome;
            if (next.made) {
                try {
                    outcome = WriteEncodedFrameFile(next.name.c_str(), FILE_SHARE_READ, 0,
                                                    next.file.data(),
                                                    static_cast<DWORD>(next.file.size()));
                } catch (...) {
                    outcome = {FrameFileResult::WriteFailed, "out of memory"};
                }
            }
            RecordFrameFileOutcome(next.name, outcome);
            if (outcome.result == FrameFileResult::NotCreated)
                ReportFrameFileNotCreated();
        }
        lock.lock();
        if (next.outcome.result == FrameFileResult::Written)
            m_written = Next(m_written);
        else
            m_failed = Next(m_failed);
        m_spareFiles.push_back(std::move(next.file));
        ++m_nextWritten;
        --m_inFlight;
        m_roomMade.notify_one();
    }
    m_writing = false;
}
