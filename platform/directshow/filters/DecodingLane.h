// DecodingLane: one libavcodec decoder of the video codecs that Windows Media files carry, with
// the rule of which of its pictures may go out. Only whole pictures go out: nothing until a key
// picture has been decoded, after the lane starts and again after a sample marked as a
// discontinuity (the data before it is lost to the codec); a picture that the codec reports as
// damaged (concealed errors, a missing reference) is dropped, and when later pictures may be
// built on it, so is everything up to the next key picture. A packet that does not decode is
// skipped. The video decoder has one lane on its decoding thread, and one on each of the threads
// that decode key-picture intervals side by side. One thread at a time.
#pragma once

#include "platform/directshow/MediaSample.h"
#include "platform/directshow/MediaType.h"
#include "platform/directshow/filters/DecodedPicturePool.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <functional>
#include <memory>

class DecodingLane {
public:
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
    // Takes each picture that may go out; false when the run is being stopped.
    using Sink = std::function<bool(FramePtr)>;

    // The codec of a FourCC subtype that this decoder decodes, or AV_CODEC_ID_NONE.
    static AVCodecID CodecFor(const GUID& subtype);
    // The type's VIDEOINFOHEADER, or null when it has none.
    static const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type);
    // The height of the pictures a format describes: a top-down picture gives its height
    // negative. 0 for the most negative biHeight, which is the height of no picture.
    static LONG PictureHeight(const BITMAPINFOHEADER& header);
    // Bytes of one decoded 4:2:0 picture with the edges that the codecs draw around it, for the
    // memory budgets of the decoders.
    static double DecodedBytes(double width, double height);
    // Whether a lane may start on any key picture of the codec and decode from there exactly as
    // a lane that decoded everything before it: the codec holds no picture back, no picture is
    // predicted from a later one, and a key picture keeps nothing of the pictures before it.
    static bool DecodesIntervalsApart(AVCodecID codec);
    // Whether the picture header at the start of a packet of codec says an intra picture (one
    // that refers to no other). False when unsure.
    static bool StartsWithIntraPicture(AVCodecID codec, const BYTE* data, LONG size);

    // A lane for the connected input type (codec private data, if any, after the header);
    // pictures of more than maxPixels are refused by the codec. Its pictures are decoded into
    // buffers of pictures when given, else into the codec's own. *lane owned by the caller.
    static HRESULT Open(const AM_MEDIA_TYPE& type, int64_t maxPixels,
                        std::shared_ptr<DecodedPicturePool> pictures,
                        std::unique_ptr<DecodingLane>* lane);
    ~DecodingLane();
    DecodingLane(const DecodingLane&) = delete;
    DecodingLane& operator=(const DecodingLane&) = delete;

    AVCodecID Codec() const;
    // Whether this lane's stream may be decoded from any key picture on as a lane that decoded
    // everything before it: its codec allows it (DecodesIntervalsApart), and for WMV8 its codec
    // data leaves the loop filter off. libavcodec's WMV8 loop filter leaves a macroblock alone
    // where the picture's table of macroblock types says skipped, and a key picture never writes
    // that table: it holds what the P picture last decoded into the same buffer of the decoder
    // left there, which only decoding the stream as a whole reproduces.
    bool DecodesIntervalsApart() const;

    // Decodes the sample (referenced only during the call) and hands every picture that may go
    // out to sink. S_OK; S_FALSE when sink answered false; a failure when memory ran out.
    HRESULT Decode(IMediaSample& sample, const Sink& sink);
    // The end of the stream: the pictures the codec still holds go out, and the lane starts over.
    HRESULT Drain(const Sink& sink);
    // Forgets what the codec holds and waits for a key picture again.
    void Reset();

    // The one place where libavcodec's error codes become HRESULTs.
    static HRESULT ToHResult(int error);

private:
    struct CodecContextFree {
        void operator()(AVCodecContext* context) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };

    DecodingLane() = default;
    // Sends packet (null: the end) and hands on every picture that comes out.
    HRESULT Send(const AVPacket* packet, const Sink& sink);
    // Whether a decoded picture may go out; moves the wait for a key picture on.
    bool Admit(const AVFrame& frame);

    // Outlives the codec, which decodes into its buffers.
    std::shared_ptr<DecodedPicturePool> m_pictures;
    std::unique_ptr<AVCodecContext, CodecContextFree> m_codec;
    FramePtr m_decoded;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    bool m_awaitingKey = true;
};
