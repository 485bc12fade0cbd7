// DecodingLane: one libavcodec decoder of the video codecs that Windows Media files carry, with
// the rule of which of its pictures may go out. A picture decoded without its key picture never
// goes out: nothing until a key picture has been decoded, after the lane starts, again after a
// sample marked as a discontinuity (the data before it is lost to the codec), after a packet that
// does not decode (it is skipped, and the pictures after it lack it) and after a picture that the
// codec reports to lack its reference; those pictures are withheld. A picture that the codec
// concealed (patched up where its data is damaged, with nothing missing before it) is the
// stream's own picture as players show it, and goes out. The lane counts the pictures it
// withheld and concealed. The video decoder has one lane on its decoding thread, and one on each
// of the threads that decode key-picture intervals side by side. One thread at a time.
#pragma once

#include "platform/directshow/MediaSample.h"
#include "platform/directshow/MediaType.h"
#include "platform/directshow/filters/DecodedPicturePool.h"
#include "platform/directshow/filters/DecoderReasons.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <functional>
#include <memory>
#include <vector>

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
    // Whether a lane of codec may start decoding at sample: the reader marks it as starting a
    // key-picture interval (platform/directshow/KeyIntervalSample.h) and its picture header says
    // intra.
    static bool StartsKeyInterval(AVCodecID codec, IMediaSample& sample);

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
    // Decodes from now on with a codec opened afresh, waiting for a key picture. A codec decoded
    // apart keeps nothing across a key picture of whole data, but where a picture is damaged it
    // conceals the damage with what its buffers still hold of earlier pictures, which a flush
    // leaves; only a codec opened afresh conceals it alike whatever the lane decoded before.
    // E_OUTOFMEMORY, or a codec's failure, leaves the lane as it was.
    HRESULT StartOver();
    // From now on, when startOver, the lane starts over at every sample that starts a key-picture
    // interval, as a lane that decodes the interval apart does, so that a damaged picture comes
    // out alike whatever the number of lanes.
    void StartOverAtKeyIntervals(bool startOver) { m_startOver = startOver; }
    // Adds what became of the pictures since the lane was opened or last asked.
    void TakeTallies(PictureTallies* tallies);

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
    // A codec context for the lane's input, open.
    HRESULT OpenCodec(std::unique_ptr<AVCodecContext, CodecContextFree>* opened) const;
    // Sends packet (null: the end) and hands on every picture that comes out.
    HRESULT Send(const AVPacket* packet, const Sink& sink);
    // Whether a decoded picture may go out; moves the wait for a key picture on.
    bool Admit(const AVFrame& frame);

    // Outlives the codec, which decodes into its buffers.
    std::shared_ptr<DecodedPicturePool> m_pictures;
    // What the codec is opened with.
    const AVCodec* m_decoder = nullptr;
    DWORD m_tag = 0;
    LONG m_width = 0;
    LONG m_height = 0;
    int64_t m_maxPixels = 0;
    std::vector<uint8_t> m_extradata;
    std::unique_ptr<AVCodecContext, CodecContextFree> m_codec;
    FramePtr m_decoded;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    bool m_awaitingKey = true;
    bool m_startOver = false;
    PictureTallies m_tallies;
};
