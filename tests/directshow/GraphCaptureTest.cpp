// The capture path end to end: ASF files made by ffmpeg, captured through a graph built as the
// capture procedure builds it, every delivered frame compared with ffmpeg's own decode.
#include "platform/com/ComObject.h"
#include "platform/directshow/base/ComPtr.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each case makes a clip, decodes it once with ffmpeg for reference, then plays it through a
// capture graph whose grabber hands frames to a collector. While the graph still exists, the
// grabber's connected format and its current buffer are checked. Once the graph is gone, the
// object count is checked, then the collected frames are compared with the reference by index. The
// cases at the end vary codec, size, length and audio.
constexpr LONG kWaitMs = 60000;

struct CaptureCase {
    const char* name;
    ClipShape shape;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of its raw bytes.
std::ostream& operator<<(std::ostream& out, const CaptureCase& c) { return out << c.name; }

class GraphCapture : public testing::TestWithParam<CaptureCase> {};

// Bytes in one RGB24 row, rounded up to a multiple of 4 as DIB rows require: 322 pixels take 966
// bytes and give 968, while 320 take 960 and stay at 960.
LONG Stride(int width) { return (width * 3 + 3) & ~3; }

TEST_P(GraphCapture, DeliversEveryFrameAsBottomUpRgb24)
{
    const ClipShape& shape = GetParam().shape;
    TempDir folder;
    const std::string file = folder.File("clip.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(file, shape, &error)) << error;
    std::vector<std::vector<BYTE>> expected;
    ASSERT_TRUE(DecodeWithFfmpeg(file, shape.width, shape.height, &expected, &error)) << error;
    ASSERT_EQ(expected.size(), static_cast<size_t>(shape.frames));

    // The baseline must be read before the graph exists, because it is compared again once the
    // inner scope has released the graph.
    const long alive = PlatformObjectsAlive();
    // Declared outside the graph's scope, so it outlives the graph that calls it and its frames
    // can be compared afterwards.
    FrameCollector frames;
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(file), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetOneShot(FALSE);
        capture.grabber->SetBufferSamples(TRUE);
        capture.grabber->SetCallback(&frames, 1);
        EXPECT_EQ(capture.RunToEnd(kWaitMs), EC_COMPLETE);
        capture.grabber->SetCallback(nullptr, 1);

        // Buffer mode's view: the last frame, described by the connected format.
        AM_MEDIA_TYPE type{};
        ASSERT_EQ(capture.grabber->GetConnectedMediaType(&type), S_OK);
        EXPECT_TRUE(type.majortype == MEDIATYPE_Video);
        EXPECT_TRUE(type.subtype == MEDIASUBTYPE_RGB24);
        ASSERT_TRUE(type.formattype == FORMAT_VideoInfo);
        // 88 is a VIDEOINFOHEADER: 48 bytes of rectangles, rates and frame time, then the 40-byte
        // BITMAPINFOHEADER copied out below.
        ASSERT_EQ(type.cbFormat, 88u);
        BITMAPINFOHEADER header;
        // Copied because FreeMediaType releases the format block that pbFormat points to, while
        // the header is still read further down.
        std::memcpy(&header, type.pbFormat + 48, sizeof header);
        FreeMediaType(type);
        EXPECT_EQ(header.biSize, 40u);
        EXPECT_EQ(header.biWidth, shape.width);
        // A positive height is what marks the rows as bottom-up.
        EXPECT_EQ(header.biHeight, shape.height);
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(header.biCompression, BI_RGB);
        EXPECT_EQ(header.biSizeImage, static_cast<DWORD>(Stride(shape.width) * shape.height));

        LONG size = 0;
        // A null buffer asks only for the size; the second call fills a vector of that size.
        ASSERT_EQ(capture.grabber->GetCurrentBuffer(&size, nullptr), S_OK);
        ASSERT_EQ(size, static_cast<LONG>(header.biSizeImage));
        std::vector<BYTE> current(static_cast<size_t>(size));
        ASSERT_EQ(capture.grabber->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(current.data())),
                  S_OK);
        ASSERT_FALSE(frames.frames.empty());
        EXPECT_EQ(current, frames.frames.back());
    }
    EXPECT_EQ(PlatformObjectsAlive(), alive);

    // Fatal on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(frames.frames.size(), expected.size());
    const size_t rowBytes = static_cast<size_t>(shape.width) * 3;
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::vector<BYTE>& frame = frames.frames[i];
        ASSERT_EQ(frame.size(), static_cast<size_t>(Stride(shape.width) * shape.height))
            << "frame " << i;
        // Compared by likeness, not byte for byte, so small pixel differences pass.
        EXPECT_GE(Psnr(frame, expected[i], shape.width, shape.height), 40.0) << "frame " << i;
        // Only the 322-pixel cases have padding to check, bytes 966 and 967 of each row; for the
        // other widths the inner loop does not run.
        for (int row = 0; row < shape.height; ++row) {
            for (size_t pad = rowBytes; pad < static_cast<size_t>(Stride(shape.width)); ++pad)
                ASSERT_EQ(frame[static_cast<size_t>(Stride(shape.width)) * row + pad], 0)
                    << "padding, frame " << i;
        }
    }
    for (size_t i = 1; i < frames.times.size(); ++i)
        EXPECT_GT(frames.times[i], frames.times[i - 1]) << "sample times rise, frame " << i;
}

ClipShape Shape(const char* codec, int width, int height, int frames, bool audio)
{
    ClipShape shape;
    shape.videoCodec = codec;
    shape.width = width;
    shape.height = height;
    shape.frames = frames;
    shape.audio = audio;
    return shape;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, GraphCapture,
    testing::Values(
        CaptureCase{"Wmv7_320x240", Shape("wmv1", 320, 240, 12, false)},
        CaptureCase{"Wmv8_640x480_Audio", Shape("wmv2", 640, 480, 10, true)},
        CaptureCase{"MsMpeg4v3_176x144_OneFrame", Shape("msmpeg4", 176, 144, 1, false)},
        // The encoders make even sizes only; 322 pixels still need 2 bytes of padding.
        CaptureCase{"Wmv8_322x242_Audio_RowPadding", Shape("wmv2", 322, 242, 8, true)},
        CaptureCase{"MsMpeg4v2_322x242_RowPadding", Shape("msmpeg4v2", 322, 242, 5, false)},
        CaptureCase{"Mpeg4_320x240_Audio", Shape("mpeg4", 320, 240, 20, true)},
        CaptureCase{"Wmv7_176x144_Audio_OneFrame", Shape("wmv1", 176, 144, 1, true)},
        CaptureCase{"MsMpeg4v3_320x240_Audio_Long", Shape("msmpeg4", 320, 240, 300, true)},
        CaptureCase{"Wmv8_176x144_Long", Shape("wmv2", 176, 144, 250, false)}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

} // namespace
