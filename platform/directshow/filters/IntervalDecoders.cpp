#include "platform/directshow/filters/IntervalDecoders.h"

#include "platform/win32/ThreadName.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>

namespace {

// Packet bytes queued ahead of all the decoding threads: enough for whole intervals of ordinary
// files, so that a thread can start on its interval while the ones before are still decoding.
constexpr long long kQueuedPacketBytes = 32ll << 20;
// Packets or pictures an interval's queue holds at most; the byte budget and the window are what
// limit them.
constexpr size_t kQueueItems = 4096;
// Intervals begun ahead of delivery at most: many more than a window reaches into, and few
// enough that intervals of a packet or two, each with its queues, cost little memory.
constexpr size_t kQueuedIntervals = 256;
// Converter threads: with one, the conversion held the decoders back at 1280 x 720. The second
// is given up before the window would fall below its least.
constexpr size_t kConverters = 2;
// Fewer decoding threads than this convert their own pictures, or decode as one stream: on two
// cores, converter threads only took the cores from the decoders.
constexpr size_t kMinThreadsForConverters = 3;
// Pictures each codec keeps to predict from (the last two it decoded), which may have been taken
// from the window already; and the most it holds at once, with the one it decodes into.
constexpr size_t kLaneReferences = 2;
constexpr size_t kLanePictures = kLaneReferences + 1;
// Converted pictures beside the window's: the one being delivered and the one the grabber keeps
// as its current buffer.
constexpr size_t kSamplesTaken = 2;
// A smaller window of decoded pictures keeps the threads waiting for it more than it lets them
// decode side by side; threads that convert their own pictures need one interval of the
// encoders' default length each (bench/README.md).
constexpr size_t kMinWindow = 8;
// Intervals longer than this many windows are decoded mostly at one thread's pace: the thread of
// the next interval fills the window long before the one before it has been delivered.
constexpr double kMaxWindowsPerInterval = 2;
// A window longer than this many intervals for each thread holds more pictures, not more speed.
constexpr double kMostIntervalsPerThread = 2;
// The pictures from one key picture to the next when the file does not say: the encoders'
// default.
constexpr double kDefaultInterval = 12;

constexpr uint64_t kNotWaiting = std::numeric_limits<uint64_t>::max();

std::atomic<long> g_intervalsBegun{0};

} // namespace

struct CIntervalDecoders::Interval {
    Interval(CIntervalDecoders& decoders, uint64_t intervalNumber, uint64_t firstPlace)
        : owner(decoders),
          number(intervalNumber),
          first(firstPlace),
          packets(kQueueItems),
          pictures(kQueueItems)
    {}
    // Linked by the upstream thread as it is made; unlinks itself before its queues go.
    ~Interval()
    {
        std::lock_guard lock(owner.m_lock);
        (previous ? previous->next : owner.m_live) = next;
        if (next)
            next->previous = previous;
    }
    Interval(const Interval&) = delete;
    Interval& operator=(const Interval&) = delete;

    CIntervalDecoders& owner;
    const uint64_t number;
    // The place of its first packet.
    const uint64_t first;
    HandoffQueue<Packet> packets;
    HandoffQueue<Picture> pictures;
    // Set by the upstream thread before it finishes the packets, read by the decoding thread
    // once they ended: the stream ends with this interval.
    bool endsStream = false;
    // Pictures taken for delivery, under the window's lock.
    uint64_t taken = 0;
    // Under the owner's lock.
    Interval* previous = nullptr;
    Interval* next = nullptr;
};

struct CIntervalDecoders::Thread {
    explicit Thread(std::unique_ptr<DecodingLane> decodingLane)
        : lane(std::move(decodingLane)), intervals(kQueuedIntervals)
    {}

    std::unique_ptr<DecodingLane> lane;
    // Converting its own pictures: its converter.
    std::unique_ptr<PictureConverter> converter;
    // Its intervals in stream order, finished at the stream's end.
    HandoffQueue<std::shared_ptr<Interval>> intervals;
    // The place this thread waits to decode and the number of its interval, under the window's
    // lock.
    uint64_t awaiting = kNotWaiting;
    uint64_t awaitingInterval = kNotWaiting;
    std::condition_variable windowMoved;
    std::thread thread;
};

long CIntervalDecoders::IntervalsBegun() { return g_intervalsBegun.load(); }

CIntervalDecoders::Shape CIntervalDecoders::ShapeFor(LONG decodedWidth, LONG decodedHeight,
                                                     LONG width, LONG height, size_t threads,
                                                     double meanInterval, double memoryBudget)
{
    const double converted = static_cast<double>(PictureConverter::RowStride(width)) * height;
    const double decoded = DecodingLane::DecodedBytes(decodedWidth, decodedHeight);
    const double interval = meanInterval > 0 ? meanInterval : kDefaultInterval;
    // The threads that a shape's window keeps busy: the one delivered from, and those of the
    // intervals it reaches into.
    const auto busy = [interval](const Shape& shape) {
        return std::min(static_cast<double>(shape.threads),
                        1 + static_cast<double>(shape.window) / interval);
    };
    // Of the threads with that many converters, as many as the window keeps busy: each one more
    // costs the window the pictures its codec holds.
    const auto busiest = [&](size_t converters) {
        Shape best;
        for (size_t n = 2; n <= threads; ++n) {
            const Shape fixed{n, converters, 0};
            const double bytes = static_cast<double>(ConvertedPicturesHeld(fixed)) * converted +
                                 static_cast<double>(DecodedPicturesHeld(fixed)) * decoded;
            const double window =
                std::floor((memoryBudget - bytes) / (converters == 0 ? converted : decoded));
            const double least = converters == 0 ? kDefaultInterval * static_cast<double>(n)
                                                 : static_cast<double>(kMinWindow);
            if (window < least)
                break;
            const double most = kMostIntervalsPerThread * interval * static_cast<double>(n);
            const Shape shape{n, converters, static_cast<size_t>(std::min(window, most))};
            if (busy(shape) > busy(best))
                best = shape;
        }
        return best;
    };
    const auto fits = [meanInterval](const Shape& shape) {
        return shape.threads != 0 &&
               meanInterval <= kMaxWindowsPerInterval * static_cast<double>(shape.window);
    };
    // With converter threads the window of decoded pictures reaches further in the same memory;
    // one converter only where two leave no window.
    Shape apart;
    if (threads >= kMinThreadsForConverters) {
        for (size_t converters = kConverters; converters >= 1 && apart.threads == 0; --converters)
            apart = busiest(converters);
    }
    // Threads converting their own pictures where their window takes as many threads: with no
    // hand-over they were faster (at 640 x 480 on all cores, 0.25 s against 0.30 s).
    const Shape own = busiest(0);
    if (fits(own) && (!fits(apart) || own.threads >= apart.threads))
        return own;
    return fits(apart) ? apart : Shape{};
}

size_t CIntervalDecoders::DecodedPicturesHeld(const Shape& shape)
{
    if (shape.converters == 0)
        return kLanePictures * shape.threads;
    return shape.window + shape.converters + kLaneReferences * shape.threads;
}

size_t CIntervalDecoders::ConvertedPicturesHeld(const Shape& shape)
{
    if (shape.converters == 0)
        return shape.window + kSamplesTaken;
    return ConverterThreads::PoolBuffers(shape.converters);
}

CIntervalDecoders::CIntervalDecoders(AVCodecID codec, size_t window)
    : m_codec(codec), m_window(window), m_order(kQueuedIntervals)
{}

HRESULT CIntervalDecoders::Start(const AM_MEDIA_TYPE& input, int64_t maxPixels, LONG width,
                                 LONG height, REFERENCE_TIME frameDuration, const Shape& shape,
                                 std::unique_ptr<CIntervalDecoders>* decoders)
{
    const AVCodecID codec = DecodingLane::CodecFor(input.subtype);
    if (shape.threads < 2 || shape.window == 0 || !DecodingLane::DecodesIntervalsApart(codec))
        return E_INVALIDARG;
    std::unique_ptr<CIntervalDecoders> made(new (std::nothrow)
                                                CIntervalDecoders(codec, shape.window));
    if (!made)
        return E_OUTOFMEMORY;
    made->m_pictures = DecodedPicturePool::Create();
    if (!made->m_pictures)
        return E_OUTOFMEMORY;
    if (shape.converters == 0) {
        HRESULT hr = PictureConverter::MakePool(width, height, ConvertedPicturesHeld(shape),
                                                &made->m_samples);
        if (FAILED(hr))
            return hr;
    }
    made->m_threads.reserve(shape.threads);
    for (size_t i = 0; i < shape.threads; ++i) {
        std::unique_ptr<DecodingLane> lane;
        HRESULT hr = DecodingLane::Open(input, maxPixels, made->m_pictures, &lane);
        if (FAILED(hr))
            return hr;
        std::unique_ptr<Thread> thread(new (std::nothrow) Thread(std::move(lane)));
        if (!thread)
            return E_OUTOFMEMORY;
        if (made->m_samples)
            thread->converter = std::make_unique<PictureConverter>(width, height, frameDuration);
        thread->intervals.Open();
        made->m_threads.push_back(std::move(thread));
    }
    made->m_order.Open();
    try {
        for (const std::unique_ptr<Thread>& thread : made->m_threads)
            thread->thread =
                std::thread(&CIntervalDecoders::DecodeLoop, made.get(), std::ref(*thread));
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    if (shape.converters > 0) {
        CIntervalDecoders* self = made.get();
        HRESULT hr = ConverterThreads::Start(
            shape.converters, width, height, frameDuration,
            [self](DecodingLane::FramePtr* picture, HRESULT* how) {
                Picture taken;
                const Popped popped = self->TakeInOrder(&taken, how);
                *picture = std::move(taken.decoded);
                return popped;
            },
            &made->m_converters);
        if (FAILED(hr))
            return hr;
    }
    *decoders = std::move(made);
    return S_OK;
}

CIntervalDecoders::~CIntervalDecoders() { Join(); }

void CIntervalDecoders::Join()
{
    Close();
    m_converters.reset();
    for (const std::unique_ptr<Thread>& thread : m_threads) {
        if (thread->thread.joinable())
            thread->thread.join();
    }
}

void CIntervalDecoders::Finish(PictureTallies* tallies)
{
    Join();
    for (const std::unique_ptr<Thread>& thread : m_threads)
        thread->lane->TakeTallies(tallies);
}

void CIntervalDecoders::Close()
{
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_budgetFreed.notify_all();
        for (Interval* interval = m_live; interval; interval = interval->next) {
            interval->packets.Close();
            interval->pictures.Close();
        }
    }
    {
        std::lock_guard lock(m_windowLock);
        m_windowClosed = true;
        for (const std::unique_ptr<Thread>& thread : m_threads)
            thread->windowMoved.notify_all();
    }
    m_order.Close();
    for (const std::unique_ptr<Thread>& thread : m_threads)
        thread->intervals.Close();
    if (m_converters)
        m_converters->Close();
    if (m_samples)
        m_samples->Cancel();
}

void CIntervalDecoders::Abandon() { Close(); }

void CIntervalDecoders::EndNow()
{
    // Set before Close, so that a Next woken by the closed queue finds it and gives an End instead
    // of returning false.
    m_endNow = true;
    Close();
}

bool CIntervalDecoders::Closed()
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

bool CIntervalDecoders::BeginInterval()
{
    ++g_intervalsBegun;
    if (m_feedingInterval) {
        m_feedingInterval->packets.Finish(S_OK);
        m_feeding = (m_feeding + 1) % m_threads.size();
    }
    std::shared_ptr<Interval> interval =
        std::make_shared<Interval>(*this, m_intervalsMade++, m_received);
    {
        std::lock_guard lock(m_lock);
        interval->next = m_live;
        if (m_live)
            m_live->previous = interval.get();
        m_live = interval.get();
        if (m_closed)
            return false;
        interval->packets.Open();
        interval->pictures.Open();
    }
    if (!m_order.Push(interval) || !m_threads[m_feeding]->intervals.Push(interval))
        return false;
    m_feedingInterval = std::move(interval);
    return true;
}

bool CIntervalDecoders::Receive(IMediaSample* sample)
{
    if ((!m_feedingInterval || DecodingLane::StartsKeyInterval(m_codec, *sample)) &&
        !BeginInterval())
        return false;
    const LONG bytes = std::max<LONG>(sample->GetActualDataLength(), 0);
    {
        std::unique_lock lock(m_lock);
        m_budgetFreed.wait(lock, [this] { return m_closed || m_queuedBytes < kQueuedPacketBytes; });
        if (m_closed)
            return false;
        m_queuedBytes += bytes;
    }
    ++m_received;
    return m_feedingInterval->packets.Push(Packet{ComPtr<IMediaSample>(sample), bytes});
}

bool CIntervalDecoders::EndOfStream()
{
    if (m_feedingInterval) {
        m_feedingInterval->endsStream = true;
        m_feedingInterval->packets.Finish(S_OK);
        m_feedingInterval.reset();
    }
    for (const std::unique_ptr<Thread>& thread : m_threads)
        thread->intervals.Finish(S_OK);
    return m_order.Finish(S_OK);
}

void CIntervalDecoders::Release(LONG bytes)
{
    std::lock_guard lock(m_lock);
    const bool wasFull = m_queuedBytes >= kQueuedPacketBytes;
    m_queuedBytes -= bytes;
    if (wasFull && m_queuedBytes < kQueuedPacketBytes)
        m_budgetFreed.notify_one();
}

bool CIntervalDecoders::AwaitWindow(Thread& thread, const Interval& interval, uint64_t place,
                                    uint64_t given)
{
    std::unique_lock lock(m_windowLock);
    const auto caughtUp = [&] { return interval.number == m_delivered && interval.taken == given; };
    const auto free = [&] {
        return m_windowClosed || place < m_windowStart + m_window || caughtUp();
    };
    if (!free()) {
        thread.awaiting = place;
        thread.awaitingInterval = interval.number;
        thread.windowMoved.wait(lock, free);
        thread.awaiting = kNotWaiting;
        thread.awaitingInterval = kNotWaiting;
    }
    if (caughtUp())
        MoveWindowLocked(place);
    return !m_windowClosed;
}

void CIntervalDecoders::MoveWindowLocked(uint64_t place)
{
    m_windowStart = std::max(m_windowStart, place);
    for (const std::unique_ptr<Thread>& thread : m_threads) {
        if (thread->awaiting != kNotWaiting && (thread->awaiting < m_windowStart + m_window ||
                                                thread->awaitingInterval == m_delivered))
            thread->windowMoved.notify_one();
    }
}

void CIntervalDecoders::DecodeLoop(Thread& thread)
{
    NameThisThread("tw-interval");
    // After a failure nothing more of this thread is delivered in the run.
    bool failed = false;
    HRESULT how = S_OK;
    for (;;) {
        std::shared_ptr<Interval> interval;
        if (thread.intervals.Pop(&interval, &how) != Popped::Item)
            return;
        if (failed) {
            DropPackets(*interval);
            continue;
        }
        HRESULT hr = S_OK;
        try {
            hr = DecodeInterval(thread, *interval);
        } catch (const std::bad_alloc&) {
            // Told in this interval's place, as any failure of its decoding.
            hr = E_OUTOFMEMORY;
        }
        if (hr == S_FALSE || !interval->pictures.Finish(hr))
            return;
        if (FAILED(hr)) {
            failed = true;
            DropPackets(*interval);
        }
    }
}

HRESULT CIntervalDecoders::DecodeInterval(Thread& thread, Interval& interval)
{
    uint64_t place = interval.first;
    uint64_t given = 0;
    HRESULT conversion = S_OK;
    const DecodingLane::Sink sink = [&](DecodingLane::FramePtr frame) {
        Picture picture{place, nullptr, nullptr};
        if (thread.converter) {
            conversion = thread.converter->MakeSample(*frame, *m_samples, &picture.converted);
            frame.reset();
            if (FAILED(conversion))
                return false;
        } else {
            picture.decoded = std::move(frame);
        }
        if (!interval.pictures.Push(std::move(picture)))
            return false;
        ++given;
        return true;
    };
    // A conversion refused for want of a buffer is the stop, not a failure.
    const auto outcome = [&](HRESULT hr) {
        return hr == S_FALSE && FAILED(conversion) && !Closed() ? conversion : hr;
    };
    Packet packet;
    HRESULT how = S_OK;
    Popped popped = Popped::Closed;
    while ((popped = interval.packets.Pop(&packet, &how)) == Popped::Item) {
        if (!AwaitWindow(thread, interval, place, given))
            return S_FALSE;
        const HRESULT hr = outcome(thread.lane->Decode(*packet.sample.Get(), sink));
        packet.sample.Reset();
        Release(packet.bytes);
        if (hr != S_OK)
            return hr;
        ++place;
    }
    if (popped == Popped::Closed)
        return S_FALSE;
    if (!interval.endsStream)
        return thread.lane->StartOver();
    if (!AwaitWindow(thread, interval, place, given))
        return S_FALSE;
    return outcome(thread.lane->Drain(sink));
}

void CIntervalDecoders::DropPackets(Interval& interval)
{
    Packet packet;
    HRESULT how = S_OK;
    while (interval.packets.Pop(&packet, &how) == Popped::Item) {
        packet.sample.Reset();
        Release(packet.bytes);
    }
}

Popped CIntervalDecoders::TakeInOrder(Picture* picture, HRESULT* how)
{
    for (;;) {
        if (!m_delivering) {
            const Popped popped = m_order.Pop(&m_delivering, how);
            if (popped != Popped::Item)
                return popped;
            std::lock_guard lock(m_windowLock);
            m_delivered = m_delivering->number;
            MoveWindowLocked(m_delivering->first);
        }
        const Popped popped = m_delivering->pictures.Pop(picture, how);
        if (popped == Popped::Item) {
            std::lock_guard lock(m_windowLock);
            ++m_delivering->taken;
            MoveWindowLocked(picture->place + 1);
            return popped;
        }
        if (popped == Popped::Closed || FAILED(*how))
            return popped;
        m_delivering.reset();
    }
}

Popped CIntervalDecoders::Next(ComPtr<IMediaSample>* sample, HRESULT* how)
{
    Popped popped = Popped::Closed;
    if (m_converters) {
        popped = m_converters->Next(sample, how);
    } else {
        Picture picture;
        popped = TakeInOrder(&picture, how);
        if (popped == Popped::Item)
            *sample = std::move(picture.converted);
    }
    if (popped == Popped::Closed && m_endNow.load() && !m_endGiven) {
        *how = S_OK;
        popped = Popped::End;
    }
    m_endGiven = m_endGiven || popped == Popped::End;
    return popped;
}
