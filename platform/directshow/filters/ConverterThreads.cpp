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

bool ConverterThreads::Closed()
{
    std::lock_guard lock(m_doneLock);
    return m_closed;
}

void ConverterThreads::ConvertLoop(PictureConverter& converter)
{
    NameThisThread("tw-convert");
    try {
        ConvertItems(converter);
    } catch (const std::bad_alloc&) {
        // The pictures in order before the one this thread held still go out; then the failure.
        {
            std::lock_guard lock(m_doneLock);
            m_outOfMemory = true;
        }
        m_nextDone.notify_all();
    }
}

void ConverterThreads::ConvertItems(PictureConverter& converter)
{
    for (;;) {
        Item item;
        uint64_t place = 0;
        std::unique_ptr<CBufferSample::Memory> memory;
        {
            std::lock_guard take(m_takeLock);
            if (Closed() || !m_source(&item))
                return;
            place = m_taken++;
            if (item.kind == Item::Kind::Picture) {
                memory = m_pool->Take();
                // A buffer that was not given because the run is being stopped is no failure.
                if (!memory && Closed())
                    return;
            }
        }
        if (item.kind == Item::Kind::Picture) {
            ComPtr<IMediaSample> sample;
            const HRESULT hr = memory
                                   ? converter.MakeSample(*item.picture, std::move(memory), &sample)
                                   : E_OUTOFMEMORY;
            item.picture.reset();
            item = SUCCEEDED(hr) ? Item{Item::Kind::Sample, nullptr, std::move(sample), S_OK}
                                 : Item{Item::Kind::Failure, nullptr, nullptr, hr};
        }
        if (!Put(place, std::move(item)))
            return;
    }
}

bool ConverterThreads::Put(uint64_t place, Item item)
{
    Item dropped;
    std::lock_guard lock(m_doneLock);
    if (m_closed) {
        // Released outside the lock.
        dropped = std::move(item);
        return false;
    }
    m_done.emplace(place, std::move(item));
    if (place == m_given)
        m_nextDone.notify_one();
    return true;
}

bool ConverterThreads::Next(Item* item)
{
    std::map<uint64_t, Item> dropped;
    std::unique_lock lock(m_doneLock);
    const auto ready = [this] { return !m_done.empty() && m_done.begin()->first == m_given; };
    m_nextDone.wait(lock, [&] { return m_closed || m_outOfMemory || ready(); });
    if (m_closed) {
        dropped.swap(m_done);
        return false;
    }
    if (!ready()) {
        *item = Item{Item::Kind::Failure, nullptr, nullptr, E_OUTOFMEMORY};
        return true;
    }
    *item = std::move(m_done.begin()->second);
    m_done.erase(m_done.begin());
    ++m_given;
    return true;
}
