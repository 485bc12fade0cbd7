#include "platform/directshow/base/BufferPool.h"

#include "platform/win32/FreedMemory.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {
// Rows written by the converter start at vector-friendly addresses.
constexpr std::align_val_t kAlignment{64};
// The converter's vector code writes whole blocks of pixels, up to this far past a row's end.
constexpr size_t kSlack = 256;

std::atomic<long> g_buffersAlive{0};
} // namespace

class CBufferPool::PooledMemory final : public CBufferSample::Memory {
public:
    PooledMemory(std::shared_ptr<CBufferPool> pool, Storage storage)
        : m_pool(std::move(pool)), m_storage(std::move(storage))
    {}
    // Runs before m_pool is destroyed, so the pool is still there for Return even when this is its
    // last reference.
    ~PooledMemory() override { m_pool->Return(std::move(m_storage)); }

    BYTE* Data() override { return m_storage.get(); }
    LONG Size() const override { return m_pool->m_size; }

private:
    std::shared_ptr<CBufferPool> m_pool;
    Storage m_storage;
};

void CBufferPool::AlignedFree::operator()(BYTE* p) const
{
    ::operator delete(p, kAlignment);
    --g_buffersAlive;
}

CBufferPool::CBufferPool(LONG size, size_t count) : m_size(size), m_count(count)
{
    // Room for every buffer up front: a buffer comes back from a sample's destructor, where
    // there is no way to fail.
    m_idle.reserve(count);
}

std::shared_ptr<CBufferPool> CBufferPool::Create(LONG size, size_t count)
{
    if (size <= 0 || count == 0)
        return nullptr;
    try {
        return std::shared_ptr<CBufferPool>(new CBufferPool(size, count));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CBufferSample::Memory> CBufferPool::Take()
{
    Storage storage;
    {
        std::unique_lock lock(m_lock);
        // With a count of 3, three Takes succeed at once and a fourth waits for a Return or
        // Cancel.
        m_returned.wait(lock,
                        [this] { return m_cancelled || !m_idle.empty() || m_made < m_count; });
        if (m_cancelled)
            return nullptr;
        if (!m_idle.empty()) {
            storage = std::move(m_idle.back());
            m_idle.pop_back();
        } else {
            // Counted before it exists, so that no other Take makes one more than the pool holds.
            ++m_made;
        }
    }
    if (!storage) {
        // A size of 1000 allocates 1256 bytes, though Size() still reports 1000.
        const size_t bytesWithSlack = static_cast<size_t>(m_size) + kSlack;
        auto* bytes = static_cast<BYTE*>(::operator new(bytesWithSlack, kAlignment, std::nothrow));
        if (bytes == nullptr) {
            // Gives the reserved place back and wakes a waiter, which may now try to allocate in
            // its turn.
            std::lock_guard lock(m_lock);
            --m_made;
            m_returned.notify_one();
            return nullptr;
        }
        ++g_buffersAlive;
        // Only new blocks are cleared; a reused one still holds its last contents.
        std::memset(bytes, 0, bytesWithSlack);
        storage.reset(bytes);
    }
    return std::make_unique<PooledMemory>(shared_from_this(), std::move(storage));
}

void CBufferPool::Return(Storage storage)
{
    std::lock_guard lock(m_lock);
    if (m_keepIdle) {
        m_idle.push_back(std::move(storage));
        m_returned.notify_one();
        return;
    }
    storage.reset();
    --m_made;
    m_returned.notify_one();
    ReturnFreedMemory();
}

void CBufferPool::KeepIdle(bool keep)
{
    std::lock_guard lock(m_lock);
    if (keep == m_keepIdle)
        return;
    m_keepIdle = keep;
    if (keep)
        return;
    m_made -= m_idle.size();
    m_idle.clear();
    ReturnFreedMemory();
}

void CBufferPool::Cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    m_returned.notify_all();
}

void CBufferPool::Resume()
{
    std::lock_guard lock(m_lock);
    m_cancelled = false;
}

long CBufferPool::BuffersAlive() { return g_buffersAlive.load(); }
