#include "platform/directshow/filters/ScheduledIntervals.h"

#include "platform/directshow/base/RunRecord.h"
#include "platform/directshow/filters/ScheduledDecoding.h"
#include "platform/win32/ThreadName.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Packet bytes queued ahead of the deciding thread, those passed over included: 30 s of a 2
// Mbit/s file, several intervals with a picture taken every 10 s for the threads; the reader
// fills any more faster than they decode, and it is resident memory.
constexpr long long kQueuedBytes = 8ll << 20;
// An interval held longer than this is decoded whole, as a lane holding for a schedule decodes
// what passes its budget.
constexpr long long kIntervalBytes = static_cast<long long>(ScheduledDecoding::kHeldBytes);
// Intervals a thread's queue holds at most; the bytes are what limit them.
constexpr size_t kQueueItems = 4096;
// Pictures a lane holds at once beside those queued: the one its codec decodes into, the two it
// predicts from, and the one being handed on.
constexpr size_t kLanePictures = 4;
// Fewer pictures handed on ahead keep a thread waiting for the deciding one at every interval
// with more than one picture taken; more only hold memory, since a picture is taken in few.
constexpr size_t kLeastAhead = 2;
constexpr size_t kMostAhead = 8;

std::atomic<long> g_intervalsDecoded{0};
std::atomic<long> g_threadsThatDecoded{0};

} // namespace

struct ScheduledIntervals::Worker {
    Worker(std::unique_ptr<DecodingLane> decodingLane, size_t picturesAhead)
        : lane(std::move(decodingLane)), input(kQueueItems), room(picturesAhead)
    {}

    // Decoding thread: waits while its pictures queued ahead fill the room, then counts one
    // more; false once closed. Woken once half the room is free, as a queue wakes its producer.
    bool TakeRoom()
    {
        std::unique_lock lock(roomLock);
        if (!closed && queued >= room) {
            waits = true;
            roomFreed.wait(lock, [this] { return closed || queued < room; });
            waits = false;
        }
        if (closed)
            return false;
        ++queued;
        return true;
    }
    // Deciding thread: it took one of them.
    void GiveRoom()
    {
        std::lock_guard lock(roomLock);
        --queued;
        if (waits && queued <= room / 2)
            roomFreed.notify_one();
    }
    // Any thread: the wait for room ends, and none is given.
    void CloseRoom()
    {
        std::lock_guard lock(roomLock);
        closed = true;
        roomFreed.notify_all();
    }

    std::unique_ptr<DecodingLane> lane;
    HandoffQueue<IntervalPtr> input;
    // The pictures it may queue ahead in all its intervals together.
    const size_t room;
    std::mutex roomLock; // guards the three below
    std::condition_variable roomFreed;
    size_t queued = 0;
    bool waits = false;
    bool closed = false;
    // The thread's own while it runs, read once it has ended: whether its lane has decoded
    // nothing yet, and the intervals it decoded.
    bool fresh = true;
    long intervals = 0;
    std::thread thread;
};

long ScheduledIntervals::IntervalsDecoded() { return g_intervalsDecoded.load(); }

long ScheduledIntervals::ThreadsThatDecoded() { return g_threadsThatDecoded.load(); }

ScheduledIntervals::Shape ScheduledIntervals::ShapeFor(LONG decodedWidth, LONG decodedHeight,
                                                       size_t threads, double memoryBudget)
{
    const double pictures = std::floor(
        memoryBudget / DecodingLane::DecodedBytes(decodedWidth, decodedHeight) - kLanePictures);
    for (size_t n = threads; n >= 2; --n) {
        const double ahead = std::floor(pictures / static_cast<double>(n)) - kLanePictures;
        if (ahead >= kLeastAhead)
            return Shape{n, std::min(static_cast<size_t>(ahead), kMostAhead)};
    }
    return Shape{};
}

ScheduledIntervals::ScheduledIntervals(std::shared_ptr<CRunRecord> run, AVCodecID codec,
                                       size_t picturesAhead)
    : m_run(std::move(run)), m_codec(codec), m_picturesAhead(picturesAhead), m_order(kQueueItems)
{}

HRESULT ScheduledIntervals::Start(const AM_MEDIA_TYPE& input, int64_t maxPixels,
                                  std::shared_ptr<CRunRecord> run, const Shape& shape,
                                  std::unique_ptr<ScheduledIntervals>* intervals)
{
    const AVCodecID codec = DecodingLane::CodecFor(input.subtype);
    if (shape.threads < 2 || shape.picturesAhead == 0 || !run || !run->PicturesSpaced() ||
        !DecodingLane::DecodesIntervalsApart(codec))
        return E_INVALIDARG;
    std::unique_ptr<ScheduledIntervals> made(
        new (std::nothrow) ScheduledIntervals(std::move(run), codec, shape.picturesAhead));
    if (!made)
        return E_OUTOFMEMORY;
    made->m_foreseen.SetInterval(made->m_run->PictureInterval());
    // One pool for every lane: what the lanes hold together, not each the most it ever held; and
    // a lane's codec, opened afresh at every interval, owns none of the buffers it hands on.
    const std::shared_ptr<DecodedPicturePool> pictures = DecodedPicturePool::Create();
    if (!pictures)
        return E_OUTOFMEMORY;
    HRESULT hr = DecodingLane::Open(input, maxPixels, pictures, &made->m_lane);
    if (FAILED(hr))
        return hr;
    made->m_lane->StartOverAtKeyIntervals(true);
    made->m_workers.reserve(shape.threads);
    for (size_t i = 0; i < shape.threads; ++i) {
        std::unique_ptr<DecodingLane> lane;
        hr = DecodingLane::Open(input, maxPixels, pictures, &lane);
        if (FAILED(hr))
            return hr;
        lane->StartOverAtKeyIntervals(true);
        std::unique_ptr<Worker> worker(new (std::nothrow)
                                           Worker(std::move(lane), shape.picturesAhead));
        if (!worker)
            return E_OUTOFMEMORY;
        worker->input.Open();
        made->m_workers.push_back(std::move(worker));
    }
    made->m_order.Open();
    try {
        for (const std::unique_ptr<Worker>& worker : made->m_workers)
            worker->thread =
                std::thread(&ScheduledIntervals::DecodeLoop, made.get(), std::ref(*worker));
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    *intervals = std::move(made);
    return S_OK;
}

ScheduledIntervals::~ScheduledIntervals() { Join(); }

void ScheduledIntervals::Close()
{
    {
        std::lock_guard lock(m_budgetLock);
        m_closed = true;
        m_budgetFreed.notify_all();
        if (m_awaited)
            m_awaited->pictures.Close();
    }
    m_order.Close();
    for (const std::unique_ptr<Worker>& worker : m_workers) {
        worker->input.Close();
        worker->CloseRoom();
    }
}

void ScheduledIntervals::Join()
{
    Close();
    for (const std::unique_ptr<Worker>& worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

void ScheduledIntervals::Finish(PictureTallies* tallies)
{
    Join();
    for (const std::unique_ptr<Worker>& worker : m_workers) {
        worker->lane->TakeTallies(tallies);
        if (worker->intervals > 0)
            ++g_threadsThatDecoded;
    }
    m_lane->TakeTallies(tallies);
}

void ScheduledIntervals::Abandon() { Close(); }

void ScheduledIntervals::EndNow()
{
    m_endNow = true;
    Close();
}

bool ScheduledIntervals::Receive(IMediaSample* sample)
{
    const bool startsKey = DecodingLane::StartsKeyInterval(m_codec, *sample);
    if (m_gathering && (startsKey || m_gathering->bytes > kIntervalBytes) && !Dispatch(!startsKey))
        return false;
    {
        std::unique_lock lock(m_budgetLock);
        m_budgetFreed.wait(lock, [this] { return m_closed || m_queuedBytes < kQueuedBytes; });
        if (m_closed)
            return false;
    }
    if (!m_gathering) {
        m_gathering = std::make_shared<Interval>(m_picturesAhead);
        m_gathering->startsWithKey = startsKey;
        m_gathering->whole = m_continuing;
        m_gathering->continued = m_continuing;
        m_breaks = false;
    }
    Interval& interval = *m_gathering;
    Packet packet;
    packet.sample = ComPtr<IMediaSample>(sample);
    REFERENCE_TIME end = 0;
    packet.timed = SUCCEEDED(sample->GetTime(&packet.start, &end));
    // A break at the key picture that starts the interval costs nothing of it.
    if (sample->IsDiscontinuity() == S_OK && !(interval.packets.empty() && interval.startsWithKey))
        m_breaks = true;
    packet.broken = m_breaks;
    // Foreseen as if every picture came: the deciding thread finds where one did not.
    packet.due = !packet.timed || (packet.broken ? m_foreseen.WouldBeDue(packet.start)
                                                 : m_foreseen.Due(packet.start));
    if (packet.due) {
        interval.lastDue = interval.packets.size();
        interval.decoded = true;
    }
    interval.bytes += std::max<LONG>(sample->GetActualDataLength(), 0);
    interval.packets.push_back(std::move(packet));
    return true;
}

bool ScheduledIntervals::EndOfStream()
{
    if (m_gathering && !Dispatch(false))
        return false;
    for (const std::unique_ptr<Worker>& worker : m_workers)
        worker->input.Finish(S_OK);
    return m_order.Finish(S_OK);
}

bool ScheduledIntervals::Dispatch(bool continues)
{
    IntervalPtr interval = std::move(m_gathering);
    interval->whole = interval->whole || continues;
    interval->decoded = interval->decoded || interval->whole;
    if (interval->decoded) {
        interval->worker = m_feeding;
        interval->pictures.Open();
        if (!m_workers[m_feeding]->input.Push(interval))
            return false;
        if (!continues)
            m_feeding = (m_feeding + 1) % m_workers.size();
    }
    m_continuing = continues;
    {
        std::lock_guard lock(m_budgetLock);
        m_queuedBytes += interval->bytes;
    }
    return m_order.Push(std::move(interval));
}

void ScheduledIntervals::Release(long long bytes)
{
    std::lock_guard lock(m_budgetLock);
    const bool wasFull = m_queuedBytes >= kQueuedBytes;
    m_queuedBytes -= bytes;
    if (wasFull && m_queuedBytes < kQueuedBytes)
        m_budgetFreed.notify_one();
}

void ScheduledIntervals::DecodeLoop(Worker& worker)
{
    NameThisThread("tw-interval");
    IntervalPtr interval;
    HRESULT how = S_OK;
    while (worker.input.Pop(&interval, &how) == Popped::Item) {
        HRESULT hr = S_OK;
        try {
            hr = DecodeInterval(worker, *interval);
        } catch (const std::bad_alloc&) {
            // Told in this interval's place, as any failure of its decoding.
            hr = E_OUTOFMEMORY;
        }
        if (hr == S_FALSE || !interval->pictures.Finish(hr) || FAILED(hr))
            return;
        interval.reset();
        ++worker.intervals;
        ++g_intervalsDecoded;
    }
}

HRESULT ScheduledIntervals::DecodeInterval(Worker& worker, Interval& interval)
{
    // An interval that does not start at a key picture (the stream's first) wants a codec that
    // has decoded nothing, as the one lane decoding everything had there.
    if (!interval.continued && !interval.startsWithKey && !worker.fresh) {
        const HRESULT hr = worker.lane->StartOver();
        if (FAILED(hr))
            return hr;
    }
    worker.fresh = false;
    std::vector<Seen> seen;
    // A picture foreseen has not come yet: the next that comes is handed on.
    bool awaited = false;
    size_t current = 0;
    const DecodingLane::Sink sink = [&](DecodingLane::FramePtr picture) {
        const REFERENCE_TIME start = picture->best_effort_timestamp;
        if (!interval.whole && !awaited && start != AV_NOPTS_VALUE) {
            seen.push_back(Seen{current, start});
            return true;
        }
        awaited = false;
        // The interval's queue has room for every picture the room allows.
        return worker.TakeRoom() &&
               interval.pictures.Push(Handed{std::exchange(seen, {}), std::move(picture)});
    };
    size_t decoded = 0;
    for (; decoded < interval.packets.size(); ++decoded) {
        const Packet& packet = interval.packets[decoded];
        if (!interval.whole && decoded > interval.lastDue && !awaited)
            break;
        awaited = awaited || packet.due;
        current = decoded;
        const HRESULT hr = worker.lane->Decode(*packet.sample.Get(), sink);
        if (hr != S_OK)
            return hr;
    }
    interval.seenAfter = std::move(seen);
    interval.packetsDecoded = decoded;
    return S_OK;
}

HRESULT ScheduledIntervals::Deliver(const DecodingLane::Sink& sink)
{
    for (;;) {
        IntervalPtr interval;
        HRESULT how = S_OK;
        const Popped popped = m_order.Pop(&interval, &how);
        if (popped == Popped::End)
            return how;
        const HRESULT hr = popped == Popped::Closed ? S_FALSE : DeliverInterval(*interval, sink);
        if (interval)
            Release(interval->bytes);
        if (hr != S_OK) {
            Close();
            return hr == S_FALSE && m_endNow.load() ? S_OK : hr;
        }
    }
}

bool ScheduledIntervals::Await(Interval* interval)
{
    std::lock_guard lock(m_budgetLock);
    m_awaited = interval;
    return !m_closed;
}

bool ScheduledIntervals::ForesightFailed(const std::vector<Seen>& seen, size_t* from)
{
    for (const Seen& time : seen) {
        if (m_run->WouldTakePicture(&time.start, nullptr)) {
            *from = time.packet;
            return true;
        }
        m_run->PicturesPassedOver(time.start);
    }
    return false;
}

HRESULT ScheduledIntervals::DeliverInterval(Interval& interval, const DecodingLane::Sink& sink)
{
    size_t decoded = 0;
    // Where the foresight failed: the packet from which the interval is decoded again.
    bool failed = false;
    size_t from = 0;
    if (interval.decoded) {
        if (!Await(&interval))
            return S_FALSE;
        Worker& worker = *m_workers[interval.worker];
        HRESULT how = S_OK;
        Popped popped = Popped::Closed;
        Handed handed;
        // Every picture is taken, those after a failed foresight too, so that the thread's room
        // comes back.
        while ((popped = interval.pictures.Pop(&handed, &how)) == Popped::Item) {
            worker.GiveRoom();
            failed = failed || ForesightFailed(handed.seen, &from);
            if (!failed && !sink(std::move(handed.picture))) {
                Await(nullptr);
                return S_FALSE;
            }
            handed.picture.reset();
        }
        Await(nullptr);
        if (popped == Popped::Closed)
            return S_FALSE;
        if (FAILED(how))
            return how;
        failed = failed || ForesightFailed(interval.seenAfter, &from);
        decoded = interval.packetsDecoded;
    }
    if (!failed) {
        // The packets left undecoded, as a lane holding them for the schedule sees them.
        REFERENCE_TIME previous = 0;
        bool seen = false;
        for (size_t i = decoded; i < interval.packets.size() && !failed; ++i) {
            const Packet& packet = interval.packets[i];
            failed = !packet.timed || packet.broken ||
                     m_run->WouldTakePicture(&packet.start, seen ? &previous : nullptr);
            previous = packet.start;
            seen = true;
        }
        if (!failed) {
            if (seen)
                m_run->PicturesPassedOver(previous);
            ScheduledDecoding::CountPassedOver(
                static_cast<long>(interval.packets.size() - decoded));
            return S_OK;
        }
        from = decoded;
    }
    return DecodeFrom(interval, from, sink);
}

HRESULT ScheduledIntervals::DecodeFrom(const Interval& interval, size_t from,
                                       const DecodingLane::Sink& sink)
{
    if (!interval.startsWithKey && m_laneUsed) {
        const HRESULT hr = m_lane->StartOver();
        if (FAILED(hr))
            return hr;
    }
    m_laneUsed = true;
    const DecodingLane::Sink decided = [](DecodingLane::FramePtr) { return true; };
    for (size_t i = 0; i < interval.packets.size(); ++i) {
        const HRESULT hr =
            m_lane->Decode(*interval.packets[i].sample.Get(), i < from ? decided : sink);
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}
