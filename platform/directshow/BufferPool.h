// CBufferPool: frame buffers of one size, handed out for samples and taken back when the sample
// is released, so that a stream of any length lives on a few buffers. Any thread.
#pragma once

#include "platform/directshow/BufferSample.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class CBufferPool : public std::enable_shared_from_this<CBufferPool> {
public:
    // Buffers of size bytes; at most maxIdle returned buffers are kept for reuse.
    static std::shared_ptr<CBufferPool> Create(LONG size, size_t maxIdle);

    // A buffer of the pool's size, zero-filled when new, with a little room behind it that a
    // writer of whole pixel blocks may spill into; its destructor returns it. Null when no memory
    // is left. The memory keeps the pool alive.
    std::unique_ptr<CBufferSample::Memory> Take();

private:
    class PooledMemory;
    struct AlignedFree {
        void operator()(BYTE* p) const;
    };
    using Storage = std::unique_ptr<BYTE, AlignedFree>;

    CBufferPool(LONG size, size_t maxIdle);
    void Return(Storage storage);

    const LONG m_size;
    const size_t m_maxIdle;
    std::mutex m_lock;
    std::vector<Storage> m_idle;
};
