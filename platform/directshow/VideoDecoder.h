// CVideoDecoder: the filter that the graph puts between a compressed video output and an input
// that wants pictures. It decodes the video codecs that Windows Media files carry with libavcodec
// and converts each picture with libswscale, straight into the output sample, to 24-bit RGB laid
// out as a bottom-up device-independent bitmap: B G R bytes, rows padded to 4 bytes. Pictures
// whose size changes mid-stream are scaled to the size the output was connected with. A packet
// that does not decode is skipped; the end of the stream drains the pictures still held.
// Only whole pictures go out: nothing until a key picture has been decoded, in each run and again
// after a sample marked as a discontinuity (the data before it is lost to the codec); a picture
// that the codec reports as damaged (concealed errors, a missing reference) is dropped, and when
// later pictures may be built on it, so is everything up to the next key picture.
#pragma once

#include "platform/directshow/BufferPool.h"
#include "platform/directshow/FilterBase.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <memory>

class CVideoDecoder final : public CFilterBase {
public:
    static ComPtr<CVideoDecoder> Create();

    IPin* InputPin() const { return m_input; }
    IPin* OutputPin() const { return m_output; }

    // Bytes of one row of a 24-bit picture width pixels wide, padded to 4.
    static LONG RowStride(LONG width) { return (width * 3 + 3) & ~3; }

    // Video with a VIDEOINFOHEADER, a FourCC subtype naming a codec of this decoder and a sane
    // size; codec private data, if any, follows the header in the format block.
    HRESULT CheckInputType(CInputPin* pin, const AM_MEDIA_TYPE& type) override;
    // MEDIASUBTYPE_RGB24 with an 88-byte VIDEOINFOHEADER of the input's size.
    HRESULT GetOutputType(COutputPin* pin, OwnedMediaType* type) override;
    HRESULT OnConnected(CBasePin* pin) override;
    void OnDisconnected(CBasePin* pin) override;
    HRESULT Receive(CInputPin* pin, IMediaSample* sample) override;
    HRESULT EndOfStream(CInputPin* pin) override;

private:
    struct CodecContextFree {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };
    struct ScalerFree {
        void operator()(SwsContext* scaler) const;
    };

    CVideoDecoder();
    HRESULT OnStateChange(FILTER_STATE from, FILTER_STATE to) override;
    HRESULT OpenCodec(const AM_MEDIA_TYPE& type);
    // Sends packet (null: the end) and delivers every picture that comes out.
    HRESULT Decode(const AVPacket* packet);
    HRESULT DeliverPictures();
    HRESULT DeliverPicture(const AVFrame& frame);
    // Whether a decoded picture may go out; moves the wait for a key picture on.
    bool Admit(const AVFrame& frame);
    // Into buffer (the pool's size and slack), bottom-up, at the connected size.
    HRESULT Convert(const AVFrame& frame, BYTE* buffer);
    // The one place where libavcodec's error codes become HRESULTs.
    static HRESULT ToHResult(int error);

    CInputPin* m_input;
    COutputPin* m_output;
    std::unique_ptr<AVCodecContext, CodecContextFree> m_codec;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::unique_ptr<SwsContext, ScalerFree> m_scaler;
    std::unique_ptr<SwsContext, ScalerFree> m_tailScaler;
    std::shared_ptr<CBufferPool> m_pool;
    LONG m_width = 0;
    LONG m_height = 0;
    REFERENCE_TIME m_frameDuration = 0;
    // Streaming thread, and the user-interface thread while stopped.
    bool m_awaitingKey = true;
};
