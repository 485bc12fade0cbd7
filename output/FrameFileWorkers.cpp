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
    return std::clamp<size_t>(count, 1, kMostWorkers);
}

LONG Next(LONG value) { return static_cast<LONG>(static_cast<ULONG>(value) + 1u); }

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
        m_capacity = std::clamp<size_t>(kMemoryBudget / perPicture, 1,
                                        std::max<size_t>(m_workers.size(), 1) * kPicturesPerWorker);
    }
    m_changed.wait(lock, [this] { return m_inFlight < m_capacity; });
    ++m_inFlight;
    Job job;
    if (!m_spare.empty()) {
        job.pixels = std::move(m_spare.back());
        m_spare.pop_back();
    }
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
        lock.lock();
        --m_inFlight;
        m_changed.notify_all();
        throw;
    }

    lock.lock();
    job.number = m_nextNumber++;
    if (m_workers.empty()) {
        // No thread could be had: the file is written here, as a bitmap would be.
        std::vector<BYTE> file;
        Process(job, lock, file);
        return;
    }
    m_jobs.push(std::move(job));
    m_changed.notify_all();
}

void CFrameFileWorkers::Finish(LONG* written, LONG* failed)
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_lock);
        m_finishing = true;
        workers.swap(m_workers);
        m_changed.notify_all();
    }
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard lock(m_lock);
    m_finishing = false;
    m_capacity = 0;
    m_spare.clear();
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
    std::vector<BYTE> file;
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_finishing; });
        if (m_jobs.empty())
            return;
        // Jobs leave the queue in their order, so the one whose turn it is is always being
        // encoded or written by some worker, and no worker waits for a job still queued.
        Job job = std::move(m_jobs.front());
        m_jobs.pop();
        Process(job, lock, file);
    }
}

void CFrameFileWorkers::Process(Job& job, std::unique_lock<std::mutex>& lock,
                                std::vector<BYTE>& file)
{
    lock.unlock();
    CRunRecord::Scope scope(job.run);
    FrameFileOutcome outcome;
    bool encoded = false;
    try {
        encoded = EncodeFramePicture(
            job.format, job.quality,
            {job.pixels.data(), static_cast<DWORD>(job.pixels.size()), job.width, job.height},
            &file, &outcome.reason);
    } catch (...) {
        outcome.reason = "out of memory";
    }
    lock.lock();
    // Every buffer is in a job or here, so there are never more than m_capacity of them.
    m_spare.push_back(std::move(job.pixels));
    m_changed.wait(lock, [&] { return m_nextWritten == job.number; });
    lock.unlock();
    if (encoded) {
        try {
            outcome = WriteEncodedFrameFile(job.name.c_str(), FILE_SHARE_READ, 0, file.data(),
                                            static_cast<DWORD>(file.size()));
        } catch (...) {
            outcome = {FrameFileResult::WriteFailed, "out of memory"};
        }
    }
    RecordFrameFileOutcome(job.name, outcome);
    if (outcome.result == FrameFileResult::NotCreated)
        ReportFrameFileNotCreated();

    lock.lock();
    if (outcome.result == FrameFileResult::Written)
        m_written = Next(m_written);
    else
        m_failed = Next(m_failed);
    ++m_nextWritten;
    --m_inFlight;
    m_changed.notify_all();
}
