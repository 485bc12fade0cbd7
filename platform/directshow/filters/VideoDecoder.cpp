#include "platform/directshow/filters/VideoDecoder.h"

#include "platform/com/ErrorInfo.h"
#include "platform/com/KnownGuids.h"
#include "platform/directshow/MediaEvent.h"
#include "platform/directshow/VideoOutputSize.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr LONG kMaxDimension = 16384;
// Packets queued ahead of the decoder, decoded pictures ahead of the conversion, converted samples
// ahead of delivery.
constexpr size_t kPacketsAhead = 3;
constexpr size_t kPicturesAhead = 2;
constexpr size_t kSamplesAhead = 1;
// Converted buffers: the one being delivered (which the grabber keeps as its current buffer until
// the next comes), those queued, and the one being converted.
constexpr size_t kPoolBuffers = 2 + kSamplesAhead;
// Decoded pictures alive at once: those queued, the one being converted, and what the codec holds
// (the picture it decodes into and those it predicts from).
constexpr size_t kDecodedPictures = kPicturesAhead + 4;
// What the pictures in flight of one capture may take. A 4096 x 2160 stream needs about 190 MB.
constexpr double kMemoryBudget = 256.0 * 1024 * 1024;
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

// Bytes of one decoded 4:2:0 picture with the edges that the codecs draw around it.
double DecodedBytes(double width, double height) { return (width + 64) * (height + 64) * 1.5; }

void NameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

} // namespace

void CVideoDecoder::CodecContextFree::operator()(AVCodecContext* context) const
{
    avcodec_free_context(&context);
}
void CVideoDecoder::FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void CVideoDecoder::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void CVideoDecoder::ScalerFree::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

CVideoDecoder::CVideoDecoder()
    : m_packets(kPacketsAhead), m_pictures(kPicturesAhead), m_samples(kSamplesAhead)
{
    auto input = CInputPin::Create(this, L"XForm In");
    auto output = COutputPin::Create(this, L"XForm Out");
    m_input = input.Get();
    m_output = output.Get();
    AddPin(std::move(input));
    AddPin(std::move(output));
}

CVideoDecoder::~CVideoDecoder() { StopThreads(); }

ComPtr<CVideoDecoder> CVideoDecoder::Create()
{
    return ComPtr<CVideoDecoder>::Adopt(new CVideoDecoder());
}

bool CVideoDecoder::FitsMemoryBudget(LONG width, LONG height)
{
    const double converted = static_cast<double>(kPoolBuffers) * RowStride(width) * height;
    return converted + kDecodedPictures * DecodedBytes(width, height) <= kMemoryBudget;
}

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
    if (CodecFor(type.subtype) == AV_CODEC_ID_NONE)
        return S_FALSE;
    if (!FitsMemoryBudget(width, height)) {
        SetErrorReason("The video's pictures are " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels, more than a capture can hold in memory.");
        return S_FALSE;
    }
    return S_OK;
}

HRESULT CVideoDecoder::GetOutputType(COutputPin*, OwnedMediaType* type)
{
    if (!m_input->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const VIDEOINFOHEADER* in = m_input->ConnectedType().VideoInfo();
    const LONG width = m_offeredWidth;
    const LONG height = m_offeredHeight;
    if (!FitsMemoryBudget(width, height)) {
        SetErrorReason("Pictures of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels are more than a capture can hold in memory.");
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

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
    if (pin == m_input) {
        const BITMAPINFOHEADER& in = m_input->ConnectedType().VideoInfo()->bmiHeader;
        GetVideoOutputSize(in.biWidth, std::abs(in.biHeight), &m_offeredWidth, &m_offeredHeight);
        return OpenCodec(m_input->ConnectedType().Get());
    }
    const VIDEOINFOHEADER* out = m_output->ConnectedType().VideoInfo();
    if (out == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_width = out->bmiHeader.biWidth;
    m_height = out->bmiHeader.biHeight;
    m_frameDuration = out->AvgTimePerFrame;
    m_pool = CBufferPool::Create(static_cast<LONG>(out->bmiHeader.biSizeImage), kPoolBuffers);
    return m_pool ? S_OK : E_OUTOFMEMORY;
}

void CVideoDecoder::OnDisconnected(CBasePin* pin)
{
    if (pin == m_input) {
        m_codec.reset();
        m_decoded.reset();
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
    FramePtr decoded(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !decoded || !packet)
        return E_OUTOFMEMORY;
    context->codec_tag = type.subtype.Data1;
    context->width = info->bmiHeader.biWidth;
    context->height = std::abs(info->bmiHeader.biHeight);
    context->pkt_timebase = kReferenceTimeBase;
    // A picture whose size changes mid-stream may not grow past what the budget holds.
    context->max_pixels = static_cast<int64_t>(
        std::min<double>(kMemoryBudget / (kDecodedPictures * 1.5 + kPoolBuffers * 3.0),
                         static_cast<double>(INT_MAX)));
    // One thread: of the codecs here only MPEG-4 part 2 could use frame threads, which would hold
    // pictures back and hand buffers between threads inside libavcodec.
    context->thread_count = 1;
    // Pictures the codec knows to be corrupt stay inside it; those it only patched up come out
    // with their error flags set, and Admit drops them.
    context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    size_t extra = type.cbFormat - sizeof(VIDEOINFOHEADER);
    if (extra > 0) {
        context->extradata =
            static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(context->extradata, type.pbFormat + sizeof(VIDEOINFOHEADER), extra);
        context->extradata_size = static_cast<int>(extra);
    }
    int error = avcodec_open2(context.get(), codec, nullptr);
    if (error < 0)
        return ToHResult(error);
    m_codec = std::move(context);
    m_decoded = std::move(decoded);
    m_packet = std::move(packet);
    return S_OK;
}

HRESULT CVideoDecoder::OnStateChange(FILTER_STATE from, FILTER_STATE to)
{
    if (to == State_Stopped) {
        StopThreads();
        return S_OK;
    }
    if (from == State_Stopped)
        return StartThreads();
    return S_OK;
}

HRESULT CVideoDecoder::StartThreads()
{
    if (!m_codec || !m_output->IsConnected() || m_streaming)
        return S_OK;
    m_status = S_OK;
    m_packets.Open();
    m_pictures.Open();
    m_samples.Open();
    m_pool->Resume();
    m_streaming = true;
    try {
        m_decodeThread = std::thread(&CVideoDecoder::DecodeLoop, this);
        m_convertThread = std::thread(&CVideoDecoder::ConvertLoop, this);
        m_deliverThread = std::thread(&CVideoDecoder::DeliverLoop, this);
    } catch (const std::system_error&) {
        StopThreads();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CVideoDecoder::StopThreads()
{
    m_packets.Close();
    m_pictures.Close();
    m_samples.Close();
    if (m_pool)
        m_pool->Cancel();
    for (std::thread* thread : {&m_decodeThread, &m_convertThread, &m_deliverThread}) {
        if (thread->joinable())
            thread->join();
    }
    // The queues' contents went with Close; what the codec still holds belongs to the old run.
    m_streaming = false;
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
    m_awaitingKey = true;
}

void CVideoDecoder::StopPassingOn(HRESULT why)
{
    HRESULT expected = S_OK;
    m_status.compare_exchange_strong(expected, why);
}

HRESULT CVideoDecoder::Receive(CInputPin*, IMediaSample* sample)
{
    if (!m_codec || !m_output->IsConnected())
        return S_OK;
    if (!m_streaming)
        return VFW_E_WRONG_STATE;
    if (PassingStopped())
        return m_status;
    return m_packets.Push(Item::Packet(sample)) ? S_OK : VFW_E_WRONG_STATE;
}

HRESULT CVideoDecoder::EndOfStream(CInputPin* pin)
{
    if (!m_streaming)
        return CFilterBase::EndOfStream(pin);
    if (!PassingStopped())
        m_packets.Push(Item::End());
    return S_OK;
}

void CVideoDecoder::DecodeLoop()
{
    NameThread("tw-decode");
    Item item;
    while (m_packets.Pop(&item)) {
        // Once delivery has ended for this run, decoding is wasted.
        if (PassingStopped())
            continue;
        if (item.kind == Item::Kind::End) {
            bool running = Decode(nullptr);
            avcodec_flush_buffers(m_codec.get());
            if (!running || !m_pictures.Push(Item::End()))
                return;
            continue;
        }
        IMediaSample& sample = *item.sample.Get();
        if (sample.IsDiscontinuity() == S_OK) {
            // What the codec holds was decoded before the break and is whole; what follows is
            // not until a key picture.
            bool running = Decode(nullptr);
            avcodec_flush_buffers(m_codec.get());
            m_awaitingKey = true;
            if (!running)
                return;
        }
        // An empty packet holds no picture, and libavcodec would take it for the end of the stream.
        if (sample.GetActualDataLength() <= 0)
            continue;
        BYTE* data = nullptr;
        sample.GetPointer(&data);
        AVPacket& packet = *m_packet;
        av_packet_unref(&packet);
        packet.data = data;
        packet.size = sample.GetActualDataLength();
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        packet.pts = SUCCEEDED(sample.GetTime(&start, &end)) ? start : AV_NOPTS_VALUE;
        packet.dts = AV_NOPTS_VALUE;
        if (sample.IsSyncPoint() == S_OK)
            packet.flags |= AV_PKT_FLAG_KEY;
        bool running = Decode(&packet);
        packet.data = nullptr;
        packet.size = 0;
        item.sample.Reset();
        if (!running)
            return;
    }
}

bool CVideoDecoder::Decode(const AVPacket* packet)
{
    for (;;) {
        // A packet that does not decode costs its picture, not the stream; the pictures built on
        // it wait for the next key.
        int sent = avcodec_send_packet(m_codec.get(), packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
            m_awaitingKey = true;
        for (;;) {
            int error = avcodec_receive_frame(m_codec.get(), m_decoded.get());
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
                break;
            if (error == AVERROR(ENOMEM))
                return Fail(m_pictures, ToHResult(error));
            if (error < 0) {
                m_awaitingKey = true;
                continue;
            }
            if (!Admit(*m_decoded)) {
                av_frame_unref(m_decoded.get());
                continue;
            }
            FramePtr picture(av_frame_alloc());
            if (!picture) {
                av_frame_unref(m_decoded.get());
                return Fail(m_pictures, E_OUTOFMEMORY);
            }
            av_frame_move_ref(picture.get(), m_decoded.get());
            if (!m_pictures.Push(Item::Picture(std::move(picture))))
                return false;
        }
        if (sent != AVERROR(EAGAIN))
            return true;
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

bool CVideoDecoder::Fail(HandoffQueue<Item>& queue, HRESULT hr)
{
    StopPassingOn(hr);
    return queue.Push(Item::Failure(hr));
}

void CVideoDecoder::ConvertLoop()
{
    NameThread("tw-convert");
    Item item;
    while (m_pictures.Pop(&item)) {
        if (item.kind != Item::Kind::Picture) {
            if (!m_samples.Push(std::move(item)))
                return;
            continue;
        }
        if (PassingStopped())
            continue;
        ComPtr<IMediaSample> sample;
        HRESULT hr = MakeSample(*item.frame, &sample);
        item.frame.reset();
        if (FAILED(hr)) {
            // A buffer that was not given because the run is being stopped is no failure.
            if (!m_streaming || !Fail(m_samples, hr))
                return;
            continue;
        }
        if (!m_samples.Push(Item::Sample(std::move(sample))))
            return;
    }
}

HRESULT CVideoDecoder::MakeSample(const AVFrame& frame, ComPtr<IMediaSample>* sample)
{
    std::unique_ptr<CBufferSample::Memory> memory = m_pool->Take();
    if (!memory)
        return E_OUTOFMEMORY;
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

void CVideoDecoder::DeliverLoop()
{
    NameThread("tw-deliver");
    // Once downstream has refused or something failed, nothing more goes on in this run.
    bool ended = false;
    Item item;
    while (m_samples.Pop(&item)) {
        if (ended)
            continue;
        switch (item.kind) {
        case Item::Kind::Sample: {
            HRESULT hr = m_output->Deliver(item.sample.Get());
            item.sample.Reset();
            if (hr != S_OK) {
                ended = true;
                StopPassingOn(hr);
                if (FAILED(hr))
                    NotifyEvent(EC_ERRORABORT, hr, 0);
            }
            break;
        }
        case Item::Kind::End:
            CFilterBase::EndOfStream(m_input);
            break;
        case Item::Kind::Failure:
            ended = true;
            NotifyEvent(EC_ERRORABORT, item.failure, 0);
            break;
        default:
            break;
        }
    }
}

HRESULT CVideoDecoder::Convert(const AVFrame& frame, BYTE* buffer)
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
