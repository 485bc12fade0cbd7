#include "platform/directshow/filters/DecodedPicturePool.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <atomic>
#include <climits>
#include <new>

namespace {

// Planes start at addresses that every vector width of the codecs' code takes.
constexpr size_t kPlaneAlignment = 64;
// Behind each plane, as libavcodec leaves behind its own: room for reads past the last row.
constexpr size_t kPlaneSlack = 16 + kPlaneAlignment;

std::atomic<long> g_buffersAlive{0};

size_t AlignUp(size_t bytes) { return (bytes + kPlaneAlignment - 1) & ~(kPlaneAlignment - 1); }

void FreeBuffer(void*, uint8_t* data)
{
    av_free(data);
    --g_buffersAlive;
}

AVBufferRef* AllocateBuffer(void*, size_t size)
{
    auto* data = static_cast<uint8_t*>(av_mallocz(size));
    if (data == nullptr)
        return nullptr;
    AVBufferRef* buffer = av_buffer_create(data, size, FreeBuffer, nullptr, 0);
    if (buffer == nullptr) {
        av_free(data);
        return nullptr;
    }
    ++g_buffersAlive;
    return buffer;
}

} // namespace

void DecodedPicturePool::BufferPoolFree::operator()(AVBufferPool* pool) const
{
    av_buffer_pool_uninit(&pool);
}

std::shared_ptr<DecodedPicturePool> DecodedPicturePool::Create()
{
    return std::shared_ptr<DecodedPicturePool>(new (std::nothrow) DecodedPicturePool());
}

DecodedPicturePool::~DecodedPicturePool() = default;

long DecodedPicturePool::BuffersAlive() { return g_buffersAlive.load(); }

void DecodedPicturePool::Serve(AVCodecContext& context)
{
    context.opaque = this;
    context.get_buffer2 = &DecodedPicturePool::GetBuffer;
}

bool DecodedPicturePool::SetLayout(AVCodecContext& context, const AVFrame& frame)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if (frame.width <= 0 || frame.height <= 0 || av_pix_fmt_desc_get(format) == nullptr)
        return false;
    int width = frame.width;
    int height = frame.height;
    int alignments[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(&context, &width, &height, alignments);
    // As libavcodec does for its own: the width grows until every plane's rows are aligned.
    int lineSizes[4] = {};
    for (bool aligned = false; !aligned;) {
        if (width <= 0 || av_image_fill_linesizes(lineSizes, format, width) < 0)
            return false;
        aligned = true;
        for (int plane = 0; plane < 4; ++plane) {
            if (alignments[plane] > 0 && lineSizes[plane] % alignments[plane] != 0)
                aligned = false;
        }
        if (!aligned && width > INT_MAX / 2)
            return false;
        width += width & ~(width - 1);
    }
    const ptrdiff_t strides[4] = {lineSizes[0], lineSizes[1], lineSizes[2], lineSizes[3]};
    size_t planeBytes[4] = {};
    if (av_image_fill_plane_sizes(planeBytes, format, height, strides) < 0)
        return false;
    // Each plane is far below this for any picture a codec accepts, so the sum cannot overflow.
    constexpr size_t kMaxBytes = INT_MAX / 8;
    size_t bytes = 0;
    for (int plane = 0; plane < 4; ++plane) {
        m_offsets[plane] = bytes;
        if (planeBytes[plane] == 0)
            continue;
        if (planeBytes[plane] > kMaxBytes)
            return false;
        bytes = AlignUp(bytes + planeBytes[plane] + kPlaneSlack);
    }
    m_pool.reset(av_buffer_pool_init2(bytes, nullptr, AllocateBuffer, nullptr));
    if (!m_pool)
        return false;
    for (int plane = 0; plane < 4; ++plane)
        m_lineSizes[plane] = planeBytes[plane] != 0 ? lineSizes[plane] : 0;
    m_format = frame.format;
    m_width = frame.width;
    m_height = frame.height;
    return true;
}

int DecodedPicturePool::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    auto* self = static_cast<DecodedPicturePool*>(context->opaque);
    AVBufferPool* pool = nullptr;
    {
        std::lock_guard lock(self->m_lock);
        if (!self->m_laidOut)
            self->m_laidOut = self->SetLayout(*context, *frame);
        if (self->m_laidOut && frame->format == self->m_format && frame->width == self->m_width &&
            frame->height == self->m_height)
            pool = self->m_pool.get();
    }
    if (pool == nullptr)
        return avcodec_default_get_buffer2(context, frame, flags);
    frame->buf[0] = av_buffer_pool_get(pool);
    if (frame->buf[0] == nullptr)
        return AVERROR(ENOMEM);
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
        const bool used = plane < 4 && self->m_lineSizes[plane] != 0;
        frame->data[plane] = used ? frame->buf[0]->data + self->m_offsets[plane] : nullptr;
        frame->linesize[plane] = used ? self->m_lineSizes[plane] : 0;
    }
    frame->extended_data = frame->data;
    return 0;
}
