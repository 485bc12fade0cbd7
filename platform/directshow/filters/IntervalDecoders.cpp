/*
 * Spreads decoding over several threads, one key-picture interval at a time, and hands the
 * pictures back in stream order. Receive fills one thread's input queue and turns to the next
 * thread where an interval starts; DecodeLoop decodes and converts on each thread; Next reads the
 * output queues in the same rotation, moving on at each IntervalEnd marker. The packets queued for
 * all threads share one byte budget under m_budgetLock. Closing is final: the queues are opened
 * only in Start.
 */
#include "platform/directshow/filters/IntervalDecoders.h"

#include "platform/directshow/KeyIntervalSample.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <system_error>

namespace {

// Packet bytes queued ahead of all the decoding threads: enough for whole intervals of ordinary
// files, so that a thread can start on its interval while the ones before are still decoding.
constexpr long long kQueuedPacketBytes = 32ll << 20;
// Items a queue holds at most; the byte budget is what limits the packets.
constexpr size_t kQueueItems = 4096;
// Decoded pictures a lane's codec holds: the one it decodes into, the one it predicts from, and
// those that have gone out but are not yet converted.
constexpr double kLanePictures = 4;
// Each thread's pool: at least a whole interval of the encoders' default length (12 pictures),
// so that a thread has its interval ready when the delivering thread reaches it instead of
// decoding it at one thread's pace then; at most what a long interval needs to run well ahead.
constexpr size_t kMinPoolPictures = 12;
constexpr size_t kMaxPoolPictures = 48;

std::atomic<long> g_intervalsBegun{0};

// Worked in double, so large dimensions cannot overflow LONG. For 640 x 480: 704 * 544 * 1.5 =
// 574,464 bytes.
double DecodedBytes(double width, double height) { return (width + 64) * (height + 64) * 1.5; }

} // namespace

// What one decoding thread works with. Receive fills input and Next empties output; once the
// thread runs, only DecodeLoop uses the lane and the converter.
struct CIntervalDecoders::Thread {
    Thread(std::unique_ptr<DecodingLane> decodingLane, LONG width, LONG height,
           REFERENCE_TIME frameDuration, std::shared_ptr<CBufferPool> buffers)
        : lane(std::move(decodingLane)),
          converter(width, height, frameDuration),
          pool(std::move(buffers)),
          input(kQueueItems),
          output(kQueueItems)
    {}

    std::unique_ptr<DecodingLane> lane;
    PictureConverter converter;
    std::shared_ptr<CBufferPool> pool;
    HandoffQueue<Input> input;
    HandoffQueue<Delivery> output;
    std::thread thread;
};

long CIntervalDecoders::IntervalsBegun() { return g_intervalsBegun.load(); }

// Takes the largest thread count whose equal share of the budget still holds the codec's pictures
// and the smallest pool. With a budget of 400 MB, 14 MB decoded and 6 MB per converted picture,
// five threads leave 66 MB each, short of the 72 needed; four leave 86, so the shape is 4 threads
// with 14 pictures each.
CIntervalDecoders::Shape CIntervalDecoders::ShapeFor(LONG decodedWidth, LONG decodedHeight,
                                                     LONG width, LONG height, size_t threads,
                                                     double memoryBudget)
{
    const double converted = static_cast<double>(PictureConverter::RowStride(width)) * height;
    const double decoded = kLanePictures * DecodedBytes(decodedWidth, decodedHeight);
    for (size_t n = threads; n >= 2; --n) {
        // Negative when the codec's pictures alone exceed the share; the test below must reject
        // that before the cast to size_t.
        const double perThread = memoryBudget / static_cast<double>(n) - decoded;
        if (perThread < converted * kMinPoolPictures)
            continue;
        const auto pictures = static_cast<size_t>(perThread / converted);
        return {n, std::min(pictures, kMaxPoolPictures)};
    }
    return {};
}

CIntervalDecoders::CIntervalDecoders(AVCodecID codec, size_t threads) : m_codec(codec)
{
    m_threads.reserve(threads);
}

HRESULT CIntervalDecoders::Start(const AM_MEDIA_TYPE& input, int64_t maxPixels, LONG width,
                                 LONG height, REFERENCE_TIME frameDuration, const Shape& shape,
                                 std::unique_ptr<CIntervalDecoders>* decoders)
{
    const AVCodecID codec = DecodingLane::CodecFor(input.subtype);
    if (shape.threads < 2 || !DecodingLane::DecodesIntervalsApart(codec))
        return E_INVALIDARG;
    std::unique_ptr<CIntervalDecoders> made(new (std::nothrow)
                                                CIntervalDecoders(codec, shape.threads));
    if (!made)
        return E_OUTOFMEMORY;
    const auto sampleBytes = static_cast<LONG>(PictureConverter::RowStride(width) * height);
    for (size_t i = 0; i < shape.threads; ++i) {
        std::unique_ptr<DecodingLane> lane;
        HRESULT hr = DecodingLane::Open(input, maxPixels, &lane);
        if (FAILED(hr))
            return hr;
        std::shared_ptr<CBufferPool> pool =
            CBufferPool::Create(sampleBytes, shape.picturesPerThread);
        std::unique_ptr<Thread> thread(new (std::nothrow) Thread(std::move(lane), width, height,
                                                                 frameDuration, std::move(pool)));
        // Checked before the thread joins m_threads, because Close calls Cancel on the pool of
        // every entry.
        if (!thread || !thread->pool)
            return E_OUTOFMEMORY;
        thread->input.Open();
        thread->output.Open();
        made->m_threads.push_back(std::move(thread));
    }
    try {
        // Threads start only once m_threads is complete. If one cannot be started, destroying made
        // closes the queues and joins those already running.
        for (const std::unique_ptr<Thread>& thread : made->m_threads)
            thread->thread =
                std::thread(&CIntervalDecoders::DecodeLoop, made.get(), std::ref(*thread));
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    *decoders = std::move(made);
    return S_OK;
}

CIntervalDecoders::~CIntervalDecoders()
{
    // Must come before the joins: a thread waiting on its queue or for a buffer would otherwise
    // never finish.
    Close();
    for (const std::unique_ptr<Thread>& thread : m_threads) {
        if (thread->thread.joinable())
            thread->thread.join();
    }
}

void CIntervalDecoders::Close()
{
    {
        std::lock_guard lock(m_budgetLock);
        // Set under the lock, so that Receive cannot miss the wake-up between its test and its
        // wait, and before the pools are cancelled, so that DecodeLoop takes a refused buffer for
        // the stop.
        m_closed = true;
        m_budgetFreed.notify_all();
    }
    for (const std::unique_ptr<Thread>& thread : m_threads) {
        thread->input.Close();
        thread->output.Close();
        thread->pool->Cancel();
    }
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
    std::lock_guard lock(m_budgetLock);
    return m_closed;
}

bool CIntervalDecoders::Receive(IMediaSample* sample)
{
    ComPtr<IKeyIntervalSample> mark;
    bool starts = false;
    // The mark alone is not enough: the packet's own header must also show an intra picture, or
    // the sample stays with the current thread. The first sample needs no switch.
    if (m_started && sample->IsSyncPoint() == S_OK &&
        SUCCEEDED(
            sample->QueryInterface(IID_IKeyIntervalSample, reinterpret_cast<void**>(mark.Put()))) &&
        mark->IsKeyIntervalStart() == S_OK) {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        starts = DecodingLane::StartsWithIntraPicture(m_codec, data, sample->GetActualDataLength());
    }
    if (!m_started || starts)
        ++g_intervalsBegun;
    m_started = true;
    if (starts) {
        // The marker goes to the old thread before the turn, so Next leaves that thread at the
        // same point. With three threads, intervals 0, 1, 2, 3 go to threads 0, 1, 2, 0.
        if (!m_threads[m_feeding]->input.Push(Input{Input::Kind::IntervalEnd, nullptr, 0}))
            return false;
        m_feeding = (m_feeding + 1) % m_threads.size();
    }
    const LONG bytes = std::max<LONG>(sample->GetActualDataLength(), 0);
    {
        std::unique_lock lock(m_budgetLock);
        // Tests the total before adding this packet, so the budget may be overrun by one packet,
        // and a packet larger than the whole budget still gets through.
        m_budgetFreed.wait(lock, [this] { return m_closed || m_queuedBytes < kQueuedPacketBytes; });
        if (m_closed)
            return false;
        m_queuedBytes += bytes;
    }
    return m_threads[m_feeding]->input.Push(
        Input{Input::Kind::Packet, ComPtr<IMediaSample>(sample), bytes});
}

bool CIntervalDecoders::EndOfStream()
{
    return m_threads[m_feeding]->input.Push(Input{Input::Kind::End, nullptr, 0});
}

void CIntervalDecoders::Release(LONG bytes)
{
    std::lock_guard lock(m_budgetLock);
    // Only the release that brings the total below the limit needs to wake Receive, the one
    // waiter.
    const bool wasFull = m_queuedBytes >= kQueuedPacketBytes;
    m_queuedBytes -= bytes;
    if (wasFull && m_queuedBytes < kQueuedPacketBytes)
        m_budgetFreed.notify_one();
}

void CIntervalDecoders::DecodeLoop(Thread& thread)
{
    pthread_setname_np(pthread_self(), "tw-interval");
    // Keeps the reason the sink answered false, since the lane reports only S_FALSE.
    HRESULT conversion = S_OK;
    const DecodingLane::Sink sink = [&thread, &conversion](DecodingLane::FramePtr frame) {
        ComPtr<IMediaSample> sample;
        conversion = thread.converter.MakeSample(*frame, *thread.pool, &sample);
        // Gives the decoded picture back before the handoff, so samples waiting in the output
        // queue hold none of the codec's memory.
        frame.reset();
        return SUCCEEDED(conversion) &&
               thread.output.Push(Delivery{Delivery::Kind::Sample, std::move(sample), S_OK});
    };
    // After a failure nothing more of this thread is delivered in the run.
    bool failed = false;
    Input item;
    while (thread.input.Pop(&item)) {
        // Keeps emptying the queue after a failure; otherwise the unreleased bytes could leave
        // Receive waiting for good.
        if (failed) {
            Release(item.bytes);
            continue;
        }
        HRESULT hr = S_OK;
        Delivery::Kind after = Delivery::Kind::IntervalEnd;
        switch (item.kind) {
        case Input::Kind::Packet:
            hr = thread.lane->Decode(*item.sample.Get(), sink);
            item.sample.Reset();
            Release(item.bytes);
            break;
        case Input::Kind::IntervalEnd:
            // Reset loses no picture, since Start accepts only codecs that hold none back. The
            // thread's next interval lies further on in the stream and must begin at a key
            // picture.
            thread.lane->Reset();
            break;
        case Input::Kind::End:
            hr = thread.lane->Drain(sink);
            after = Delivery::Kind::End;
            break;
        }
        // A conversion refused for want of a buffer is the stop, not a failure.
        if (hr == S_FALSE && FAILED(conversion) && !Closed())
            hr = conversion;
        if (hr == S_FALSE)
            return;
        if (FAILED(hr)) {
            failed = true;
            if (!thread.output.Push(Delivery{Delivery::Kind::Failure, nullptr, hr}))
                return;
            continue;
        }
        // Follows the interval's last picture into the queue, so Next cannot move on too early.
        if (item.kind != Input::Kind::Packet && !thread.output.Push(Delivery{after, nullptr, S_OK}))
            return;
    }
}

bool CIntervalDecoders::Next(Delivery* delivery)
{
    for (;;) {
        if (!m_threads[m_delivering]->output.Pop(delivery)) {
            // An End is made up at most once, and not after a real one; after that Next returns
            // false.
            if (!m_endNow.load() || m_endGiven)
                return false;
            *delivery = Delivery{Delivery::Kind::End, nullptr, S_OK};
        }
        if (delivery->kind == Delivery::Kind::IntervalEnd) {
            m_delivering = (m_delivering + 1) % m_threads.size();
            continue;
        }
        m_endGiven = m_endGiven || delivery->kind == Delivery::Kind::End;
        return true;
    }
}
