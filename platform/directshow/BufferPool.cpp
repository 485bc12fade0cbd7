/*
 * Hands out aligned buffers of one size and gets them back through the destructor of the wrapper
 * around each. Take reuses an idle buffer or allocates one; the wrapper later passes its storage
 * to Return, which keeps or frees it. Threads share the idle list, so m_lock guards it.
 */
#include "platform/directshow/BufferPool.h"

#include <cstring>
#include <new>

namespace {
// Rows written by the converter start at vector-friendly addresses.
constexpr std::align_val_t kAlignment{64};
// The converter's vector code writes whole blocks of pixels, up to this far past a row's end.
constexpr size_t kSlack = 256;
} // namespace

class CBufferPool::PooledMemory final : public CBufferSample::Memory {
public:
    PooledMemory(std::shared_ptr<CBufferPool> pool, Storage storage)
        : m_pool(std::move(pool)), m_storage(std::move(storage))
    {
    }
    // Return has finished and unlocked before m_pool is released, so the last buffer out may
    // destroy the pool here.
    ~PooledMemory() override { m_pool->Return(std::move(m_storage)); }

    BYTE* Data() override { return m_storage.get(); }
    LONG Size() const override { return m_pool->m_size; }

private:
    std::shared_ptr<CBufferPool> m_pool;
    Storage m_storage;
};

// The alignment must match the one given to operator new in Take.
void CBufferPool::AlignedFree::operator()(BYTE* p) const { ::operator delete(p, kAlignment); }

CBufferPool::CBufferPool(LONG size, size_t maxIdle) : m_size(size), m_maxIdle(maxIdle) {}

std::shared_ptr<CBufferPool> CBufferPool::Create(LONG size, size_t maxIdle)
{
    if (size <= 0)
        return nullptr;
    return std::shared_ptr<CBufferPool>(new CBufferPool(size, maxIdle));
}

std::unique_ptr<CBufferSample::Memory> CBufferPool::Take()
{
    Storage storage;
    {
        std::lock_guard lock(m_lock);
        if (!m_idle.empty()) {
            // A reused buffer still holds its earlier bytes; only a new one is zeroed.
            storage = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!storage) {
        const size_t bytesWithSlack = static_cast<size_t>(m_size) + kSlack;
        auto* bytes = static_cast<BYTE*>(::operator new(bytesWithSlack, kAlignment, std::nothrow));
        if (bytes == nullptr)
            return nullptr;
        std::memset(bytes, 0, bytesWithSlack);
        storage.reset(bytes);
    }
    return std::make_unique<PooledMemory>(shared_from_this(), std::move(storage));
}

void CBufferPool::Return(Storage storage)
{
    std::lock_guard lock(m_lock);
    // With m_maxIdle 2 and two buffers idle, a third is not stored and is freed with the
    // parameter.
    if (m_idle.size() < m_maxIdle)
        m_idle.push_back(std::move(storage));
}
