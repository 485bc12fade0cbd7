#include "output/FrameFileWorkers.h"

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
// Outcomes that may wait for an earlier picture to be recorded, for each picture in flight.
constexpr size_t kWaitingPerPicture = 4;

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
        const size_t capacity =
            std::clamp<size_t>(kMemoryBudget / perPicture, 1,
                               std::max<size_t>(m_workers.size(), 1) * kPicturesPerWorker);
        // Made here, so that completing a picture never needs memory.
        m_done.resize(capacity * kWaitingPerPicture);
        m_capacity = capacity;
    }
    m_changed.wait(lock, [this] {
        return m_inFlight < m_capacity && m_nextNumber - m_nextRecorded < m_done.size();
    });
    ++m_inFlight;
    lock.unlock();

    Job job;
    try {
        job.name = std::move(name);
        job.format = format;
        job.quality = quality;
        job.pixels.assign(picture.pixels, picture.pixels + picture.pixelBytes);
        job.width = picture.width;
        job.height = picture.height;
    } catch (...) {
        lock.lock();
        --m_inFlight;
        m_changed.notify_all();
        throw;
    }

    lock.lock();
    job.number = m_nextNumber++;
    if (m_workers.empty()) {
        // No thread could be had: the picture is written here, as a bitmap would be.
        lock.unlock();
        FrameFileOutcome outcome = Write(job);
        lock.lock();
        Complete(job.number, {std::move(job.name), std::move(outcome)});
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
    m_done.clear();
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
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_finishing; });
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop();
        lock.unlock();
        Done done;
        try {
            done.outcome = Write(job);
        } catch (...) {
            done.outcome = {FrameFileResult::WriteFailed, "out of memory"};
        }
        done.name = std::move(job.name);
        std::vector<BYTE>().swap(job.pixels);
        lock.lock();
        Complete(job.number, std::move(done));
    }
}

FrameFileOutcome CFrameFileWorkers::Write(const Job& job)
{
    std::vector<BYTE> file;
    FrameFileOutcome outcome;
    if (!EncodeFramePicture(
            job.format, job.quality,
            {job.pixels.data(), static_cast<DWORD>(job.pixels.size()), job.width, job.height},
            &file, &outcome.reason))
        return outcome;
    return WriteEncodedFrameFile(job.name.c_str(), FILE_SHARE_READ, 0, file.data(),
                                 static_cast<DWORD>(file.size()));
}

void CFrameFileWorkers::Complete(uint64_t number, Done done)
{
    --m_inFlight;
    m_done[number % m_done.size()] = std::move(done);
    for (;;) {
        std::optional<Done>& next = m_done[m_nextRecorded % m_done.size()];
        if (!next)
            break;
        Record(*next);
        next.reset();
        ++m_nextRecorded;
    }
    m_changed.notify_all();
}

void CFrameFileWorkers::Record(const Done& done)
{
    RecordFrameFileOutcome(done.name, done.outcome);
    if (done.outcome.result == FrameFileResult::NotCreated)
        ReportFrameFileNotCreated();
    if (done.outcome.result == FrameFileResult::Written)
        m_written = Next(m_written);
    else
        m_failed = Next(m_failed);
}
