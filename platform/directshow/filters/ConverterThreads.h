// ConverterThreads: decoded pictures converted into the video decoder's output samples on a few
// threads side by side, and handed to the delivering thread one at a time in the order in which
// they were taken. Each thread takes the next item from its source and, for a picture, the next
// buffer of a shared pool, both under one lock: buffers go out in the pictures' order, so the
// picture to be delivered next never waits for a buffer that a later one holds. It converts
// outside the lock and puts the sample in its place. The end of the stream and a failure take
// their places too, behind the pictures before them.
// Memory: the pool's buffers (PoolBuffers) and one picture per thread while it converts.
// Threads: Start and the destructor on the owner's thread; the source is called on the converter
// threads, one call at a time; Next on the delivering thread; Close on any thread.
#pragma once

#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/filters/DecodingLane.h"
#include "platform/directshow/filters/PictureConverter.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ConverterThreads {
public:
    struct Item {
        enum class Kind { Picture, Sample, End, Failure };
        Kind kind = Kind::End;
        DecodingLane::FramePtr picture;
        ComPtr<IMediaSample> sample;
        HRESULT failure = S_OK;
    };
    // Gives the next picture, end or failure; false once the run is being stopped.
    using Source = std::function<bool(Item*)>;

    // Buffers of the shared pool for that many threads: one being converted on each, the one
    // the grabber keeps as its current buffer and one ready for the delivering thread.
    static size_t PoolBuffers(size_t threads) { return threads + 2; }

    // Starts threads threads converting what source gives to width x height, each picture
    // lasting frameDuration. *made owned by the caller; set too when a thread could not be
    // started (E_OUTOFMEMORY), to be freed as a running one.
    static HRESULT Start(size_t threads, LONG width, LONG height, REFERENCE_TIME frameDuration,
                         Source source, std::unique_ptr<ConverterThreads>* made);
    // Closes and joins the threads; the caller ends the source's waits first.
    ~ConverterThreads();
    ConverterThreads(const ConverterThreads&) = delete;
    ConverterThreads& operator=(const ConverterThreads&) = delete;

    // Delivering thread. The next sample, end or failure in order; false once closed.
    bool Next(Item* item);
    // Ends every wait of its own, and takes nothing more from the source.
    void Close();

private:
    ConverterThreads(Source source, std::shared_ptr<CBufferPool> pool);
    // Converter thread: converts until closed; a want of memory fails the pictures from the one
    // it held on.
    void ConvertLoop(PictureConverter& converter);
    // May throw std::bad_alloc.
    void ConvertItems(PictureConverter& converter);
    // Puts item in its place; false once closed.
    bool Put(uint64_t place, Item item);
    bool Closed();

    const Source m_source;
    const std::shared_ptr<CBufferPool> m_pool;
    std::vector<std::unique_ptr<PictureConverter>> m_converters;
    std::vector<std::thread> m_threads;

    std::mutex m_takeLock; // held while taking from the source; guards m_taken
    uint64_t m_taken = 0;

    std::mutex m_doneLock; // guards the five below
    std::condition_variable m_nextDone;
    std::map<uint64_t, Item> m_done;
    uint64_t m_given = 0;
    bool m_closed = false;
    // A thread ran out of memory: Next gives a failure where the next picture in order is missing.
    bool m_outOfMemory = false;
};
