// The converter's bitmap holds exactly what libswscale makes of the picture top-down, its rows
// turned bottom-up and padded with zeros: at widths that fill the vector code's blocks and widths
// that leave a tail, at odd heights, and for a picture scaled to the connected size.
#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/filters/PictureConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A 4:2:0 picture whose samples vary along and across the rows, so that a row or a pixel out of
// place shows.
FramePtr Picture(int width, int height)
{
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : (height + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            uint8_t* line =
                frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane];
            for (int x = 0; x < frame->linesize[plane]; ++x)
                line[x] = static_cast<uint8_t>(16 + (x * 7 + row * 13 + plane * 50) % 220);
        }
    }
    return frame;
}

// libswscale's picture, written top-down into rows of exactly the pixels, then laid out as the
// bitmap: last row first, each padded to 4 bytes with zeros.
std::vector<BYTE> Expected(const AVFrame& frame, int width, int height)
{
    SwsContext* scaler =
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), width,
                       height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    EXPECT_NE(scaler, nullptr);
    const int rowBytes = width * 3;
    // Rows of whole blocks of 8 pixels: libswscale's vector code leaves the last pixels of a row
    // unconverted where a block would not fit. It may store a little past the last block.
    const int blockRowBytes = ((width + 7) & ~7) * 3;
    std::vector<uint8_t> topDown(static_cast<size_t>(blockRowBytes) * height + 64);
    uint8_t* rows[4] = {topDown.data(), nullptr, nullptr, nullptr};
    int strides[4] = {blockRowBytes, 0, 0, 0};
    sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, rows, strides);
    sws_freeContext(scaler);

    const int stride = PictureConverter::RowStride(width);
    std::vector<BYTE> bitmap(static_cast<size_t>(stride) * height, 0);
    for (int row = 0; row < height; ++row)
        std::memcpy(bitmap.data() + static_cast<ptrdiff_t>(stride) * (height - 1 - row),
                    topDown.data() + static_cast<ptrdiff_t>(blockRowBytes) * row,
                    static_cast<size_t>(rowBytes));
    return bitmap;
}

TEST(PictureConverter, TheBitmapIsTheScalersPictureBottomUpWithZeroPadding)
{
    struct Case {
        int frameWidth, frameHeight, width, height;
    };
    const Case cases[] = {
        {320, 240, 320, 240}, {640, 480, 640, 480}, {322, 242, 322, 242}, {321, 241, 321, 241},
        {327, 17, 327, 17},   {9, 5, 9, 5},         {7, 3, 7, 3},         {1, 1, 1, 1},
        {320, 240, 161, 121}, {176, 144, 322, 242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameWidth << "x" << c.frameHeight << " to " << c.width
                                        << "x" << c.height);
        const size_t bytes = static_cast<size_t>(PictureConverter::RowStride(c.width)) *
                             static_cast<size_t>(c.height);
        std::shared_ptr<CBufferPool> pool = CBufferPool::Create(static_cast<LONG>(bytes), 1);
        PictureConverter converter(c.width, c.height, 0);
        // The buffer is used twice: what the first picture left must not show through.
        for (int round = 0; round < 2; ++round) {
            FramePtr frame = Picture(c.frameWidth, c.frameHeight);
            if (round == 1) {
                for (int plane = 0; plane < 3; ++plane)
                    frame->data[plane][0] ^= 0x55;
            }
            const std::vector<BYTE> expected = Expected(*frame, c.width, c.height);
            ComPtr<IMediaSample> sample;
            ASSERT_EQ(converter.MakeSample(*frame, *pool, &sample), S_OK);
            BYTE* data = nullptr;
            ASSERT_EQ(sample->GetPointer(&data), S_OK);
            ASSERT_EQ(sample->GetActualDataLength(), static_cast<long>(bytes));
            EXPECT_EQ(std::vector<BYTE>(data, data + bytes), expected) << "round " << round;
        }
    }
}

} // namespace
