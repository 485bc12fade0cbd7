#include "platform/directshow/VideoDecoder.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/MediaEvent.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>

namespace {

constexpr LONG kMaxDimension = 16384;
// A picture in use downstream (a kept current buffer), one being filled, and slack.
constexpr size_t kIdleBuffers = 4;
const AVRational kReferenceTimeBase{1, 10000000};
// As the ffmpeg command converts.
constexpr int kScalerFlags = SWS_BICUBIC;

// The video codecs that ASF files carry.
constexpr AVCodecID kCodecs[] = {
    AV_CODEC_ID_WMV1,      AV_CODEC_ID_WMV2,      AV_CODEC_ID_WMV3,      AV_CODEC_ID_VC1,
    AV_CODEC_ID_MSMPEG4V1, AV_CODEC_ID_MSMPEG4V2, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MPEG4,
};

AVCodecID CodecFor(const GUID& subtype)
{
    if (!(MediaSubtypeFromFourCC(subtype.Data1) == subtype))
        return AV_CODEC_ID_NONE;
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tables, subtype.Data1);
    for (AVCodecID known : kCodecs) {
        if (known == id)
            return avcodec_find_decoder(id) != nullptr ? id : AV_CODEC_ID_NONE;
    }
    return AV_CODEC_ID_NONE;
}

const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type)
{
    if (!(type.formattype == FORMAT_VideoInfo) || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

} // namespace

void CVideoDecoder::CodecContextFree::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void CVideoDecoder::FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void CVideoDecoder::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void CVideoDecoder::ScalerFree::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

CVideoDecoder::CVideoDecoder()
{
    auto input = CInputPin::Create(this, L"XForm In");
    auto output = COutputPin::Create(this, L"XForm Out");
    m_input = input.Get();
    m_output = output.Get();
    AddPin(std::move(input));
    AddPin(std::move(output));
}

ComPtr<CVideoDecoder> CVideoDecoder::Create() { return ComPtr<CVideoDecoder>::Adopt(new CVideoDecoder()); }

HRESULT CVideoDecoder::CheckInputType(CInputPin*, const AM_MEDIA_TYPE& type)
{
    if (!(type.majortype == MEDIATYPE_Video))
        return S_FALSE;
    const VIDEOINFOHEADER* info = VideoInfoOf(type);
    if (info == nullptr)
        return S_FALSE;
    LONG width = info->bmiHeader.biWidth;
    LONG height = std::abs(info->bmiHeader.biHeight);
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
        return S_FALSE;
    return CodecFor(type.subtype) != AV_CODEC_ID_NONE ? S_OK : S_FALSE;
}

HRESULT CVideoDecoder::GetOutputType(COutputPin*, OwnedMediaType* type)
{
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const VIDEOINFOHEADER* in = m_input->ConnectedType().VideoInfo();
    LONG width = in->bmiHeader.biWidth;
    LONG height = std::abs(in->bmiHeader.biHeight);

    VIDEOINFOHEADER out{};
    out.rcSource = {0, 0, width, height};
    out.rcTarget = out.rcSource;
    out.AvgTimePerFrame = in->AvgTimePerFrame;
    out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    out.bmiHeader.biWidth = width;
    out.bmiHeader.biHeight = height;
    out.bmiHeader.biPlanes = 1;
    out.bmiHeader.biBitCount = 24;
    out.bmiHeader.biCompression = BI_RGB;
    out.bmiHeader.biSizeImage = static_cast<DWORD>(RowStride(width) * height);

    type->Clear();
    AM_MEDIA_TYPE& mt = type->Get();
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = out.bmiHeader.biSizeImage;
    return type->SetFormat(FORMAT_VideoInfo, &out, sizeof(out));
}

HRESULT CVideoDecoder::OnConnected(CBasePin* pin)
{
    if (pin == m_input)
        return OpenCodec(m_input->ConnectedType().Get());
    const VIDEOINFOHEADER* out = m_output->ConnectedType().VideoInfo();
    if (out == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_width = out->bmiHeader.biWidth;
    m_height = out->bmiHeader.biHeight;
    m_frameDuration = out->AvgTimePerFrame;
    m_pool = CBufferPool::Create(static_cast<LONG>(out->bmiHeader.biSizeImage), kIdleBuffers);
    return m_pool ? S_OK : E_OUTOFMEMORY;
}

void CVideoDecoder::OnDisconnected(CBasePin* pin)
{
    if (pin == m_input) {
        m_codec.reset();
        m_frame.reset();
        m_packet.reset();
    } else {
        m_pool.reset();
        m_scaler.reset();
        m_tailScaler.reset();
    }
}

HRESULT CVideoDecoder::OpenCodec(const AM_MEDIA_TYPE& type)
{
    const VIDEOINFOHEADER* info = VideoInfoOf(type);
    const AVCodec* codec = avcodec_find_decoder(CodecFor(type.subtype));
    if (info == nullptr || codec == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet)
        return E_OUTOFMEMORY;
    context->codec_tag = type.subtype.Data1;
    context->width = info->bmiHeader.biWidth;
    context->height = std::abs(info->bmiHeader.biHeight);
    context->pkt_timebase = kReferenceTimeBase;
    // Decoding stays on the streaming thread: of the codecs here only MPEG-4 part 2 could use
    // frame threads, which would hold pictures back and hand buffers between threads.
    context->thread_count = 1;
    // Pictures the codec knows to be corrupt stay inside it; those it only patched up come out
    // with their error flags set, and Admit drops them.
    context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    size_t extra = type.cbFormat - sizeof(VIDEOINFOHEADER);
    if (extra > 0) {
        context->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(context->extradata, type.pbFormat + sizeof(VIDEOINFOHEADER), extra);
        context->extradata_size = static_cast<int>(extra);
    }
    int error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0)
        return ToHResult(error);
    m_codec = std::move(context);
    m_frame = std::move(frame);
    m_packet = std::move(packet);
    return S_OK;
}

HRESULT CVideoDecoder::OnStateChange(FILTER_STATE, FILTER_STATE to)
{
    // Upstream has stopped delivering; what the codec still holds belongs to the old run.
    if (to == State_Stopped && m_codec)
        avcodec_flush_buffers(m_codec.get());
    if (to == State_Stopped)
        m_awaitingKey = true;
    return S_OK;
}

HRESULT CVideoDecoder::Receive(CInputPin*, IMediaSample* sample)
{
    if (!m_codec || !m_output->IsConnected())
        return S_OK;
    if (sample->IsDiscontinuity() == S_OK) {
        // What the codec holds was decoded before the break and is whole; what follows is not
        // until a key picture.
        HRESULT hr = Decode(nullptr);
        avcodec_flush_buffers(m_codec.get());
        m_awaitingKey = true;
        if (FAILED(hr))
            return hr;
    }
    // An empty packet holds no picture, and libavcodec would take it for the end of the stream.
    if (sample->GetActualDataLength() <= 0)
        return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    AVPacket& packet = *m_packet;
    av_packet_unref(&packet);
    packet.data = data;
    packet.size = sample->GetActualDataLength();
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    packet.pts = SUCCEEDED(sample->GetTime(&start, &end)) ? start : AV_NOPTS_VALUE;
    packet.dts = AV_NOPTS_VALUE;
    if (sample->IsSyncPoint() == S_OK)
        packet.flags |= AV_PKT_FLAG_KEY;
    HRESULT hr = Decode(&packet);
    packet.data = nullptr;
    packet.size = 0;
    return hr;
}

HRESULT CVideoDecoder::EndOfStream(CInputPin* pin)
{
    if (m_codec && m_output->IsConnected()) {
        Decode(nullptr);
        avcodec_flush_buffers(m_codec.get());
    }
    return CFilterBase::EndOfStream(pin);
}

HRESULT CVideoDecoder::Decode(const AVPacket* packet)
{
    for (;;) {
        // A packet that does not decode costs its picture, not the stream; the pictures built on
        // it wait for the next key.
        int error = avcodec_send_packet(m_codec.get(), packet);
        if (error < 0 && error != AVERROR(EAGAIN) && error != AVERROR_EOF)
            m_awaitingKey = true;
        HRESULT hr = DeliverPictures();
        if (FAILED(hr)) {
            NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        if (error != AVERROR(EAGAIN) || hr != S_OK)
            return hr;
    }
}

HRESULT CVideoDecoder::DeliverPictures()
{
    HRESULT result = S_OK;
    for (;;) {
        int error = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return result;
        if (error < 0) {
            if (error == AVERROR(ENOMEM))
                return ToHResult(error);
            m_awaitingKey = true;
            continue;
        }
        HRESULT hr = Admit(*m_frame) ? DeliverPicture(*m_frame) : S_OK;
        av_frame_unref(m_frame.get());
        if (FAILED(hr))
            return hr;
        if (hr != S_OK)
            result = hr;
    }
}

bool CVideoDecoder::Admit(const AVFrame& frame)
{
    if ((frame.flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame.decode_error_flags != 0) {
        // Nothing is built on a B picture; on any other, the damage spreads to the next key.
        if (frame.pict_type != AV_PICTURE_TYPE_B)
            m_awaitingKey = true;
        return false;
    }
    if (m_awaitingKey && !frame.key_frame)
        return false;
    m_awaitingKey = false;
    return true;
}

HRESULT CVideoDecoder::DeliverPicture(const AVFrame& frame)
{
    std::unique_ptr<CBufferSample::Memory> memory = m_pool->Take();
    if (!memory)
        return E_OUTOFMEMORY;
    HRESULT hr = Convert(frame, memory->Data());
    if (FAILED(hr))
        return hr;

    ComPtr<CBufferSample> sample = CBufferSample::Create(std::move(memory));
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
        REFERENCE_TIME start = frame.best_effort_timestamp;
        REFERENCE_TIME end = start + m_frameDuration;
        sample->SetTime(&start, m_frameDuration > 0 ? &end : nullptr);
    }
    sample->SetSyncPoint(TRUE);
    return m_output->Deliver(sample.Get());
}

HRESULT CVideoDecoder::Convert(const AVFrame& frame, BYTE* buffer)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, format, m_width,
                                        m_height, AV_PIX_FMT_BGR24, kScalerFlags, nullptr, nullptr, nullptr));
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
        planes[plane] = frame.data[plane] + static_cast<ptrdiff_t>(frame.linesize[plane]) * (rows - 1);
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
        m_tailScaler.reset(sws_getCachedContext(m_tailScaler.release(), m_width - whole, m_height, format,
                                                m_width - whole, m_height, AV_PIX_FMT_BGR24, kScalerFlags,
                                                nullptr, nullptr, nullptr));
        if (!m_tailScaler)
            return VFW_E_TYPE_NOT_ACCEPTED;
        int steps[4];
        av_image_fill_max_pixsteps(steps, nullptr, layout);
        const uint8_t* tailPlanes[4] = {};
        for (int plane = 0; plane < 4 && planes[plane] != nullptr; ++plane) {
            bool chroma = chromaPlanes && (plane == 1 || plane == 2);
            tailPlanes[plane] = planes[plane] + (whole >> (chroma ? layout->log2_chroma_w : 0)) * steps[plane];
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
            std::memset(buffer + static_cast<ptrdiff_t>(stride) * row + used, 0, static_cast<size_t>(stride - used));
    }
    return S_OK;
}

HRESULT CVideoDecoder::ToHResult(int error)
{
    switch (error) {
    case AVERROR(ENOMEM):
        return E_OUTOFMEMORY;
    case AVERROR(EINVAL):
    case AVERROR_INVALIDDATA:
        return VFW_E_INVALIDMEDIATYPE;
    case AVERROR_DECODER_NOT_FOUND:
        return VFW_E_TYPE_NOT_ACCEPTED;
    default:
        return E_FAIL;
    }
}
