// DecodedPicturePool: the buffers that the codecs of several lanes decode their pictures into,
// shared by those lanes. libavcodec's own buffers belong to one codec and stay allocated at the
// most that codec ever held at once; lanes that take turns holding many pictures ahead would each
// keep that many. Shared, the buffers allocated are the most the lanes held together. Every
// buffer has the layout that libavcodec gives its own (planes aligned, rows padded to the codec's
// alignment), fixed by the first picture; a picture of another size or format takes the codec's
// own buffers. Any thread; a buffer may outlive the pool.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <memory>
#include <mutex>

class DecodedPicturePool {
public:
    static std::shared_ptr<DecodedPicturePool> Create();
    ~DecodedPicturePool();
    DecodedPicturePool(const DecodedPicturePool&) = delete;
    DecodedPicturePool& operator=(const DecodedPicturePool&) = delete;

    // Before avcodec_open2: the context's pictures come from this pool (through its opaque
    // pointer), which the caller keeps alive until the context is freed.
    void Serve(AVCodecContext& context);

    // Buffers of every pool that exist now, in use or idle; for tests that check what a run held.
    static long BuffersAlive();

private:
    struct BufferPoolFree {
        void operator()(AVBufferPool* pool) const;
    };

    DecodedPicturePool() = default;
    static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    // Fixes the layout from the first picture's, as libavcodec lays out its own; false when
    // there is none for it.
    bool SetLayout(AVCodecContext& context, const AVFrame& frame);

    std::mutex m_lock; // guards the layout and the pool's making
    bool m_laidOut = false;
    int m_format = AV_PIX_FMT_NONE;
    int m_width = 0;
    int m_height = 0;
    int m_lineSizes[4] = {};
    size_t m_offsets[4] = {};
    std::unique_ptr<AVBufferPool, BufferPoolFree> m_pool;
};
