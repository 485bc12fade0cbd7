// CIntervalDecoders: the video of a local file decoded one key-picture interval per thread
// (tw-interval), side by side, and delivered in stream order. A sample the reader marks as
// starting an interval (KeyIntervalSample.h), whose picture header says intra, starts one;
// interval k goes to thread k mod N, which decodes it on its own lane. Only for codecs where a
// lane started on an intra picture gives exactly the pictures, times and gating of one that
// decoded everything before it (DecodingLane::DecodesIntervalsApart), so the result is that of
// one decoder.
// Handed over: the interval, to its thread and, in stream order, to the delivering side; within
// it its packets, finished at its end, and its pictures, finished at its end or at the failure
// after which nothing more of the run comes. The stream's end is the state of the intervals.
// Memory stays within the shape's window: a thread decodes a packet only while it lies within
// shape.window packets of the first one whose picture has not been taken yet. Small pictures are
// converted by the thread that decoded them; larger ones wait as decoded (half the bytes) and a
// few converter threads (ConverterThreads) convert only those near the delivery point.
#pragma once

#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/HandoffQueue.h"
#include "platform/directshow/filters/ConverterThreads.h"
#include "platform/directshow/filters/DecodedPicturePool.h"
#include "platform/directshow/filters/DecodingLane.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CIntervalDecoders {
public:
    // How the pictures in flight are shared: the decoding threads, the converter threads (0:
    // each decoding thread converts its own pictures), and the packets a decoding thread may run
    // ahead of the pictures taken for delivery.
    struct Shape {
        size_t threads = 0;
        size_t converters = 0;
        size_t window = 0;
    };
    // The shape for pictures decoded at decodedWidth x decodedHeight and converted to width x
    // height within memoryBudget bytes, for a file whose marked intervals hold meanInterval
    // pictures on average (0: not known): of at most threads decoding threads, as many as the
    // window keeps busy. 0 threads when decoding apart would not pay: fewer than two threads, a
    // window too small, or intervals much longer than the window.
    static Shape ShapeFor(LONG decodedWidth, LONG decodedHeight, LONG width, LONG height,
                          size_t threads, double meanInterval, double memoryBudget);
    // Decoded pictures that a run of that shape holds at most: the window's, one per converter
    // thread and those each codec keeps to predict from; without converter threads, those each
    // codec holds.
    static size_t DecodedPicturesHeld(const Shape& shape);
    // Converted pictures that a run of that shape holds at most: the converters' pool, or without
    // them the window's and the two taken for delivery.
    static size_t ConvertedPicturesHeld(const Shape& shape);

    // Intervals begun by every instance since the process started, the first of each run
    // included; for tests that check the intervals were decoded apart. Any thread.
    static long IntervalsBegun();

    // User-interface thread: starts shape.threads decoding threads, each with a lane for the
    // connected input type, and shape.converters converter threads to width x height. Converted
    // pictures come from a pool of the window's size and the two taken for delivery, so the
    // thread of the window's first packet always finds a buffer; decoded ones from one pool
    // (DecodedPicturePool) that keeps no more buffers than they took together. *decoders owned
    // by the caller.
    static HRESULT Start(const AM_MEDIA_TYPE& input, int64_t maxPixels, LONG width, LONG height,
                         REFERENCE_TIME frameDuration, const Shape& shape,
                         std::unique_ptr<CIntervalDecoders>* decoders);
    // User-interface thread: stops and joins every thread; what is queued is dropped.
    ~CIntervalDecoders();
    // User-interface thread, as the run stops: stops and joins every thread as the destructor
    // does, and adds what became of their lanes' pictures.
    void Finish(PictureTallies* tallies);
    CIntervalDecoders(const CIntervalDecoders&) = delete;
    CIntervalDecoders& operator=(const CIntervalDecoders&) = delete;

    // Upstream streaming thread. Queues the sample (referenced until decoded) behind the others;
    // waits while the packets queued ahead of all threads fill their budget in bytes. False once
    // stopped or abandoned.
    bool Receive(IMediaSample* sample);
    bool EndOfStream();

    // Delivering thread, as HandoffQueue::Pop: the next sample in stream order, or the end of
    // the stream (*how S_OK or a failure); Closed once stopped or abandoned.
    Popped Next(ComPtr<IMediaSample>* sample, HRESULT* how);
    // Delivering thread: nothing more is wanted in this run; the threads drop what they hold and
    // end, and Receive refuses.
    void Abandon();
    // Any thread: the run ends early; as Abandon, and the next Next gives the end at once unless
    // it was given already.
    void EndNow();

private:
    // A packet for its interval's thread, referenced until decoded.
    struct Packet {
        ComPtr<IMediaSample> sample;
        LONG bytes = 0;
    };
    // A picture at the place of the packet that gave it (the ones drained at the end: past the
    // last packet), decoded for the converter threads, or converted by its decoding thread where
    // there are none.
    struct Picture {
        uint64_t place = 0;
        DecodingLane::FramePtr decoded;
        ComPtr<IMediaSample> converted;
    };
    struct Interval;
    struct Thread;

    CIntervalDecoders(AVCodecID codec, size_t window);
    void Close();
    void Join();
    bool Closed();
    // Upstream streaming thread: the packets from here on go to a new interval of the next
    // thread; false once closed.
    bool BeginInterval();
    // A decoding thread's loop: its intervals in order; after a failure it lets their packets go.
    void DecodeLoop(Thread& thread);
    // Decodes one interval's packets into its pictures, then readies the lane for the thread's
    // next interval, or drains it at the stream's end. S_FALSE once stopped; may throw
    // std::bad_alloc.
    HRESULT DecodeInterval(Thread& thread, Interval& interval);
    void DropPackets(Interval& interval);
    // Waits until the packet at place lies within the window; false once closed. given: the
    // pictures the interval gave so far. The thread of the interval being delivered never waits
    // once all it gave was taken: no packet before place holds a picture then, and the window
    // moves up to it.
    bool AwaitWindow(Thread& thread, const Interval& interval, uint64_t place, uint64_t given);
    void Release(LONG bytes);
    // Converter threads, one at a time, or without them the delivering thread, as
    // HandoffQueue::Pop: the next picture in stream order; End at the stream's end (*how S_OK),
    // or at a failure (*how), and again at every later call; Closed once closed.
    Popped TakeInOrder(Picture* picture, HRESULT* how);
    // Under the window's lock: the packets before place need no more room in the window.
    void MoveWindowLocked(uint64_t place);

    const AVCodecID m_codec;
    const uint64_t m_window;

    std::mutex m_lock; // guards the four below
    std::condition_variable m_budgetFreed;
    long long m_queuedBytes = 0;
    bool m_closed = false;
    // The intervals alive, linked through them, so that closing ends every wait on them; before
    // every holder of an interval, which unlinks it as it goes.
    Interval* m_live = nullptr;

    std::shared_ptr<DecodedPicturePool> m_pictures;
    // Without converter threads: the buffers the decoding threads convert into.
    std::shared_ptr<CBufferPool> m_samples;
    std::vector<std::unique_ptr<Thread>> m_threads;
    // Every interval in stream order, finished at the stream's end.
    HandoffQueue<std::shared_ptr<Interval>> m_order;
    // Made after the threads and closed before them: its threads take from theirs.
    std::unique_ptr<ConverterThreads> m_converters;
    // Upstream thread's own: the interval being fed and the thread it goes to; the intervals
    // begun and the next packet's place.
    std::shared_ptr<Interval> m_feedingInterval;
    size_t m_feeding = 0;
    uint64_t m_intervalsMade = 0;
    uint64_t m_received = 0;
    // TakeInOrder's own: the interval being delivered.
    std::shared_ptr<Interval> m_delivering;
    // Delivering thread's own: whether the end went out.
    bool m_endGiven = false;
    std::atomic<bool> m_endNow{false};

    std::mutex m_windowLock; // guards the three below, each interval's taken count and each
        // thread's awaited place
    uint64_t m_windowStart = 0;
    // The number of the interval being delivered; none yet.
    uint64_t m_delivered = std::numeric_limits<uint64_t>::max();
    bool m_windowClosed = false;
};
