// CIntervalDecoders: the video of a local file decoded one key-picture interval per thread
// (tw-interval), side by side, and delivered in stream order. A sample the reader marks as
// starting an interval (KeyIntervalSample.h), whose picture header says intra, starts one;
// interval k goes to thread k mod N, which decodes it on its own lane. Only for codecs where a
// lane started on an intra picture gives exactly the pictures, times and gating of one that
// decoded everything before it (DecodingLane::DecodesIntervalsApart), so the result is that of
// one decoder. A failure in an interval comes out behind the pictures before it.
// Memory stays within the shape's window: a thread decodes a packet only while it lies within
// shape.window packets of the first one whose picture has not been taken yet, and every packet
// says in its place whether it gave a picture, so the window moves. Small pictures are converted
// by the thread that decoded them; larger ones wait as decoded (half the bytes) and a few
// converter threads (ConverterThreads) convert only those near the delivery point.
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
    struct Input {
        enum class Kind { Packet, IntervalEnd, End };
        Kind kind = Kind::End;
        ComPtr<IMediaSample> sample;
        LONG bytes = 0;
        // The packet's number in the stream; for the end, one past the last packet's.
        uint64_t place = 0;
    };
    // What a decoding thread hands on, in its order: a picture (decoded, or converted by the
    // thread itself), word that a packet gave none (with the packet's place), or the end of its
    // interval. The end of the stream, or the failure after which nothing of the thread comes,
    // finishes its queue.
    struct Output {
        enum class Kind { Picture, Sample, NoPicture, IntervalEnd };
        Kind kind = Kind::NoPicture;
        DecodingLane::FramePtr picture;
        ComPtr<IMediaSample> sample;
        uint64_t place = 0;
    };
    struct Thread;

    CIntervalDecoders(AVCodecID codec, size_t window);
    void Close();
    void Join();
    bool Closed();
    // Decoding thread.
    void DecodeLoop(Thread& thread);
    // A decoding thread's entry: DecodeLoop, with a want of memory told as its failure.
    void GuardedDecodeLoop(Thread& thread);
    // Waits until the packet at place lies within the window; false once closed. The thread of
    // the interval being delivered holds the window's first packet: it never waits for another.
    bool AwaitWindow(Thread& thread, uint64_t place);
    void Release(LONG bytes);
    // Converter threads, one at a time, or without them the delivering thread: the next picture
    // (or sample), end or failure in stream order; false once closed, and after the end or a
    // failure was taken.
    bool TakeInOrder(ConverterThreads::Item* item);
    // The packets before place need no more room in the window.
    void MoveWindow(uint64_t place);

    const AVCodecID m_codec;
    const uint64_t m_window;
    std::shared_ptr<DecodedPicturePool> m_pictures;
    // Without converter threads: the buffers the decoding threads convert into.
    std::shared_ptr<CBufferPool> m_samples;
    std::vector<std::unique_ptr<Thread>> m_threads;
    // Made after the threads and closed before them: its threads take from theirs.
    std::unique_ptr<ConverterThreads> m_converters;
    // Upstream thread's own: the thread the current interval goes to; whether a sample came; the
    // next packet's place.
    size_t m_feeding = 0;
    bool m_started = false;
    uint64_t m_received = 0;
    // TakeInOrder's own: the thread being taken from; whether the end or a failure was taken.
    size_t m_delivering = 0;
    bool m_ended = false;
    // Delivering thread's own: whether the end went out.
    bool m_endGiven = false;
    std::atomic<bool> m_endNow{false};

    std::mutex m_budgetLock; // guards the two below
    std::condition_variable m_budgetFreed;
    long long m_queuedBytes = 0;
    bool m_closed = false;

    std::mutex m_windowLock; // guards the two below and each thread's awaited place
    uint64_t m_windowStart = 0;
    bool m_windowClosed = false;
};
