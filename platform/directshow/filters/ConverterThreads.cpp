#include "platform/directshow/filters/ConverterThreads.h"

#include "platform/win32/ThreadName.h"

#include <new>
#include <system_error>

ConverterThreads::ConverterThreads(Source source, std::shared_ptr<CBufferPool> pool)
    : m_source(std::move(source)), m_pool(std::move(pool))
{}

HRESULT ConverterThreads::Start(size_t threads, LONG width, LONG height,
                                REFERENCE_TIME frameDuration, Source source,
                                std::unique_ptr<ConverterThreads>* made)
{
    if (threads == 0)
        return E_INVALIDARG;
    std::shared_ptr<CBufferPool> pool;
    HRESULT hr = PictureConverter::MakePool(width, height, PoolBuffers(threads), &pool);
    if (FAILED(hr))
        return hr;
    std::unique_ptr<ConverterThreads> converters(
        new (std::nothrow) ConverterThreads(std::move(source), std::move(pool)));
    if (!converters)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < threads; ++i) {
        auto converter = std::make_unique<PictureConverter>(width, height, frameDuration);
        converters->m_converters.push_back(std::move(converter));
    }
    // Handed over before the threads start: those started may wait in the source, which only
    // the caller can end before they are joined.
    *made = std::move(converters);
    ConverterThreads& started = **made;
    try {
        for (const std::unique_ptr<PictureConverter>& converter : started.m_converters)
            started.m_threads.emplace_back(&ConverterThreads::ConvertLoop, &started,
                                           std::ref(*converter));
    } catch (const std::system_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

ConverterThreads::~ConverterThreads()
{
    Close();
    for (std::thread& thread : m_threads)
        thread.join();
}

void ConverterThreads::Close()
{
    {
        std::lock_guard lock(m_doneLock);
        m_closed = true;
        m_nextDone.notify_all();
    }
    m_pool->Cancel();
}

bool ConverterThreads::Stopped()
{
    std::lock_guard lock(m_doneLock);
    return m_closed || m_endPlace != kNoEnd;
}

void ConverterThreads::ConvertLoop(PictureConverter& converter)
{
    NameThisThread("tw-convert");
    uint64_t held = kNoEnd;
    try {
        ConvertPictures(converter, &held);
    } catch (const std::bad_alloc&) {
        // The pictures in order before the one this thread held still go out; then the failure.
        std::lock_guard take(m_takeLock);
        EndAt(held != kNoEnd ? held : m_taken, E_OUTOFMEMORY);
    }
}

void ConverterThreads::ConvertPictures(PictureConverter& converter, uint64_t* held)
{
    for (;;) {
        DecodingLane::FramePtr picture;
        uint64_t place = 0;
        std::unique_ptr<CBufferSample::Memory> memory;
        {
            std::lock_guard take(m_takeLock);
            if (Stopped())
                return;
            HRESULT how = S_OK;
            const Popped popped = m_source(&picture, &how);
            if (popped == Popped::Closed)
                return;
            if (popped == Popped::End) {
                EndAt(m_taken, how);
                return;
            }
            place = m_taken++;
            *held = place;
            memory = m_pool->Take();
            // A buffer that was not given because the run is being stopped is no failure.
            if (!memory && Stopped())
                return;
        }
        ComPtr<IMediaSample> sample;
        const HRESULT hr =
            memory ? converter.MakeSample(*picture, std::move(memory), &sample) : E_OUTOFMEMORY;
        picture.reset();
        if (FAILED(hr)) {
            EndAt(place, hr);
            return;
        }
        if (!Put(place, std::move(sample)))
            return;
        *held = kNoEnd;
    }
}

bool ConverterThreads::Put(uint64_t place, ComPtr<IMediaSample> sample)
{
    std::lock_guard lock(m_doneLock);
    // Refused, the sample goes with the parameter, after the lock.
    if (m_closed)
        return false;
    m_done.emplace(place, std::move(sample));
    if (place == m_given)
        m_nextDone.notify_one();
    return true;
}

void ConverterThreads::EndAt(uint64_t place, HRESULT how)
{
    std::lock_guard lock(m_doneLock);
    if (place >= m_endPlace)
        return;
    m_endPlace = place;
    m_how = how;
    m_nextDone.notify_one();
}

Popped ConverterThreads::Next(ComPtr<IMediaSample>* sample, HRESULT* how)
{
    std::map<uint64_t, ComPtr<IMediaSample>> dropped;
    std::unique_lock lock(m_doneLock);
    const auto ready = [this] { return !m_done.empty() && m_done.begin()->first == m_given; };
    m_nextDone.wait(lock, [&] { return m_closed || m_given == m_endPlace || ready(); });
    if (m_closed) {
        dropped.swap(m_done);
        return Popped::Closed;
    }
    if (m_given == m_endPlace) {
        *how = m_how;
        return Popped::End;
    }
    *sample = std::move(m_done.begin()->second);
    m_done.erase(m_done.begin());
    ++m_given;
    return Popped::Item;
}
