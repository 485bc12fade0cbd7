// ConverterThreads: decoded pictures converted into the video decoder's output samples on a few
// threads side by side, and handed to the delivering thread in the order in which they were
// taken. Each thread takes the next picture from its source and the next buffer of a shared pool
// under one lock, so buffers go out in the pictures' order and the picture to be delivered next
// never waits for a buffer that a later one holds; it converts outside the lock.
// Handed over: pictures in, samples out. The end of the source, or a failure (the source's, a
// conversion's, a want of memory), is the output's state at its place: it is given once every
// sample before it was. Memory: the pool's buffers (PoolBuffers) and one picture per thread while
// it converts.
#pragma once

#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/HandoffQueue.h"
#include "platform/directshow/filters/DecodingLane.h"
#include "platform/directshow/filters/PictureConverter.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ConverterThreads {
public:
    // Called on the converter threads, one call at a time, as HandoffQueue::Pop: the next
    // picture, the end of the pictures (*how S_OK or the failure behind them), or Closed once
    // the run is being stopped.
    using Source = std::function<Popped(DecodingLane::FramePtr* picture, HRESULT* how)>;

    // Buffers of the shared pool for that many threads: one being converted on each, the one
    // the grabber keeps as its current buffer and one ready for the delivering thread.
    static size_t PoolBuffers(size_t threads) { return threads + 2; }

    // Owner's thread: starts threads threads converting what source gives to width x height,
    // each picture lasting frameDuration. *made owned by the caller; set too when a thread could
    // not be started (E_OUTOFMEMORY), to be freed as a running one.
    static HRESULT Start(size_t threads, LONG width, LONG height, REFERENCE_TIME frameDuration,
                         Source source, std::unique_ptr<ConverterThreads>* made);
    // Owner's thread: closes and joins the threads; the caller ends the source's waits first.
    ~ConverterThreads();
    ConverterThreads(const ConverterThreads&) = delete;
    ConverterThreads& operator=(const ConverterThreads&) = delete;

    // Delivering thread, as HandoffQueue::Pop: the next sample in order; End, with *how, once
    // every sample before the end or the failure was given, and again at every later call;
    // Closed once closed.
    Popped Next(ComPtr<IMediaSample>* sample, HRESULT* how);
    // Any thread: ends every wait of its own, and takes nothing more from the source.
    void Close();

private:
    static constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

    ConverterThreads(Source source, std::shared_ptr<CBufferPool> pool);
    // Converter thread's entry: ConvertPictures, with a want of memory ending the output at the
    // picture the thread held, or at the next one to be taken.
    void ConvertLoop(PictureConverter& converter);
    // Converts until the source ends or the run stops; *held is the place of the picture being
    // converted, kNoEnd between pictures. May throw std::bad_alloc.
    void ConvertPictures(PictureConverter& converter, uint64_t* held);
    // Puts the sample in its place; false once closed.
    bool Put(uint64_t place, ComPtr<IMediaSample> sample);
    // The output ends at place with how, unless it ends before.
    void EndAt(uint64_t place, HRESULT how);
    // Closed, or the output's end is known: nothing more is taken from the source.
    bool Stopped();

    const Source m_source;
    const std::shared_ptr<CBufferPool> m_pool;
    std::vector<std::unique_ptr<PictureConverter>> m_converters;
    std::vector<std::thread> m_threads;

    std::mutex m_takeLock; // held while taking from the source; guards m_taken
    uint64_t m_taken = 0;

    std::mutex m_doneLock; // guards everything below; taken after m_takeLock where both are held
    std::condition_variable m_nextDone;
    std::map<uint64_t, ComPtr<IMediaSample>> m_done;
    uint64_t m_given = 0;
    bool m_closed = false;
    uint64_t m_endPlace = kNoEnd;
    HRESULT m_how = S_OK;
};
