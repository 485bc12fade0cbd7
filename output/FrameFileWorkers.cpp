#include "output/FrameFileWorkers.h"

#include "output/BitmapLayout.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/win32/File.h"
#include "platform/win32/FreedMemory.h"
#include "platform/win32/ThreadName.h"
#include "platform/win32/UsableCores.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace {

constexpr size_t kMegabyte = 1024 * 1024;
// What the copies of pictures in flight may take, and how many workers write them. Bitmaps are
// only copied and written, so fewer workers keep the disk as busy; the budget holds 3 pictures of
// 1920 x 1080, which wrote as fast as 5 and 7 did and leave the decoding room within what a
// capture of that size may take in all (150 MB). PNG and JPEG pictures wait for their encoding:
// 20 of 1920 x 1080.
constexpr size_t kBitmapMemoryBudget = 20 * kMegabyte;
constexpr size_t kMostBitmapWorkers = 8;
constexpr size_t kEncodingMemoryBudget = 128 * kMegabyte;
constexpr size_t kMostEncodingWorkers = 16;
// Pictures in flight for each worker: one being written, one waiting for it.
constexpr size_t kPicturesPerWorker = 2;
// Fewer cores than this write bitmaps on the delivering thread: the pipeline's own threads keep
// them busy, and a copy for a worker would only add to their work.
constexpr size_t kCoresForBitmapWorkers = 3;
// A worker idle this long lets the spare buffers go: pictures that come this far apart (a
// schedule's) need no buffer kept for the next, and a kept one is a picture's worth of memory.
constexpr auto kSpareLifetime = std::chrono::seconds(1);

size_t MostWorkers(FrameFileFormat format)
{
    return format == FrameFileFormat::Bmp ? kMostBitmapWorkers : kMostEncodingWorkers;
}

size_t MemoryBudget(FrameFileFormat format)
{
    return format == FrameFileFormat::Bmp ? kBitmapMemoryBudget : kEncodingMemoryBudget;
}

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

CFrameFileWorkers::~CFrameFileWorkers() { Finish(); }

bool CFrameFileWorkers::PaysForBitmaps() { return UsableCores() >= kCoresForBitmapWorkers; }

void CFrameFileWorkers::Queue(std::string name, FrameFileFormat format, int quality,
                              const FramePicture& picture, FrameFileTelling telling)
{
    std::unique_lock lock(m_lock);
    if (m_capacity == 0) {
        m_mostWorkers = std::clamp<size_t>(UsableCores(), 1, MostWorkers(format));
        const size_t perPicture = std::max<size_t>(picture.pixelBytes, 1);
        const size_t capacity = std::clamp<size_t>(MemoryBudget(format) / perPicture, 1,
                                                   m_mostWorkers * kPicturesPerWorker);
        // Made here, so that handing a buffer back never needs memory: there are never more
        // pictures, nor buffers of either kind, than the capacity.
        m_sparePixels.reserve(capacity);
        m_spareFiles.reserve(capacity);
        m_turns = std::make_unique<std::condition_variable[]>(capacity);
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
        job.telling = telling;
        job.run = CurrentFrameFileRun();
    } catch (...) {
        lock.lock();
        --m_inFlight;
        m_roomMade.notify_one();
        throw;
    }

    lock.lock();
    job.number = m_nextNumber++;
    // A worker more where this picture would find none free.
    if (m_jobs.size() >= m_idleWorkers && m_workers.size() < m_mostWorkers)
        StartWorker();
    if (m_workers.empty()) {
        // No thread could be had: the file is written here, as within the callback.
        Write(job, lock);
        return;
    }
    m_jobs.push(std::move(job));
    m_jobsQueued.notify_one();
}

void CFrameFileWorkers::Finish()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_lock);
        m_finishing = true;
        workers.swap(m_workers);
        m_jobsQueued.notify_all();
    }
    for (std::thread& worker : workers)
        worker.join();
    std::lock_guard lock(m_lock);
    m_finishing = false;
    m_capacity = 0;
    m_turns.reset();
    m_sparePixels.clear();
    m_spareFiles.clear();
}

void CFrameFileWorkers::StartWorker()
{
    try {
        m_workers.reserve(m_mostWorkers);
        m_workers.emplace_back(&CFrameFileWorkers::WorkLoop, this, m_workers.size() + 1);
    } catch (const std::system_error&) {
        // Fewer workers than wished for still work; none at all leaves the writing to Queue.
        m_mostWorkers = m_workers.size();
    } catch (const std::bad_alloc&) {
        m_mostWorkers = m_workers.size();
    }
}

void CFrameFileWorkers::WorkLoop(size_t number)
{
    // No want of memory may end a worker: the other workers wait for each one's turn.
    try {
        NameThisThread(("tw-write-" + std::to_string(number)).c_str());
    } catch (const std::bad_alloc&) {
        // The thread goes unnamed.
    }
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idleWorkers;
        const auto hasWork = [this] { return !m_jobs.empty() || m_finishing; };
        if (!m_jobsQueued.wait_for(lock, kSpareLifetime, hasWork)) {
            if (m_inFlight == 0) {
                m_sparePixels.clear();
                m_spareFiles.clear();
                ReturnFreedMemory();
            }
            m_jobsQueued.wait(lock, hasWork);
        }
        --m_idleWorkers;
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop();
        Write(job, lock);
    }
}

void CFrameFileWorkers::Write(Job& job, std::unique_lock<std::mutex>& lock)
{
    FrameFileOutcome outcome;
    bool made = true;
    std::vector<BYTE> file;
    if (job.format != FrameFileFormat::Bmp)
        file = Encode(job, lock, &made, &outcome.reason);
    const auto pixelBytes = static_cast<DWORD>(job.pixels.size());
    const ULONGLONG needed = job.format == FrameFileFormat::Bmp
                                 ? kBitmapHeadersSize + ULONGLONG{pixelBytes}
                                 : file.size();

    WaitForTurn(m_nextBegun, job.number, lock);
    lock.unlock();
    CFrameFileInProgress begun;
    bool isBegun = false;
    bool dropped = false;
    {
        CFrameFileRunScope scope(job.run);
        dropped = FrameFilesEndedRun();
        if (made && !dropped) {
            try {
                isBegun = BeginFrameFile(job.name, FILE_SHARE_READ, 0, needed, &begun, &outcome);
            } catch (...) {
                outcome = {FrameFileResult::WriteFailed, kFrameFileOutOfMemory, nullptr, {}};
            }
        }
    }
    lock.lock();
    PassTurn(&m_nextBegun);
    lock.unlock();

    BOOL piecesWritten = FALSE;
    if (isBegun) {
        piecesWritten =
            job.format == FrameFileFormat::Bmp
                ? WriteBitmapPieces(begun.File(), MakeFileHeader(pixelBytes),
                                    MakeSinkInfoHeader(job.width, job.height), job.pixels.data(),
                                    pixelBytes)
                : WriteEncodedPieces(begun.File(), file.data(), static_cast<DWORD>(file.size()));
    }

    lock.lock();
    WaitForTurn(m_nextEnded, job.number, lock);
    lock.unlock();
    if (!dropped) {
        CFrameFileRunScope scope(job.run);
        if (isBegun) {
            try {
                outcome = EndFrameFile(begun, piecesWritten);
            } catch (...) {
                outcome = {FrameFileResult::WriteFailed, kFrameFileOutOfMemory, nullptr, {}};
            }
        }
        RecordFrameFileOutcome(job.name, outcome);
        if (outcome.result == FrameFileResult::NotCreated)
            ReportFrameFileNotCreated();
        // Still in the file's turn, so observers hear of the files in frame order.
        if (job.telling.observer != nullptr) {
            // Without memory for the news the observer is not told; the record has it all the
            // same.
            try {
                job.telling.observer->FrameFileDone(job.name, job.telling.streamTime, outcome);
            } catch (const std::bad_alloc&) {}
        }
    }
    lock.lock();
    PassTurn(&m_nextEnded);
    // A spare buffer with no room to be kept is let go.
    try {
        m_sparePixels.push_back(std::move(job.pixels));
        if (job.format != FrameFileFormat::Bmp)
            m_spareFiles.push_back(std::move(file));
    } catch (const std::bad_alloc&) {}
    --m_inFlight;
    m_roomMade.notify_one();
}

std::vector<BYTE> CFrameFileWorkers::Encode(const Job& job, std::unique_lock<std::mutex>& lock,
                                            bool* made, std::string* reason)
{
    std::vector<BYTE> file = TakeSpare(m_spareFiles);
    lock.unlock();
    try {
        *made = EncodeFramePicture(
            job.format, job.quality,
            {job.pixels.data(), static_cast<DWORD>(job.pixels.size()), job.width, job.height},
            &file, reason);
    } catch (...) {
        *made = false;
        *reason = kFrameFileOutOfMemory;
    }
    lock.lock();
    return file;
}

void CFrameFileWorkers::WaitForTurn(const uint64_t& next, uint64_t number,
                                    std::unique_lock<std::mutex>& lock)
{
    m_turns[number % m_capacity].wait(lock, [&] { return next == number; });
}

void CFrameFileWorkers::PassTurn(uint64_t* next)
{
    ++*next;
    m_turns[*next % m_capacity].notify_one();
}
