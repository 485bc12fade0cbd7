// PictureConverter: decoded pictures into samples of the video decoder's output: 24-bit RGB laid
// out as a bottom-up device-independent bitmap (B G R bytes, rows padded to 4 bytes), converted
// with libswscale into a pooled buffer (most 4:2:0 pictures of that size straight into it), at the
// size the output was connected with (a picture whose size changes mid-stream is scaled to it),
// with the picture's times. One thread at a time.
#pragma once

#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/base/ComPtr.h"
#include "platform/directshow/MediaSample.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <vector>

class PictureConverter {
public:
    // Bytes of one row of a 24-bit picture width pixels wide, padded to 4.
    static LONG RowStride(LONG width) { return (width * 3 + 3) & ~3; }
    // *pool: count buffers, each for one picture of width x height. E_INVALIDARG for a size that
    // has no such buffer, E_OUTOFMEMORY when there is no memory for the pool.
    static HRESULT MakePool(LONG width, LONG height, size_t count,
                            std::shared_ptr<CBufferPool>* pool);

    // Pictures of width x height, each lasting frameDuration (0: unknown).
    PictureConverter(LONG width, LONG height, REFERENCE_TIME frameDuration);

    // A sample in a buffer of pool (waiting for one while all are out) holding frame. Fails with
    // E_OUTOFMEMORY when the pool gives none (no memory, or cancelled) or no memory is left to
    // convert the frame in, VFW_E_TYPE_NOT_ACCEPTED when the frame cannot be converted.
    HRESULT MakeSample(const AVFrame& frame, CBufferPool& pool, ComPtr<IMediaSample>* sample);
    // The same in memory already taken from such a pool.
    HRESULT MakeSample(const AVFrame& frame, std::unique_ptr<CBufferSample::Memory> memory,
                       ComPtr<IMediaSample>* sample);

private:
    struct ScalerFree {
        void operator()(SwsContext* scaler) const;
    };

    // Into buffer (the pool's size and slack), bottom-up, at the connected size.
    HRESULT Convert(const AVFrame& frame, BYTE* buffer);
    // A 4:2:0 picture of the connected size, of an even height and at least one step of the
    // vector code wide, straight into the buffer from its last row up.
    HRESULT ConvertUpward(const AVFrame& frame, const AVPixFmtDescriptor& layout, BYTE* buffer);
    // Any other picture: converted top-down aside, then its rows copied into place.
    HRESULT ConvertAside(const AVFrame& frame, BYTE* buffer);

    LONG m_width;
    LONG m_height;
    REFERENCE_TIME m_frameDuration;
    std::unique_ptr<SwsContext, ScalerFree> m_scaler;
    std::unique_ptr<SwsContext, ScalerFree> m_tailScaler;
    std::vector<BYTE> m_aside;
};
