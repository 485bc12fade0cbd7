// CIntervalDecoders: the video of a local file decoded one key-picture interval per thread, side
// by side, and delivered in stream order. A sample that the reader marks as starting a key-picture
// interval (platform/directshow/KeyIntervalSample.h), and whose picture header says intra, starts
// a new interval; interval k goes to decoding thread k mod N, which decodes it on its own lane
// from its key picture on and converts its pictures into its own pool. The delivering thread
// takes the pictures thread after thread, one interval at a time. For a codec that holds no
// picture back and predicts none from a later one (DecodingLane::DecodesIntervalsApart), a lane
// started on an intra picture gives exactly the pictures, times and gating of a lane that decoded
// everything before it, so the result is that of one decoder. A failure in an interval comes out
// behind the pictures before it, and nothing of that thread comes out after it.
// Memory: each thread's converted pictures are its pool's (picturesPerThread), its codec holds a
// few decoded ones, and the packets queued ahead of all threads are bounded in bytes; a thread
// whose pool is out waits for the delivering thread to reach it, and round-robin order means the
// one being delivered never waits for another.
// Threads: Start and Stop on the user-interface thread; Receive and EndOfStream on the upstream
// streaming thread; Next and Abandon on the delivering thread.
#pragma once

#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/HandoffQueue.h"
#include "platform/directshow/filters/DecodingLane.h"
#include "platform/directshow/filters/PictureConverter.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CIntervalDecoders {
public:
    // What the delivering thread gets: a picture, the end of the stream, or a failure.
    struct Delivery {
        enum class Kind { Sample, IntervalEnd, End, Failure };
        Kind kind = Kind::End;
        ComPtr<IMediaSample> sample;
        HRESULT failure = S_OK;
    };

    // How the pictures in flight are shared: the thread count and each thread's pool.
    struct Shape {
        size_t threads = 0;
        size_t picturesPerThread = 0;
    };
    // The shape for pictures decoded at decodedWidth x decodedHeight and converted to width x
    // height within memoryBudget bytes, with at most threads threads; 0 threads when fewer than
    // two fit.
    static Shape ShapeFor(LONG decodedWidth, LONG decodedHeight, LONG width, LONG height,
                          size_t threads, double memoryBudget);

    // Intervals begun by every instance since the process started, the first of each run
    // included; for tests that check the intervals were decoded apart. Any thread.
    static long IntervalsBegun();

    // Starts shape.threads threads, each with a lane for the connected input type and a
    // converter to width x height. *decoders owned by the caller.
    static HRESULT Start(const AM_MEDIA_TYPE& input, int64_t maxPixels, LONG width, LONG height,
                         REFERENCE_TIME frameDuration, const Shape& shape,
                         std::unique_ptr<CIntervalDecoders>* decoders);
    // Stops and joins every thread; what is queued is dropped.
    ~CIntervalDecoders();
    CIntervalDecoders(const CIntervalDecoders&) = delete;
    CIntervalDecoders& operator=(const CIntervalDecoders&) = delete;

    // Upstream streaming thread. Queues the sample (referenced until decoded) behind the others;
    // waits while the packets queued ahead fill their budget. False once stopped or abandoned.
    bool Receive(IMediaSample* sample);
    bool EndOfStream();

    // Delivering thread. The next picture, end or failure in stream order; false once stopped or
    // abandoned.
    bool Next(Delivery* delivery);
    // Delivering thread: nothing more is wanted in this run; the threads drop what they hold and
    // end, and Receive refuses.
    void Abandon();
    // Any thread: the run ends early; as Abandon, and the next Next gives the end at once unless
    // it was given already.
    void EndNow();

private:
    struct Input {
        enum class Kind { Packet, IntervalEnd, End };
        Kind kind = Kind::End;
        ComPtr<IMediaSample> sample;
        LONG bytes = 0;
    };
    struct Thread;

    CIntervalDecoders(AVCodecID codec, size_t threads);
    void Close();
    bool Closed();
    // Decoding thread.
    void DecodeLoop(Thread& thread);
    void Release(LONG bytes);

    const AVCodecID m_codec;
    std::vector<std::unique_ptr<Thread>> m_threads;
    // Upstream thread's own: the thread the current interval goes to; whether a sample came.
    size_t m_feeding = 0;
    bool m_started = false;
    // Delivering thread's own: the thread being delivered from; whether the end went out.
    size_t m_delivering = 0;
    bool m_endGiven = false;
    std::atomic<bool> m_endNow{false};

    std::mutex m_budgetLock; // guards the two below
    std::condition_variable m_budgetFreed;
    long long m_queuedBytes = 0;
    bool m_closed = false;
};
