#include "platform/directshow/filters/DecodingLane.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/KeyIntervalSample.h"
#include "platform/directshow/base/ComPtr.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>

namespace {

const AVRational kReferenceTimeBase{1, 10000000};

// The video codecs that ASF files carry: Windows Media Video 7 to 9 and VC-1, the MS-MPEG4
// versions and MPEG-4 part 2, the Windows Media Screen codecs (MSS1, MSS2) and Windows Media
// Video 9 Image (WMVP, WVP2).
constexpr AVCodecID kCodecs[] = {
    AV_CODEC_ID_WMV1,      AV_CODEC_ID_WMV2,      AV_CODEC_ID_WMV3,      AV_CODEC_ID_VC1,
    AV_CODEC_ID_MSMPEG4V1, AV_CODEC_ID_MSMPEG4V2, AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_MPEG4,
    AV_CODEC_ID_MSS1,      AV_CODEC_ID_MSS2,      AV_CODEC_ID_WMV3IMAGE, AV_CODEC_ID_VC1IMAGE,
};
// Those of them that have only intra and forward-predicted pictures (no B pictures), where a key
// picture is one that refers to nothing and leaves nothing of the pictures before it in the
// decoder. The others may have B pictures, which refer across a key picture. The MS-MPEG4
// versions 1 to 3 refer only forward too, but their key pictures may keep what an earlier one
// set: one whose data runs on past its last block (padded, or damaged) has its extension header
// ignored, and the decoder goes on with the bit rate and rounding of the key picture before, so
// its interval decoded from there on its own comes out differently.
constexpr AVCodecID kForwardOnlyCodecs[] = {
    AV_CODEC_ID_WMV1,
    AV_CODEC_ID_WMV2,
};

} // namespace

void DecodingLane::FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void DecodingLane::CodecContextFree::operator()(AVCodecContext* context) const
{
    avcodec_free_context(&context);
}
void DecodingLane::PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }

AVCodecID DecodingLane::CodecFor(const GUID& subtype)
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

const VIDEOINFOHEADER* DecodingLane::VideoInfoOf(const AM_MEDIA_TYPE& type)
{
    if (!(type.formattype == FORMAT_VideoInfo) || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

double DecodingLane::DecodedBytes(double width, double height)
{
    return (width + 64) * (height + 64) * 1.5;
}

LONG DecodingLane::PictureHeight(const BITMAPINFOHEADER& header)
{
    if (header.biHeight == std::numeric_limits<LONG>::min())
        return 0;
    return header.biHeight < 0 ? -header.biHeight : header.biHeight;
}

bool DecodingLane::DecodesIntervalsApart(AVCodecID codec)
{
    const AVCodec* decoder = avcodec_find_decoder(codec);
    if (decoder == nullptr || (decoder->capabilities & AV_CODEC_CAP_DELAY) != 0)
        return false;
    for (AVCodecID known : kForwardOnlyCodecs) {
        if (known == codec)
            return true;
    }
    return false;
}

bool DecodingLane::StartsWithIntraPicture(AVCodecID codec, const BYTE* data, LONG size)
{
    if (data == nullptr || size < 5)
        return false;
    switch (codec) {
    case AV_CODEC_ID_WMV2:
        // One bit: 0 for intra.
        return (data[0] & 0x80) == 0;
    case AV_CODEC_ID_WMV1:
        // Two bits: the picture type less one, 0 for intra.
        return (data[0] & 0xC0) == 0;
    default:
        return false;
    }
}

bool DecodingLane::StartsKeyInterval(AVCodecID codec, IMediaSample& sample)
{
    ComPtr<IKeyIntervalSample> mark;
    if (sample.IsSyncPoint() != S_OK ||
        FAILED(
            sample.QueryInterface(IID_IKeyIntervalSample, reinterpret_cast<void**>(mark.Put()))) ||
        mark->IsKeyIntervalStart() != S_OK)
        return false;
    BYTE* data = nullptr;
    sample.GetPointer(&data);
    return StartsWithIntraPicture(codec, data, sample.GetActualDataLength());
}

HRESULT DecodingLane::Open(const AM_MEDIA_TYPE& type, int64_t maxPixels,
                           std::shared_ptr<DecodedPicturePool> pictures,
                           std::unique_ptr<DecodingLane>* lane)
{
    const VIDEOINFOHEADER* info = VideoInfoOf(type);
    const AVCodec* codec = avcodec_find_decoder(CodecFor(type.subtype));
    if (info == nullptr || codec == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    std::unique_ptr<DecodingLane> made(new (std::nothrow) DecodingLane());
    if (!made)
        return E_OUTOFMEMORY;
    made->m_decoded.reset(av_frame_alloc());
    made->m_packet.reset(av_packet_alloc());
    if (!made->m_decoded || !made->m_packet)
        return E_OUTOFMEMORY;
    made->m_decoder = codec;
    made->m_tag = type.subtype.Data1;
    made->m_width = info->bmiHeader.biWidth;
    made->m_height = PictureHeight(info->bmiHeader);
    made->m_maxPixels = maxPixels;
    made->m_pictures = std::move(pictures);
    const size_t extra = type.cbFormat - sizeof(VIDEOINFOHEADER);
    try {
        made->m_extradata.assign(type.pbFormat + sizeof(VIDEOINFOHEADER),
                                 type.pbFormat + sizeof(VIDEOINFOHEADER) + extra);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = made->OpenCodec(&made->m_codec);
    if (FAILED(hr))
        return hr;
    *lane = std::move(made);
    return S_OK;
}

HRESULT DecodingLane::OpenCodec(std::unique_ptr<AVCodecContext, CodecContextFree>* opened) const
{
    std::unique_ptr<AVCodecContext, CodecContextFree> made(avcodec_alloc_context3(m_decoder));
    if (!made)
        return E_OUTOFMEMORY;
    AVCodecContext& context = *made;
    context.codec_tag = m_tag;
    context.width = m_width;
    context.height = m_height;
    context.pkt_timebase = kReferenceTimeBase;
    context.max_pixels = std::min<int64_t>(m_maxPixels, INT_MAX);
    // One thread: of the codecs here only MPEG-4 part 2 could use frame threads, which would hold
    // pictures back and hand buffers between threads inside libavcodec.
    context.thread_count = 1;
    if (m_pictures)
        m_pictures->Serve(context);
    // Pictures the codec knows to be corrupt stay inside it; those it only patched up come out
    // with their error flags set.
    context.flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (!m_extradata.empty()) {
        context.extradata =
            static_cast<uint8_t*>(av_mallocz(m_extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context.extradata == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(context.extradata, m_extradata.data(), m_extradata.size());
        context.extradata_size = static_cast<int>(m_extradata.size());
    }
    const int error = avcodec_open2(&context, m_decoder, nullptr);
    if (error < 0)
        return ToHResult(error);
    *opened = std::move(made);
    return S_OK;
}

HRESULT DecodingLane::StartOver()
{
    std::unique_ptr<AVCodecContext, CodecContextFree> fresh;
    // The codec opened with these very parameters before, so only its memory can fail it now;
    // libavcodec's decoders say so as a bare -1 as often as ENOMEM.
    if (FAILED(OpenCodec(&fresh)))
        return E_OUTOFMEMORY;
    m_codec = std::move(fresh);
    m_awaitingKey = true;
    return S_OK;
}

DecodingLane::~DecodingLane() = default;

AVCodecID DecodingLane::Codec() const { return m_codec->codec_id; }

bool DecodingLane::DecodesIntervalsApart() const
{
    if (!DecodesIntervalsApart(Codec()))
        return false;
    if (Codec() != AV_CODEC_ID_WMV2)
        return true;
    // WMV8's codec data: 5 bits of rate, 11 of bit rate, the motion bit, then the loop filter's.
    const AVCodecContext& context = *m_codec;
    return context.extradata != nullptr && context.extradata_size >= 4 &&
           (context.extradata[2] & 0x40) == 0;
}

HRESULT DecodingLane::Decode(IMediaSample& sample, const Sink& sink)
{
    if (sample.IsDiscontinuity() == S_OK) {
        // What the codec holds was decoded before the break and is whole; what follows is not
        // until a key picture.
        HRESULT hr = Drain(sink);
        if (hr != S_OK)
            return hr;
    }
    if (m_startOver && StartsKeyInterval(Codec(), sample)) {
        HRESULT hr = StartOver();
        if (FAILED(hr))
            return hr;
    }
    // An empty packet holds no picture, and libavcodec would take it for the end of the stream.
    if (sample.GetActualDataLength() <= 0)
        return S_OK;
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
    HRESULT hr = Send(&packet, sink);
    packet.data = nullptr;
    packet.size = 0;
    return hr;
}

HRESULT DecodingLane::Drain(const Sink& sink)
{
    HRESULT hr = Send(nullptr, sink);
    Reset();
    return hr;
}

void DecodingLane::Reset()
{
    avcodec_flush_buffers(m_codec.get());
    m_awaitingKey = true;
}

void DecodingLane::TakeTallies(PictureTallies* tallies)
{
    tallies->Add(m_tallies);
    m_tallies = {};
}

HRESULT DecodingLane::Send(const AVPacket* packet, const Sink& sink)
{
    for (;;) {
        // A packet that does not decode costs its picture, not the stream; the pictures built on
        // it wait for the next key. Memory that runs out is no damage of the stream's.
        int sent = avcodec_send_packet(m_codec.get(), packet);
        if (sent == AVERROR(ENOMEM))
            return ToHResult(sent);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
            m_awaitingKey = true;
        for (;;) {
            int error = avcodec_receive_frame(m_codec.get(), m_decoded.get());
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
                break;
            if (error == AVERROR(ENOMEM))
                return ToHResult(error);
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
                return E_OUTOFMEMORY;
            }
            av_frame_move_ref(picture.get(), m_decoded.get());
            if (!sink(std::move(picture)))
                return S_FALSE;
        }
        if (sent != AVERROR(EAGAIN))
            return S_OK;
    }
}

bool DecodingLane::Admit(const AVFrame& frame)
{
    const REFERENCE_TIME* time =
        frame.best_effort_timestamp != AV_NOPTS_VALUE ? &frame.best_effort_timestamp : nullptr;
    if ((frame.decode_error_flags & FF_DECODE_ERROR_MISSING_REFERENCE) != 0)
        m_awaitingKey = true;
    if (m_awaitingKey && !frame.key_frame) {
        m_tallies.withheld.Note(time);
        return false;
    }
    m_awaitingKey = false;
    ++m_tallies.passedOn;
    if ((frame.flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame.decode_error_flags != 0)
        m_tallies.concealed.Note(time);
    return true;
}

HRESULT DecodingLane::ToHResult(int error)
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
