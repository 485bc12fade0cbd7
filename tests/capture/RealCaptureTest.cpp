// Whole captures on the real media graph, from ASF files made at test time, checked against an
// independent decode of the same files.

#include "tests/capture/CaptureTestSupport.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/PictureFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

// Declared in the global namespace, where ClipShape lives, because googletest finds PrintTo by
// argument-dependent lookup. A failing case then reads "wmv2 176x144, 12 frames" instead of raw
// bytes.
void PrintTo(const ClipShape& shape, std::ostream* os)
{
    *os << shape.videoCodec << " " << shape.width << "x" << shape.height << ", " << shape.frames
        << " frames";
}

namespace {

// Tests compare the whole list of boxes with this, so an extra box before or after the success
// message also fails them.
const std::vector<std::string> kSaved{"Image saved successfully"};

// Holds the stream, its shape and the decoded reference frames. MakeStream has to run before
// ExpectPicture, which reads both shape and reference.
class RealCapture : public testing::Test {
protected:
    // Makes the stream and its reference frames.
    void MakeStream(const ClipShape& shape)
    {
        this->shape = shape;
        stream = dir.File("stream.asf");
        std::string error;
        // A failed ASSERT returns from this helper alone, so callers wrap MakeStream in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(MakeAsfFile(stream, shape, &error)) << error;
        ASSERT_TRUE(DecodeWithFfmpeg(stream, shape.width, shape.height, &reference, &error))
            << error;
        // With the counts equal, any index from 0 to shape.frames - 1 can be used on reference
        // without a further check.
        ASSERT_EQ(reference.size(), static_cast<size_t>(shape.frames));
    }

    void ExpectPicture(const Picture& picture, size_t frame) const
    {
        // The size must match before the comparison, which is given width and height and not the
        // length of the buffer. The pixels are compared by signal-to-noise ratio and not byte for
        // byte, since two decoders may round differently.
        ASSERT_EQ(picture.pixels.size(), PictureBytes(shape.width, shape.height));
        EXPECT_GE(Psnr(picture.pixels, reference[frame], shape.width, shape.height), 40.0)
            << "frame " << frame;
    }

    TempDir dir;
    ClipShape shape;
    std::string stream;
    std::vector<std::vector<BYTE>> reference;
};

class RealCallbackCapture : public RealCapture, public testing::WithParamInterface<ClipShape> {};

TEST_P(RealCallbackCapture, WritesEveryFrameWithTheStreamsOwnSize)
{
    ASSERT_NO_FATAL_FAILURE(MakeStream(GetParam()));
    // The frames get a folder of their own, so that stream.asf in the parent folder does not
    // disturb the file count below.
    std::filesystem::create_directory(dir.File("frames"));
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, stream, dir.File("frames/frame%03d.bmp").c_str(), true);
    ASSERT_EQ(run.boxes, kSaved);

    std::vector<std::string> files = FolderEntries(dir.File("frames"));
    // Checked before the loop so that files[i] stays in range.
    ASSERT_EQ(files.size(), static_cast<size_t>(shape.frames));
    for (int i = 0; i < shape.frames; ++i) {
        char name[32];
        // File numbers start at 1 and reference frames at 0, so frame001.bmp is compared with
        // reference[0]. Three padded digits keep the order of names equal to the order of frames.
        std::snprintf(name, sizeof(name), "frame%03d.bmp", i + 1);
        ASSERT_EQ(files[i], name);
        Picture picture = ReadPicture(dir.File("frames/") + name);
        EXPECT_EQ(picture.infoHeader.biWidth, shape.width);
        EXPECT_EQ(picture.infoHeader.biHeight, shape.height);
        EXPECT_EQ(picture.infoHeader.biBitCount, 24);
        ExpectPicture(picture, static_cast<size_t>(i));
    }
}

// The two shapes cover both row layouts: 176 pixels take 528 bytes, already a multiple of four,
// while 322 pixels take 966 bytes and are padded to 968.
INSTANTIATE_TEST_SUITE_P(
    Streams, RealCallbackCapture,
    testing::Values(ClipShape{"wmv2", 176, 144, 12, 25, true},
                    // Encoders make even sizes only; 322 pixels still need 2 bytes of row padding.
                    ClipShape{"msmpeg4", 322, 242, 5, 25, false}),
    [](const testing::TestParamInfo<ClipShape>& info) {
        // Test names may hold only letters, digits and underscores and must be unique within the
        // suite; the first shape gives wmv2_176x144.
        return info.param.videoCodec + "_" + std::to_string(info.param.width) + "x" +
               std::to_string(info.param.height);
    });

TEST_F(RealCapture, BufferModeWritesTheLastFrameWithTheConnectionsHeader)
{
    ASSERT_NO_FATAL_FAILURE(MakeStream(ClipShape{"wmv1", 320, 240, 9, 25, true}));
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, stream, dir.File("last.bmp").c_str(), false);
    ASSERT_EQ(run.boxes, kSaved);

    EXPECT_FALSE(FileExists(dir.File("Test.bmp")));
    Picture picture = ReadPicture(dir.File("last.bmp"));
    EXPECT_EQ(picture.infoHeader.biSize, 40u);
    EXPECT_EQ(picture.infoHeader.biWidth, 320);
    EXPECT_EQ(picture.infoHeader.biHeight, 240);
    EXPECT_EQ(picture.infoHeader.biPlanes, 1);
    EXPECT_EQ(picture.infoHeader.biBitCount, 24);
    // A row of 320 pixels takes 960 bytes and needs no padding, so the expected size is 960 * 240
    // = 230400.
    EXPECT_EQ(picture.infoHeader.biSizeImage, PictureBytes(320, 240));
    // Nine frames were made, so the picture has to match reference[8].
    ExpectPicture(picture, reference.size() - 1);
}

TEST_F(RealCapture, DefaultSaveToInCallbackModeEndsHoldingTheLastFrame)
{
    ASSERT_NO_FATAL_FAILURE(MakeStream(ClipShape{"wmv2", 320, 240, 6, 25, false}));
    // The default name is relative, so the run has to take place inside the temporary folder for
    // its file to land there.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, stream, nullptr, true);
    // Restored before the assertion below, which would otherwise return early and leave later
    // tests in this folder.
    std::filesystem::current_path(previous);
    ASSERT_EQ(run.boxes, kSaved);

    EXPECT_FALSE(FileExists(dir.File("bitmap1.bmp")));
    // The name has no place for a number, so successive frames go to the same file; after six of
    // them reference[5] has to remain.
    ExpectPicture(ReadPicture(dir.File("Test.bmp")), reference.size() - 1);
}

// The ending of the name chooses PNG or JPEG in the capture command only; the dialog writes its
// bitmaps whatever the name.
TEST_F(RealCapture, PngAndJpegNamesInTheDialogStillGetBitmaps)
{
    ASSERT_NO_FATAL_FAILURE(MakeStream(ClipShape{"wmv2", 176, 144, 3, 25, false}));
    std::filesystem::create_directory(dir.File("frames"));
    CTarnwickDlg callbackDlg;
    // The number is not padded here, so the three frames are looked up below as f1.png, f2.png and
    // f3.png.
    ASSERT_EQ(
        RunCaptureCommand(callbackDlg, stream, dir.File("frames/f%d.png").c_str(), true).boxes,
        kSaved);
    CTarnwickDlg bufferDlg;
    ASSERT_EQ(RunCaptureCommand(bufferDlg, stream, dir.File("last.JPG").c_str(), false).boxes,
              kSaved);
    for (int i = 0; i < 3; ++i) {
        const std::string name = dir.File("frames/f" + std::to_string(i + 1) + ".png");
        Picture picture = ReadPicture(name);
        // 0x4D42 is "BM" read as a little-endian word, the mark that opens a bitmap file. A PNG or
        // JPEG file starts with other bytes.
        EXPECT_EQ(picture.fileHeader.bfType, 0x4D42) << name;
        EXPECT_EQ(picture.infoHeader.biWidth, 176) << name;
        ExpectPicture(picture, static_cast<size_t>(i));
    }
    Picture last = ReadPicture(dir.File("last.JPG"));
    EXPECT_EQ(last.fileHeader.bfType, 0x4D42);
    ExpectPicture(last, reference.size() - 1);
}

TEST_F(RealCapture, AStreamWithoutVideoCannotBeRendered)
{
    std::string error;
    ASSERT_TRUE(MakeSoundOnlyAsfFile(dir.File("sound.asf"), &error)) << error;
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, dir.File("sound.asf"), dir.File("x.bmp").c_str(), true);
    // The order matters: the failing step names itself first, and the command then reports the
    // overall failure. The match is exact, line break included.
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Could not render grabber output pin\r\n",
                                                   "Image capture failed"}));
}

TEST_F(RealCapture, AnAddressThatCannotBeOpenedFails)
{
    CTarnwickDlg dlg;
    // missing.asf is never created in the fresh folder. A failed open gives the general message
    // alone, with no box for the step.
    CaptureRun run =
        RunCaptureCommand(dlg, dir.File("missing.asf"), dir.File("x.bmp").c_str(), true);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Image capture failed"}));
    // The empty folder shows that no x.bmp is left behind when the capture fails before its first
    // frame.
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

} // namespace
