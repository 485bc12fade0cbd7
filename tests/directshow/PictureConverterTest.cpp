// The converter's bitmap holds exactly what libswscale makes of the picture top-down, its rows
// turned bottom-up and padded with zeros: at widths that fill the vector code's blocks and widths
// that leave a tail, at odd heights, and for a picture scaled to the connected size. And at every
// width from 1 to 48 and a few large ones, each picture is the ffmpeg command's, converted on
// all cores and on one.
#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/filters/ConverterThreads.h"
#include "platform/directshow/filters/PictureConverter.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A picture whose samples vary along and across the rows, up to the end of each line beyond the
// picture too, so that a row or a pixel out of place shows.
FramePtr Picture(int width, int height, AVPixelFormat format = AV_PIX_FMT_YUV420P)
{
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    const int chromaRows = format == AV_PIX_FMT_YUV444P ? height : (height + 1) / 2;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : chromaRows;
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

// The picture's planes as the rawvideo input of the ffmpeg command takes them: rows of exactly
// the samples.
std::string RawPlanes(const AVFrame& frame)
{
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
    std::string raw;
    for (int plane = 0; plane < 3; ++plane) {
        const int shiftW = plane == 0 ? 0 : layout->log2_chroma_w;
        const int shiftH = plane == 0 ? 0 : layout->log2_chroma_h;
        const int width = -((-frame.width) >> shiftW);
        const int rows = -((-frame.height) >> shiftH);
        for (int row = 0; row < rows; ++row)
            raw.append(reinterpret_cast<const char*>(frame.data[plane]) +
                           static_cast<ptrdiff_t>(row) * frame.linesize[plane],
                       static_cast<size_t>(width));
    }
    return raw;
}

// Straight into the buffer from the last row up (4:2:0 at the connected size), and made aside
// (another layout of the samples, or scaled to the connected size).
enum class Path { Upward, AsideByFormat, AsideScaled };

// Two pictures of one size and format to be converted to width x height, and the ffmpeg
// command's BGR pictures of them, laid out as the bitmap: last row first, each padded to 4 bytes
// with zeros.
struct WidthCase {
    int width = 0;
    int height = 0;
    Path path = Path::Upward;
    std::vector<FramePtr> frames;
    std::vector<std::vector<BYTE>> expected;
};

WidthCase MakeWidthCase(int width, int height, Path path)
{
    WidthCase made;
    made.width = width;
    made.height = height;
    made.path = path;
    const AVPixelFormat format =
        path == Path::AsideByFormat ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    const int frameWidth = path == Path::AsideScaled ? width + 5 : width;
    const int frameHeight = path == Path::AsideScaled ? height * 2 : height;
    made.frames.push_back(Picture(frameWidth, frameHeight, format));
    made.frames.push_back(Picture(frameWidth, frameHeight, format));
    for (int plane = 0; plane < 3; ++plane) {
        for (int row = 0; row < frameHeight / 2; ++row)
            made.frames[1]
                ->data[plane][static_cast<ptrdiff_t>(row) * made.frames[1]->linesize[plane]] ^=
                0x55;
    }
    return made;
}

// Fills in every case's expected pictures, each from a run of the ffmpeg command of its own (one
// run for them all, with an input for each, takes many times as long), a few side by side.
void DecodeWithTheFfmpegCommand(std::vector<WidthCase>* cases)
{
    TempDir dir;
    std::vector<std::vector<std::string>> commands;
    for (size_t i = 0; i < cases->size(); ++i) {
        const WidthCase& c = (*cases)[i];
        std::string raw;
        for (const FramePtr& frame : c.frames)
            raw += RawPlanes(*frame);
        const std::string input = dir.File("in" + std::to_string(i) + ".yuv");
        WriteWholeFile(input, raw);
        const AVFrame& first = *c.frames.front();
        commands.push_back({"-f", "rawvideo", "-pix_fmt",
                            av_get_pix_fmt_name(static_cast<AVPixelFormat>(first.format)), "-s",
                            std::to_string(first.width) + "x" + std::to_string(first.height), "-i",
                            input, "-vf",
                            "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
                                ":flags=bicubic,format=bgr24",
                            "-f", "rawvideo", dir.File("out" + std::to_string(i) + ".bgr")});
    }
    std::vector<std::string> errors(commands.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    for (unsigned runner = 0; runner < std::max(2u, std::thread::hardware_concurrency()); ++runner)
        runners.emplace_back([&] {
            for (size_t i = next++; i < commands.size(); i = next++) {
                if (!RunFfmpeg(commands[i], &errors[i]) && errors[i].empty())
                    errors[i] = "ffmpeg failed";
            }
        });
    for (std::thread& runner : runners)
        runner.join();

    for (size_t i = 0; i < cases->size(); ++i) {
        ASSERT_EQ(errors[i], "") << "case " << i;
        WidthCase& c = (*cases)[i];
        const std::string bytes = ReadWholeFile(dir.File("out" + std::to_string(i) + ".bgr"));
        const size_t rowBytes = static_cast<size_t>(c.width) * 3;
        const size_t stride = static_cast<size_t>(PictureConverter::RowStride(c.width));
        const size_t pictureBytes = rowBytes * static_cast<size_t>(c.height);
        ASSERT_EQ(bytes.size(), pictureBytes * c.frames.size()) << "case " << i;
        for (size_t picture = 0; picture < c.frames.size(); ++picture) {
            std::vector<BYTE> bitmap(stride * static_cast<size_t>(c.height), 0);
            for (int row = 0; row < c.height; ++row)
                std::memcpy(bitmap.data() + stride * static_cast<size_t>(c.height - 1 - row),
                            bytes.data() + pictureBytes * picture +
                                rowBytes * static_cast<size_t>(row),
                            rowBytes);
            c.expected.push_back(std::move(bitmap));
        }
    }
}

// The first differing pixel of two bitmaps of width x height, as "column x, row y" (rows counted
// from the top), or "" when they are equal.
std::string FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b, int width,
                            int height)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    const size_t stride = static_cast<size_t>(PictureConverter::RowStride(width));
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            const size_t row = i / stride;
            return "column " + std::to_string((i % stride) / 3) + ", row " +
                   std::to_string(height - 1 - static_cast<int>(row));
        }
    }
    return "";
}

TEST(PictureConverter, EveryWidthIsTheFfmpegCommandsPictureOnAllCoresAndOne)
{
    std::vector<int> widths;
    for (int width = 1; width <= 48; ++width)
        widths.push_back(width);
    for (int width : {404, 408, 412, 641, 1288})
        widths.push_back(width);
    std::vector<WidthCase> cases;
    for (int width : widths) {
        for (int height : {6, 7}) {
            for (Path path : {Path::Upward, Path::AsideByFormat, Path::AsideScaled})
                cases.push_back(MakeWidthCase(width, height, path));
        }
    }
    DecodeWithTheFfmpegCommand(&cases);
    if (HasFatalFailure())
        return;

    const size_t allCores = std::max(2u, std::thread::hardware_concurrency());
    // The cases of one connected size go through one converter, one after another, each picture
    // twice, so that the paths follow each other and the threads reuse each other's buffers: what
    // one picture left must not show through another.
    struct Conversion {
        const WidthCase* source;
        size_t frame;
    };
    for (size_t first = 0; first < cases.size();) {
        size_t last = first;
        while (last < cases.size() && cases[last].width == cases[first].width &&
               cases[last].height == cases[first].height)
            ++last;
        std::vector<Conversion> conversions;
        for (int round = 0; round < 2; ++round) {
            for (size_t c = first; c < last; ++c) {
                for (size_t frame = 0; frame < cases[c].frames.size(); ++frame)
                    conversions.push_back(Conversion{&cases[c], frame});
            }
        }
        const LONG width = cases[first].width;
        const LONG height = cases[first].height;
        for (size_t threads : {allCores, size_t{1}}) {
            size_t next = 0;
            std::unique_ptr<ConverterThreads> converters;
            ASSERT_EQ(ConverterThreads::Start(
                          threads, width, height, 0,
                          [&](DecodingLane::FramePtr* picture, HRESULT* how) {
                              if (next == conversions.size()) {
                                  *how = S_OK;
                                  return Popped::End;
                              }
                              const Conversion& conversion = conversions[next++];
                              picture->reset(av_frame_clone(
                                  conversion.source->frames[conversion.frame].get()));
                              return Popped::Item;
                          },
                          &converters),
                      S_OK);
            for (const Conversion& conversion : conversions) {
                const AVFrame& frame = *conversion.source->frames[conversion.frame];
                ComPtr<IMediaSample> sample;
                HRESULT how = S_OK;
                ASSERT_EQ(converters->Next(&sample, &how), Popped::Item);
                BYTE* data = nullptr;
                ASSERT_EQ(sample->GetPointer(&data), S_OK);
                const std::vector<BYTE> made(data, data + sample->GetActualDataLength());
                EXPECT_EQ(FirstDifference(made, conversion.source->expected[conversion.frame],
                                          width, height),
                          "")
                    << frame.width << "x" << frame.height << " "
                    << av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format)) << " to "
                    << width << "x" << height << ", picture " << conversion.frame << ", " << threads
                    << " threads";
            }
            ComPtr<IMediaSample> end;
            HRESULT how = E_FAIL;
            ASSERT_EQ(converters->Next(&end, &how), Popped::End);
            EXPECT_EQ(how, S_OK);
        }
        first = last;
    }
}

} // namespace
