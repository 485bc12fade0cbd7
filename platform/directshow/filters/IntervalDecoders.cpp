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
// Items a queue holds at most; the byte budget and the window are what limit them.
constexpr size_t kQueueItems = 4096;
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

struct CIntervalDecoders::Thread {
    explicit Thread(std::unique_ptr<DecodingLane> decodingLane)
        : lane(std::move(decodingLane)), input(kQueueItems), output(kQueueItems)
    {}

    std::unique_ptr<DecodingLane> lane;
    // Converting its own pictures: its converter.
    std::unique_ptr<PictureConverter> converter;
    HandoffQueue<Input> input;
    HandoffQueue<Output> output;
    // The place this thread waits to decode, under the window's lock.
    uint64_t awaiting = kNotWaiting;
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
    : m_codec(codec), m_window(window)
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
        thread->input.Open();
        thread->output.Open();
        made->m_threads.push_back(std::move(thread));
    }
    try {
        for (const std::unique_ptr<Thread>& thread : made->m_threads)
            thread->thread =
                std::thread(&CIntervalDecoders::GuardedDecodeLoop, made.get(), std::ref(*thread));
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    if (shape.converters > 0) {
        CIntervalDecoders* self = made.get();
        HRESULT hr = ConverterThreads::Start(
            shape.converters, width, height, frameDuration,
            [self](ConverterThreads::Item* item) { return self->TakeInOrder(item); },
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
        std::lock_guard lock(m_budgetLock);
        m_closed = true;
        m_budgetFreed.notify_all();
    }
    {
        std::lock_guard lock(m_windowLock);
        m_windowClosed = true;
        for (const std::unique_ptr<Thread>& thread : m_threads)
            thread->windowMoved.notify_all();
    }
    for (const std::unique_ptr<Thread>& thread : m_threads) {
        thread->input.Close();
        thread->output.Close();
    }
    if (m_converters)
        m_converters->Close();
    if (m_samples)
        m_samples->Cancel();
}

void CIntervalDecoders::Abandon() { Close(); }

void CIntervalDecoders::EndNow()
{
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
    const bool starts = m_started && DecodingLane::StartsKeyInterval(m_codec, *sample);
    if (!m_started || starts)
        ++g_intervalsBegun;
    m_started = true;
    if (starts) {
        if (!m_threads[m_feeding]->input.Push(Input{Input::Kind::IntervalEnd, nullptr, 0, 0}))
            return false;
        m_feeding = (m_feeding + 1) % m_threads.size();
    }
    const LONG bytes = std::max<LONG>(sample->GetActualDataLength(), 0);
    {
        std::unique_lock lock(m_budgetLock);
        m_budgetFreed.wait(lock, [this] { return m_closed || m_queuedBytes < kQueuedPacketBytes; });
        if (m_closed)
            return false;
        m_queuedBytes += bytes;
    }
    return m_threads[m_feeding]->input.Push(
        Input{Input::Kind::Packet, ComPtr<IMediaSample>(sample), bytes, m_received++});
}

bool CIntervalDecoders::EndOfStream()
{
    return m_threads[m_feeding]->input.Push(Input{Input::Kind::End, nullptr, 0, m_received});
}

void CIntervalDecoders::Release(LONG bytes)
{
    std::lock_guard lock(m_budgetLock);
    const bool wasFull = m_queuedBytes >= kQueuedPacketBytes;
    m_queuedBytes -= bytes;
    if (wasFull && m_queuedBytes < kQueuedPacketBytes)
        m_budgetFreed.notify_one();
}

bool CIntervalDecoders::AwaitWindow(Thread& thread, uint64_t place)
{
    std::unique_lock lock(m_windowLock);
    thread.awaiting = place;
    thread.windowMoved.wait(lock,
                            [&] { return m_windowClosed || place < m_windowStart + m_window; });
    thread.awaiting = kNotWaiting;
    return !m_windowClosed;
}

void CIntervalDecoders::MoveWindow(uint64_t place)
{
    std::lock_guard lock(m_windowLock);
    if (place <= m_windowStart)
        return;
    m_windowStart = place;
    for (const std::unique_ptr<Thread>& thread : m_threads) {
        if (thread->awaiting < m_windowStart + m_window)
            thread->windowMoved.notify_one();
    }
}

void CIntervalDecoders::GuardedDecodeLoop(Thread& thread)
{
    try {
        DecodeLoop(thread);
    } catch (const std::bad_alloc&) {
        // Told in this thread's place, as any failure of its decoding.
        thread.output.Finish(E_OUTOFMEMORY);
        thread.input.Close();
    }
}

void CIntervalDecoders::DecodeLoop(Thread& thread)
{
    NameThisThread("tw-interval");
    uint64_t place = 0;
    bool gave = false;
    HRESULT conversion = S_OK;
    const DecodingLane::Sink sink = [this, &thread, &place, &gave,
                                     &conversion](DecodingLane::FramePtr frame) {
        gave = true;
        if (!thread.converter)
            return thread.output.Push(
                Output{Output::Kind::Picture, std::move(frame), nullptr, place});
        ComPtr<IMediaSample> sample;
        conversion = thread.converter->MakeSample(*frame, *m_samples, &sample);
        frame.reset();
        return SUCCEEDED(conversion) &&
               thread.output.Push(Output{Output::Kind::Sample, nullptr, std::move(sample), place});
    };
    // After a failure nothing more of this thread is delivered in the run.
    bool failed = false;
    Input item;
    // The input carries the ends of the intervals and of the stream as items, in their places.
    HRESULT how = S_OK;
    while (thread.input.Pop(&item, &how) == Popped::Item) {
        if (failed) {
            Release(item.bytes);
            continue;
        }
        if (item.kind != Input::Kind::IntervalEnd && !AwaitWindow(thread, item.place))
            return;
        place = item.place;
        gave = false;
        HRESULT hr = S_OK;
        switch (item.kind) {
        case Input::Kind::Packet:
            hr = thread.lane->Decode(*item.sample.Get(), sink);
            item.sample.Reset();
            Release(item.bytes);
            break;
        case Input::Kind::IntervalEnd:
            hr = thread.lane->StartOver();
            break;
        case Input::Kind::End:
            hr = thread.lane->Drain(sink);
            break;
        }
        // A conversion refused for want of a buffer is the stop, not a failure.
        if (hr == S_FALSE && FAILED(conversion) && !Closed())
            hr = conversion;
        if (hr == S_FALSE)
            return;
        if (FAILED(hr)) {
            failed = true;
            if (!thread.output.Finish(hr))
                return;
            continue;
        }
        Output after;
        switch (item.kind) {
        case Input::Kind::Packet:
            if (gave)
                continue;
            after = Output{Output::Kind::NoPicture, nullptr, nullptr, place};
            break;
        case Input::Kind::IntervalEnd:
            after = Output{Output::Kind::IntervalEnd, nullptr, nullptr, place};
            break;
        case Input::Kind::End:
            thread.output.Finish(S_OK);
            return;
        }
        if (!thread.output.Push(std::move(after)))
            return;
    }
}

bool CIntervalDecoders::TakeInOrder(ConverterThreads::Item* item)
{
    for (;;) {
        Output output;
        HRESULT how = S_OK;
        // Nothing comes after the end or a failure, which are taken once.
        if (m_ended)
            return false;
        const Popped popped = m_threads[m_delivering]->output.Pop(&output, &how);
        if (popped == Popped::Closed)
            return false;
        if (popped == Popped::End) {
            m_ended = true;
            *item = SUCCEEDED(how) ? ConverterThreads::Item{ConverterThreads::Item::Kind::End,
                                                            nullptr, nullptr, S_OK}
                                   : ConverterThreads::Item{ConverterThreads::Item::Kind::Failure,
                                                            nullptr, nullptr, how};
            return true;
        }
        switch (output.kind) {
        case Output::Kind::Picture:
            MoveWindow(output.place + 1);
            *item = ConverterThreads::Item{ConverterThreads::Item::Kind::Picture,
                                           std::move(output.picture), nullptr, S_OK};
            return true;
        case Output::Kind::Sample:
            MoveWindow(output.place + 1);
            *item = ConverterThreads::Item{ConverterThreads::Item::Kind::Sample, nullptr,
                                           std::move(output.sample), S_OK};
            return true;
        case Output::Kind::NoPicture:
            MoveWindow(output.place + 1);
            continue;
        case Output::Kind::IntervalEnd:
            m_delivering = (m_delivering + 1) % m_threads.size();
            continue;
        }
    }
}

Popped CIntervalDecoders::Next(ComPtr<IMediaSample>* sample, HRESULT* how)
{
    ConverterThreads::Item item;
    if (!(m_converters ? m_converters->Next(&item) : TakeInOrder(&item))) {
        if (!m_endNow.load() || m_endGiven)
            return Popped::Closed;
        item = ConverterThreads::Item{ConverterThreads::Item::Kind::End, nullptr, nullptr, S_OK};
    }
    switch (item.kind) {
    case ConverterThreads::Item::Kind::Sample:
        *sample = std::move(item.sample);
        return Popped::Item;
    case ConverterThreads::Item::Kind::Failure:
        *how = item.failure;
        return Popped::End;
    default:
        m_endGiven = true;
        *how = S_OK;
        return Popped::End;
    }
}
