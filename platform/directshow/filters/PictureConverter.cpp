#include "platform/directshow/filters/PictureConverter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace {
// As the ffmpeg command converts.
constexpr int kScalerFlags = SWS_BICUBIC;
} // namespace

void PictureConverter::ScalerFree::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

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
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, format,
                                        m_width, m_height, AV_PIX_FMT_BGR24, kScalerFlags, nullptr,
                                        nullptr, nullptr));
    if (layout == nullptr || !m_scaler)
        return VFW_E_TYPE_NOT_ACCEPTED;

    // Bottom-up: the source is read from its last row up and the buffer written from its start
    // down, so a row's spill past its end lands where the next row then goes (behind the last
    // row: in the buffer's slack), never over a row already written.
    const bool chromaPlanes = (layout->flags & AV_PIX_FMT_FLAG_RGB) == 0;
    const uint8_t* planes[4] = {};
    int lineSizes[4] = {};
    for (int plane = 0; plane < 4 && frame.data[plane] != nullptr; ++plane) {
        bool chroma = chromaPlanes && (plane == 1 || plane == 2);
        int rows = chroma ? AV_CEIL_RSHIFT(frame.height, layout->log2_chroma_h) : frame.height;
        planes[plane] =
            frame.data[plane] + static_cast<ptrdiff_t>(frame.linesize[plane]) * (rows - 1);
        lineSizes[plane] = -frame.linesize[plane];
    }
    const LONG stride = RowStride(m_width);
    int strides[4] = {stride, 0, 0, 0};

    // The converter's vector code works in blocks of 8 pixels and leaves the last few pixels of a
    // row alone when a whole block would not fit the row; those go first, through a converter
    // of their own, whose spill into the next row the main pass then overwrites.
    const int whole = m_width & ~7;
    if (whole != m_width && frame.width == m_width && frame.height == m_height &&
        (layout->flags & AV_PIX_FMT_FLAG_PLANAR) != 0) {
        m_tailScaler.reset(sws_getCachedContext(m_tailScaler.release(), m_width - whole, m_height,
                                                format, m_width - whole, m_height, AV_PIX_FMT_BGR24,
                                                kScalerFlags, nullptr, nullptr, nullptr));
        if (!m_tailScaler)
            return VFW_E_TYPE_NOT_ACCEPTED;
        int steps[4];
        av_image_fill_max_pixsteps(steps, nullptr, layout);
        const uint8_t* tailPlanes[4] = {};
        for (int plane = 0; plane < 4 && planes[plane] != nullptr; ++plane) {
            bool chroma = chromaPlanes && (plane == 1 || plane == 2);
            tailPlanes[plane] =
                planes[plane] + (whole >> (chroma ? layout->log2_chroma_w : 0)) * steps[plane];
        }
        uint8_t* tailRows[4] = {buffer + whole * 3, nullptr, nullptr, nullptr};
        sws_scale(m_tailScaler.get(), tailPlanes, lineSizes, 0, frame.height, tailRows, strides);
    }
    uint8_t* rows[4] = {buffer, nullptr, nullptr, nullptr};
    sws_scale(m_scaler.get(), planes, lineSizes, 0, frame.height, rows, strides);

    // Padding is part of the picture's bytes, and the spill may have reached it.
    const LONG used = m_width * 3;
    if (used < stride) {
        for (LONG row = 0; row < m_height; ++row)
            std::memset(buffer + static_cast<ptrdiff_t>(stride) * row + used, 0,
                        static_cast<size_t>(stride - used));
    }
    return S_OK;
}
