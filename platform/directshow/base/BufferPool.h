// CBufferPool: a fixed number of frame buffers of one size, handed out for samples and taken back
// when the sample is released, so that a stream of any length lives on those few buffers. A buffer
// is made when first needed and kept for reuse until the pool goes, or, while the pool is told
// not to keep them (pictures seconds apart), let go once idle. Any thread.
#pragma once

#include "platform/directshow/base/BufferSample.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class CBufferPool : public std::enable_shared_from_this<CBufferPool> {
public:
    // At most count buffers of size bytes.
    static std::shared_ptr<CBufferPool> Create(LONG size, size_t count);

    // A buffer of the pool's size, zero-filled when new, with a little room behind it that a
    // writer of whole pixel blocks may spill into; its destructor returns it. Waits while all the
    // pool's buffers are out. Null when no memory is left, or once Cancel has been called (until
    // Resume). The memory keeps the pool alive.
    std::unique_ptr<CBufferSample::Memory> Take();
    // Ends a Take that waits, and makes every Take fail, until Resume.
    void Cancel();
    void Resume();
    // Whether buffers that come back are kept for the next Take (the default); told not to, the
    // pool lets go of its idle ones at once and of each as it comes back.
    void KeepIdle(bool keep);

    // Buffers of every pool that exist now, out or idle.
    static long BuffersAlive();

private:
    class PooledMemory;
    struct AlignedFree {
        void operator()(BYTE* p) const;
    };
    using Storage = std::unique_ptr<BYTE, AlignedFree>;

    CBufferPool(LONG size, size_t count);
    void Return(Storage storage);

    const LONG m_size;
    const size_t m_count;
    std::mutex m_lock; // guards the five below
    std::condition_variable m_returned;
    std::vector<Storage> m_idle;
    size_t m_made = 0;
    bool m_cancelled = false;
    bool m_keepIdle = true;
};
