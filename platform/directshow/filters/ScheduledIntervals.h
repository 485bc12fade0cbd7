// ScheduledIntervals: the video of a local file taken on a schedule (RunRecord.h), for a codec
// whose key-picture intervals may be decoded apart (DecodingLane::DecodesIntervalsApart): the
// intervals that hold a picture the schedule takes are decoded side by side, one per thread
// (tw-interval) in turn, and the others are passed over undecoded. The reader's thread splits the
// packets into intervals where the reader marks them (KeyIntervalSample.h) and foresees from
// their times, before decoding, which pictures the schedule takes, as if each packet gave its
// picture. A thread decodes its interval from the key picture up to the last picture foreseen
// and on until a picture comes after it; it hands on only the pictures foreseen (and, where one
// did not come, the next that does), and the times of the others.
// The deciding thread takes the intervals in stream order and the schedule decides there, as for
// one lane that decodes everything: each picture handed on is decided; a time handed on that the
// schedule would take, or a packet left undecoded that it would (or one after a break, or without
// a time), is where the foresight failed: the interval is decoded again from its key picture on
// the deciding thread's own lane, and every picture from there on is decided. So the pictures,
// their times and the outcome are those of one lane decoding everything, whatever the pictures
// that did not come, damaged, or the stream's times starting again.
// An interval longer than a held budget is decoded whole by one thread, every picture decided.
// Handed over: the interval, to its thread (when it is decoded) and, in stream order, to the
// deciding thread; a decoded interval's pictures, each with the times seen before it, on the
// interval's own queue, finished by its thread at the interval's end or at the failure after
// which nothing more of the run comes.
// Memory: a thread queues at most shape.picturesAhead pictures ahead of the deciding thread, in
// all its intervals together, all lanes decode into one pool, and the packets queued ahead of it
// stay within a budget of bytes.
#pragma once

#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/base/HandoffQueue.h"
#include "platform/directshow/base/PictureSchedule.h"
#include "platform/directshow/filters/DecodingLane.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CRunRecord;

class ScheduledIntervals {
public:
    // The decoding threads, and the pictures each may hand on ahead of the deciding thread.
    struct Shape {
        size_t threads = 0;
        size_t picturesAhead = 0;
    };
    // The shape for pictures decoded at decodedWidth x decodedHeight on at most threads threads
    // within memoryBudget bytes of decoded pictures: no threads where fewer than two fit.
    static Shape ShapeFor(LONG decodedWidth, LONG decodedHeight, size_t threads,
                          double memoryBudget);

    // User-interface thread: starts shape.threads decoding threads, each with a lane for the
    // connected input type, for run's schedule. *intervals owned by the caller.
    static HRESULT Start(const AM_MEDIA_TYPE& input, int64_t maxPixels,
                         std::shared_ptr<CRunRecord> run, const Shape& shape,
                         std::unique_ptr<ScheduledIntervals>* intervals);
    // User-interface thread: stops and joins every thread; what is queued is dropped.
    ~ScheduledIntervals();
    ScheduledIntervals(const ScheduledIntervals&) = delete;
    ScheduledIntervals& operator=(const ScheduledIntervals&) = delete;
    // User-interface thread, as the run stops, after the deciding thread has ended: stops and
    // joins the threads, and adds what became of their lanes' pictures.
    void Finish(PictureTallies* tallies);

    // Upstream streaming thread. Holds the sample (referenced until its interval is done); waits
    // while the packets queued fill their budget. False once closed.
    bool Receive(IMediaSample* sample);
    bool EndOfStream();

    // Deciding thread: hands every picture of the run that may be taken to sink, in stream order,
    // until the end. S_OK at the end (or when ended now), S_FALSE when closed or sink answered
    // false, or a failure (memory).
    HRESULT Deliver(const DecodingLane::Sink& sink);
    // Any thread: nothing more is wanted; every wait ends and Receive refuses.
    void Abandon();
    // Any thread: as Abandon, and Deliver gives the end.
    void EndNow();

    // Since the process started: the intervals the threads decoded, and the threads (counted
    // once a run) that decoded at least one; for tests that check the decoding went side by
    // side. Any thread.
    static long IntervalsDecoded();
    static long ThreadsThatDecoded();

private:
    struct Packet {
        ComPtr<IMediaSample> sample;
        REFERENCE_TIME start = 0;
        bool timed = false;
        // After a break inside the interval: the lane gives nothing from here on.
        bool broken = false;
        // The schedule is foreseen to take its picture.
        bool due = false;
    };
    // A time handed on for a picture not handed on, with its packet's number in the interval.
    struct Seen {
        size_t packet = 0;
        REFERENCE_TIME start = 0;
    };
    // A picture a thread hands on, with the times handed on before it in its interval.
    struct Handed {
        std::vector<Seen> seen;
        DecodingLane::FramePtr picture;
    };
    struct Interval {
        explicit Interval(size_t picturesAhead) : pictures(picturesAhead) {}
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;

        std::vector<Packet> packets;
        bool startsWithKey = false;
        // Longer than the held budget: decoded whole, every picture handed on; continued when a
        // part before it was, on the same lane.
        bool whole = false;
        bool continued = false;
        // Decoded by a thread (the one numbered worker), or passed over.
        bool decoded = false;
        size_t worker = 0;
        size_t lastDue = 0;
        long long bytes = 0;
        // Opened by the upstream thread when decoded; its thread's pictures, finished at the
        // interval's end or failure. Room for every picture its thread may queue ahead.
        HandoffQueue<Handed> pictures;
        // Written by its thread before it finishes the pictures with S_OK, read by the deciding
        // thread once they ended: the times handed on after the last picture, and the packets
        // decoded from the first on.
        std::vector<Seen> seenAfter;
        size_t packetsDecoded = 0;
    };
    using IntervalPtr = std::shared_ptr<Interval>;
    struct Worker;

    ScheduledIntervals(std::shared_ptr<CRunRecord> run, AVCodecID codec, size_t picturesAhead);
    void Close();
    void Join();

    // Upstream thread: the interval gathered so far goes to its thread (when a picture of it is
    // foreseen) and to the deciding thread; continues: the next part goes on on the same lane.
    bool Dispatch(bool continues);

    // Decoding thread: its intervals in order, each finished; it ends at the first failure.
    void DecodeLoop(Worker& worker);
    // Hands on the interval's pictures and keeps what its end carries on it. S_FALSE once
    // closed; may throw std::bad_alloc.
    HRESULT DecodeInterval(Worker& worker, Interval& interval);

    // Deciding thread.
    HRESULT DeliverInterval(Interval& interval, const DecodingLane::Sink& sink);
    // The interval whose pictures it waits for (nullptr: none), so that closing ends the wait;
    // false once closed.
    bool Await(Interval* interval);
    // Decides the times seen as passed over up to the first the schedule would take: true
    // there, with *from its packet.
    bool ForesightFailed(const std::vector<Seen>& seen, size_t* from);
    // Decodes interval from its key picture on the deciding thread's lane, handing to sink the
    // pictures of the packets from the one numbered from on.
    HRESULT DecodeFrom(const Interval& interval, size_t from, const DecodingLane::Sink& sink);
    void Release(long long bytes);

    const std::shared_ptr<CRunRecord> m_run;
    const AVCodecID m_codec;
    const size_t m_picturesAhead;
    std::vector<std::unique_ptr<Worker>> m_workers;
    HandoffQueue<IntervalPtr> m_order;
    std::atomic<bool> m_endNow{false};

    // Upstream thread's own: the interval being gathered, the schedule foreseen, the thread the
    // next decoded interval goes to, and whether the interval being gathered continues one.
    IntervalPtr m_gathering;
    CPictureSchedule m_foreseen;
    bool m_breaks = false;
    size_t m_feeding = 0;
    bool m_continuing = false;

    // Deciding thread's own: its lane, and whether it has decoded since it was opened.
    std::unique_ptr<DecodingLane> m_lane;
    bool m_laneUsed = false;

    std::mutex m_budgetLock; // guards the three below
    std::condition_variable m_budgetFreed;
    long long m_queuedBytes = 0;
    bool m_closed = false;
    // The interval whose pictures the deciding thread waits for, closed with the run.
    Interval* m_awaited = nullptr;
};
