#include "platform/directshow/filters/PictureConverter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <climits>
#include <cstring>
#include <new>

namespace {
// As the ffmpeg command converts.
constexpr int kScalerFlags = SWS_BICUBIC;
// libswscale's vector conversion stores whole steps of pixels, the last one even past the row's
// end (8 pixels with MMX, 16 with SSSE3); a multiple of this many is whole steps of any of them.
constexpr LONG kStoreStep = 32;
// Room behind the picture made aside for what the generic scaler stores past its last row.
constexpr size_t kAsideSlack = 64;

// A converter that libswscale could not make: for a format it converts, only its memory failed.
HRESULT NoScaler(AVPixelFormat format)
{
    return sws_isSupportedInput(format) > 0 ? E_OUTOFMEMORY : VFW_E_TYPE_NOT_ACCEPTED;
}

// libswscale's answer to one conversion as the pipeline's.
HRESULT Scaled(int rows)
{
    return rows >= 0 ? S_OK : rows == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
}
} // namespace

void PictureConverter::ScalerFree::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

HRESULT PictureConverter::MakePool(LONG width, LONG height, size_t count,
                                   std::shared_ptr<CBufferPool>* pool)
{
    if (width <= 0 || height <= 0)
        return E_INVALIDARG;
    const int64_t bytes = static_cast<int64_t>(RowStride(width)) * height;
    if (bytes > LONG_MAX)
        return E_INVALIDARG;
    *pool = CBufferPool::Create(static_cast<LONG>(bytes), count);
    return *pool ? S_OK : E_OUTOFMEMORY;
}

PictureConverter::PictureConverter(LONG width, LONG height, REFERENCE_TIME frameDuration)
    : m_width(width), m_height(height), m_frameDuration(frameDuration)
{}

HRESULT PictureConverter::MakeSample(const AVFrame& frame, CBufferPool& pool,
                                     ComPtr<IMediaSample>* sample)
{
    std::unique_ptr<CBufferSample::Memory> memory = pool.Take();
    if (!memory)
        return E_OUTOFMEMORY;
    return MakeSample(frame, std::move(memory), sample);
}

HRESULT PictureConverter::MakeSample(const AVFrame& frame,
                                     std::unique_ptr<CBufferSample::Memory> memory,
                                     ComPtr<IMediaSample>* sample)
{
    HRESULT hr = Convert(frame, memory->Data());
    if (FAILED(hr))
        return hr;
    ComPtr<CBufferSample> made = CBufferSample::Create(std::move(memory));
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
        REFERENCE_TIME start = frame.best_effort_timestamp;
        REFERENCE_TIME end = start + m_frameDuration;
        made->SetTime(&start, m_frameDuration > 0 ? &end : nullptr);
    }
    made->SetSyncPoint(TRUE);
    *sample = ComPtr<IMediaSample>(made.Get());
    return S_OK;
}

HRESULT PictureConverter::Convert(const AVFrame& frame, BYTE* buffer)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    if (layout == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;

    // libswscale converts a 4:2:0 picture of an even height pixel by pixel in its vector code,
    // so that a row can be converted in pieces; at an odd height its filters make each pixel's
    // colour from a span that depends on the whole row's width.
    const bool upward = frame.width == m_width && frame.height == m_height &&
                        m_width >= kStoreStep && m_height % 2 == 0 &&
                        (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P);
    HRESULT hr = upward ? ConvertUpward(frame, *layout, buffer) : ConvertAside(frame, buffer);
    if (FAILED(hr))
        return hr;

    // Padding is part of the picture's bytes; the spill, or the buffer's last picture, may have
    // left something there.
    const LONG stride = RowStride(m_width);
    const LONG used = m_width * 3;
    if (used < stride) {
        for (LONG row = 0; row < m_height; ++row)
            std::memset(buffer + static_cast<ptrdiff_t>(stride) * row + used, 0,
                        static_cast<size_t>(stride - used));
    }
    return S_OK;
}

HRESULT PictureConverter::ConvertUpward(const AVFrame& frame, const AVPixFmtDescriptor& layout,
                                        BYTE* buffer)
{
    // libswscale's vector code reads a source with negative strides more slowly once the picture
    // has left the cache; a negative destination stride gives the same bytes at full speed.
    const LONG stride = RowStride(m_width);
    BYTE* const lastRow = buffer + static_cast<ptrdiff_t>(stride) * (m_height - 1);
    int strides[4] = {-stride, 0, 0, 0};
    const auto format = static_cast<AVPixelFormat>(frame.format);

    // Going up, what a row's last step stores past its end lands on the start of the row above
    // in memory: the picture's row before, already written. So the rows' body is converted in
    // whole steps, which store nothing past it, and the rest of each row goes first, through a
    // converter of its own: its spill lands in the next row's body, which the body's pass then
    // writes, or, behind the last row, in the buffer's slack.
    const LONG body = m_width & ~(kStoreStep - 1);
    if (body != m_width) {
        const LONG tail = m_width - body;
        m_tailScaler.reset(sws_getCachedContext(m_tailScaler.release(), tail, m_height, format,
                                                tail, m_height, AV_PIX_FMT_BGR24, kScalerFlags,
                                                nullptr, nullptr, nullptr));
        if (!m_tailScaler)
            return NoScaler(format);
        const uint8_t* tailPlanes[4] = {frame.data[0] + body,
                                        frame.data[1] + (body >> layout.log2_chroma_w),
                                        frame.data[2] + (body >> layout.log2_chroma_w), nullptr};
        uint8_t* tailRows[4] = {lastRow + body * 3, nullptr, nullptr, nullptr};
        HRESULT hr = Scaled(sws_scale(m_tailScaler.get(), tailPlanes, frame.linesize, 0,
                                      frame.height, tailRows, strides));
        if (FAILED(hr))
            return hr;
    }
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), body, m_height, format, body, m_height,
                                        AV_PIX_FMT_BGR24, kScalerFlags, nullptr, nullptr, nullptr));
    if (!m_scaler)
        return NoScaler(format);
    uint8_t* rows[4] = {lastRow, nullptr, nullptr, nullptr};
    return Scaled(
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, rows, strides));
}

HRESULT PictureConverter::ConvertAside(const AVFrame& frame, BYTE* buffer)
{
    // libswscale may store past a row's end, which going up would land on the row written
    // before; the picture is made top-down in rows of whole steps of the vector code (so that it
    // leaves no pixel out) and its rows put in place.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height,
                                        static_cast<AVPixelFormat>(frame.format), m_width, m_height,
                                        AV_PIX_FMT_BGR24, kScalerFlags, nullptr, nullptr, nullptr));
    if (!m_scaler)
        return NoScaler(static_cast<AVPixelFormat>(frame.format));
    const size_t asideStride =
        static_cast<size_t>((m_width + kStoreStep - 1) & ~(kStoreStep - 1)) * 3;
    const size_t asideBytes = asideStride * static_cast<size_t>(m_height) + kAsideSlack;
    if (m_aside.size() < asideBytes) {
        try {
            m_aside.resize(asideBytes);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    uint8_t* rows[4] = {m_aside.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(asideStride), 0, 0, 0};
    HRESULT hr = Scaled(
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, rows, strides));
    if (FAILED(hr))
        return hr;

    const LONG stride = RowStride(m_width);
    for (LONG row = 0; row < m_height; ++row)
        std::memcpy(buffer + static_cast<ptrdiff_t>(stride) * (m_height - 1 - row),
                    m_aside.data() + asideStride * static_cast<size_t>(row),
                    static_cast<size_t>(m_width) * 3);
    return S_OK;
}
