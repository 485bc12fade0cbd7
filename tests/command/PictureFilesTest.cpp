// tarnwick-capture's PNG and JPEG files and its scaling, run as a process on ASF files made at
// test time: each file decoded by the ffmpeg command (an independent decoder) and compared with
// the bitmap of the same frame or with an independent decode of the clip; the kind of file by the
// name's ending or --format; and failed frame files reported as for bitmaps.

#include "tests/command/CommandRun.h"

#include "tests/support/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/PictureFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>

namespace {

std::string Numbered(const char* pattern, int number)
{
    char name[64];
    std::snprintf(name, sizeof name, pattern, number);
    return name;
}

// The one picture in the image file at path, as the ffmpeg command decodes it, in the layout of a
// frame file's pixels.
std::vector<BYTE> DecodeImageFile(const std::string& path, int width, int height)
{
    std::vector<std::vector<BYTE>> frames;
    std::string error;
    EXPECT_TRUE(DecodeWithFfmpeg(path, width, height, &frames, &error)) << error;
    EXPECT_EQ(frames.size(), 1u) << path;
    return frames.empty() ? std::vector<BYTE>() : frames.front();
}

enum class Kind { Bmp, Png, Jpeg, Other };

Kind KindOf(const std::string& bytes)
{
    if (bytes.rfind("BM", 0) == 0)
        return Kind::Bmp;
    if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        return Kind::Png;
    if (bytes.rfind("\xFF\xD8\xFF", 0) == 0)
        return Kind::Jpeg;
    return Kind::Other;
}

// What a JPEG file's frame header says: whether it is baseline (SOF0), and the luma component's
// sampling factors (2 x 2 for 4:2:0, 1 x 1 for 4:4:4 when the chroma components are 1 x 1).
struct JpegFrame {
    bool baseline = false;
    int components = 0;
    int lumaSampling = 0; // 0xHV
    int chromaSampling = 0; // of the second component
};

JpegFrame ReadJpegFrame(const std::string& bytes)
{
    JpegFrame frame;
    for (size_t at = 2; at + 4 <= bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            break;
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        const size_t length = static_cast<unsigned char>(bytes[at + 2]) * 256u +
                              static_cast<unsigned char>(bytes[at + 3]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            frame.baseline = marker == 0xC0;
            if (at + 14 <= bytes.size()) {
                frame.components = static_cast<unsigned char>(bytes[at + 9]);
                frame.lumaSampling = static_cast<unsigned char>(bytes[at + 11]);
                frame.chromaSampling = static_cast<unsigned char>(bytes[at + 14]);
            }
            break;
        }
        at += 2 + length;
    }
    return frame;
}

class PictureFiles : public testing::Test {
protected:
    void MakeClip(const ClipShape& shape)
    {
        m_shape = shape;
        std::string error;
        ASSERT_TRUE(MakeAsfFile(m_dir.File("clip.asf"), shape, &error)) << error;
    }

    void MakeReference(int width, int height)
    {
        std::string error;
        ASSERT_TRUE(DecodeWithFfmpeg(m_dir.File("clip.asf"), width, height, &m_reference, &error))
            << error;
        ASSERT_EQ(m_reference.size(), static_cast<size_t>(m_shape.frames));
    }

    // Runs the program in the test's folder; it must save.
    void Capture(std::vector<std::string> arguments)
    {
        std::filesystem::create_directories(m_dir.File("out"));
        CommandResult run = RunCommand(arguments, m_dir.Path());
        ASSERT_TRUE(run.exited) << run.err;
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
    }

    TempDir m_dir;
    ClipShape m_shape;
    std::vector<std::vector<BYTE>> m_reference;
};

struct LosslessCase {
    ClipShape clip;
    // The pictures' size, by --size when it is not the clip's.
    int width;
    int height;
};

void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class LosslessPng : public PictureFiles, public testing::WithParamInterface<LosslessCase> {};

TEST_P(LosslessPng, HoldsExactlyTheBitmapsPixelsForEveryFrame)
{
    const LosslessCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeClip(c.clip));
    std::vector<std::string> size;
    if (c.width != c.clip.width || c.height != c.clip.height)
        size = {"--size", std::to_string(c.width) + "x" + std::to_string(c.height)};
    for (const char* pattern : {"out/f%03d.bmp", "out/f%03d.png"}) {
        std::vector<std::string> arguments = size;
        arguments.push_back("clip.asf");
        arguments.push_back(pattern);
        ASSERT_NO_FATAL_FAILURE(Capture(arguments));
    }
    ASSERT_EQ(FolderEntries(m_dir.File("out")).size(), 2u * m_shape.frames);
    for (int i = 1; i <= m_shape.frames; ++i) {
        const std::string png = m_dir.File("out/" + Numbered("f%03d.png", i));
        const std::string bytes = ReadWholeFile(png);
        ASSERT_EQ(KindOf(bytes), Kind::Png) << png;
        // IHDR: 8 bits a sample, colour type 2 (RGB), no interlacing.
        EXPECT_EQ(bytes.substr(24, 2), std::string("\x08\x02", 2)) << png;
        EXPECT_EQ(bytes[28], 0) << png;
        Picture bitmap = ReadPicture(m_dir.File("out/" + Numbered("f%03d.bmp", i)));
        ASSERT_EQ(bitmap.infoHeader.biWidth, c.width);
        ASSERT_EQ(bitmap.infoHeader.biHeight, c.height);
        EXPECT_TRUE(DecodeImageFile(png, c.width, c.height) == bitmap.pixels) << png;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, LosslessPng,
    testing::Values(LosslessCase{ClipShape{"wmv2", 320, 240, 25, 25, false}, 320, 240},
                    // The encoders make even sizes only: an odd size with row padding comes from
                    // the decoder's conversion.
                    LosslessCase{ClipShape{"msmpeg4", 322, 242, 8, 25, false}, 321, 241}),
    [](const testing::TestParamInfo<LosslessCase>& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// The synthetic clips are edges and fine print all over; at 640 x 480 and above the default
// quality keeps them at 40 dB or so, at 320 x 240 (half the detail per pixel) at 38 dB and a
// little below.
TEST_F(PictureFiles, JpegIsBaselineAndCloseToTheClipAtTheDefaultQuality)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 640, 480, 12, 25, false}));
    ASSERT_NO_FATAL_FAILURE(MakeReference(640, 480));
    ASSERT_NO_FATAL_FAILURE(Capture({"clip.asf", "out/f%03d.jpg"}));
    for (int i = 1; i <= m_shape.frames; ++i) {
        const std::string name = m_dir.File("out/" + Numbered("f%03d.jpg", i));
        const std::string bytes = ReadWholeFile(name);
        ASSERT_EQ(KindOf(bytes), Kind::Jpeg) << name;
        JpegFrame frame = ReadJpegFrame(bytes);
        EXPECT_TRUE(frame.baseline) << name;
        EXPECT_EQ(frame.components, 3) << name;
        EXPECT_EQ(frame.lumaSampling, 0x22) << name;
        EXPECT_EQ(frame.chromaSampling, 0x11) << name;
        EXPECT_GE(Psnr(DecodeImageFile(name, 640, 480), m_reference[i - 1], 640, 480), 38.0)
            << name;
    }
}

TEST_F(PictureFiles, JpegKeepsFullColourFromQuality95)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 320, 240, 2, 25, false}));
    ASSERT_NO_FATAL_FAILURE(MakeReference(320, 240));
    for (const char* quality : {"94", "95"}) {
        const std::string name = std::string("out/q") + quality + "-%d.jpeg";
        ASSERT_NO_FATAL_FAILURE(Capture({"--quality", quality, "clip.asf", name}));
        const std::string file = m_dir.File(Numbered(name.c_str(), 2));
        JpegFrame frame = ReadJpegFrame(ReadWholeFile(file));
        EXPECT_TRUE(frame.baseline) << file;
        EXPECT_EQ(frame.lumaSampling, std::string(quality) == "95" ? 0x11 : 0x22) << file;
        EXPECT_GE(Psnr(DecodeImageFile(file, 320, 240), m_reference[1], 320, 240), 38.0) << file;
    }
}

struct KindCase {
    std::vector<std::string> options;
    std::string saveTo; // in out/, a pattern unless --buffer is among the options
    std::string firstFile; // the file to look at
    Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* os)
{
    for (const std::string& option : c.options)
        *os << option << " ";
    *os << c.saveTo;
}

class FileKind : public PictureFiles, public testing::WithParamInterface<KindCase> {};

TEST_P(FileKind, FollowsTheNamesEndingUnlessFormatChooses)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 3, 25, false}));
    std::vector<std::string> arguments = GetParam().options;
    arguments.push_back("clip.asf");
    arguments.push_back("out/" + GetParam().saveTo);
    ASSERT_NO_FATAL_FAILURE(Capture(arguments));
    const std::string bytes = ReadWholeFile(m_dir.File("out/" + GetParam().firstFile));
    EXPECT_EQ(KindOf(bytes), GetParam().kind);
    if (GetParam().kind == Kind::Bmp) {
        EXPECT_EQ(ReadPicture(m_dir.File("out/" + GetParam().firstFile)).infoHeader.biWidth, 160);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileKind,
    testing::Values(
        KindCase{{}, "F%d.PNG", "F1.PNG", Kind::Png}, KindCase{{}, "f%d.Jpg", "f1.Jpg", Kind::Jpeg},
        KindCase{{}, "f%d.JPEG", "f1.JPEG", Kind::Jpeg},
        KindCase{{}, "f%d.bmp", "f1.bmp", Kind::Bmp},
        KindCase{{}, "f%d.png.tif", "f1.png.tif", Kind::Bmp}, KindCase{{}, "f%d", "f1", Kind::Bmp},
        KindCase{{"--format", "bmp"}, "f%d.png", "f1.png", Kind::Bmp},
        KindCase{{"--format", "png"}, "f%d.jpg", "f1.jpg", Kind::Png},
        KindCase{{"--format=jpeg"}, "f%d", "f1", Kind::Jpeg},
        KindCase{{"--buffer"}, "last.PNG", "last.PNG", Kind::Png},
        KindCase{{"--buffer", "--format", "jpeg"}, "last.bmp", "last.bmp", Kind::Jpeg}));

TEST_F(PictureFiles, SizeKeepsTheAspectAndScalesAsTheFfmpegCommandDoes)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 320, 240, 10, 25, false}));
    ASSERT_NO_FATAL_FAILURE(MakeReference(160, 120));
    ASSERT_NO_FATAL_FAILURE(Capture({"--size", "160x-1", "clip.asf", "out/f%03d.bmp"}));
    ASSERT_NO_FATAL_FAILURE(Capture({"--size=160x-1", "clip.asf", "out/f%03d.png"}));
    for (int i = 1; i <= m_shape.frames; ++i) {
        Picture picture = ReadPicture(m_dir.File("out/" + Numbered("f%03d.bmp", i)));
        ASSERT_EQ(picture.infoHeader.biWidth, 160);
        ASSERT_EQ(picture.infoHeader.biHeight, 120);
        ASSERT_EQ(picture.pixels.size(), PictureBytes(160, 120));
        EXPECT_GE(Psnr(picture.pixels, m_reference[i - 1], 160, 120), 30.0) << i;
        EXPECT_TRUE(DecodeImageFile(m_dir.File("out/" + Numbered("f%03d.png", i)), 160, 120) ==
                    picture.pixels)
            << i;
    }

    // Both sides given, the aspect is the user's; an odd width still fills every row.
    ASSERT_NO_FATAL_FAILURE(Capture({"--size", "101x33", "--buffer", "clip.asf", "out/s.bmp"}));
    Picture small = ReadPicture(m_dir.File("out/s.bmp"));
    EXPECT_EQ(small.infoHeader.biWidth, 101);
    EXPECT_EQ(small.infoHeader.biHeight, 33);
    std::vector<std::vector<BYTE>> reference;
    std::string error;
    ASSERT_TRUE(DecodeWithFfmpeg(m_dir.File("clip.asf"), 101, 33, &reference, &error)) << error;
    EXPECT_GE(Psnr(small.pixels, reference.back(), 101, 33), 30.0);
}

// Frames that fail give the same lines on standard output and the same outcome with the same
// reasons as bitmaps, in frame order, whichever worker finished first.
TEST_F(PictureFiles, FailedFramesAreReportedAsForBitmaps)
{
    ASSERT_NO_FATAL_FAILURE(MakeClip(ClipShape{"wmv2", 160, 120, 12, 25, false}));
    auto run = [&](const std::string& ending) {
        const std::string folder = "out" + ending;
        std::filesystem::create_directories(m_dir.File(folder));
        // A folder where frames 3 and 8 would go: those two cannot be created.
        for (int frame : {3, 8})
            std::filesystem::create_directory(
                m_dir.File(folder + "/" + Numbered("f%02d.", frame) + ending));
        CommandResult result =
            RunCommand({"clip.asf", folder + "/f%02d." + ending, "--quiet"}, m_dir.Path());
        EXPECT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.status, 1) << result.err;
        return result;
    };
    CommandResult bitmaps = run("bmp");
    for (const std::string ending : {"png", "jpg"}) {
        CommandResult pictures = run(ending);
        EXPECT_EQ(pictures.out, "INVALID_HANDLE_VALUE\r\nINVALID_HANDLE_VALUE\r\n");
        EXPECT_EQ(pictures.out, bitmaps.out);
        std::string expected = bitmaps.err;
        for (size_t at; (at = expected.find("bmp")) != std::string::npos;)
            expected.replace(at, 3, ending);
        EXPECT_EQ(pictures.err, expected);
        EXPECT_NE(pictures.err.find("10 frame files were written, from out" + ending + "/f01." +
                                    ending + " to out" + ending + "/f12." + ending),
                  std::string::npos)
            << pictures.err;
        EXPECT_NE(
            pictures.err.find("2 of 12 frame files could not be written, the first being out" +
                              ending + "/f03." + ending),
            std::string::npos)
            << pictures.err;
    }
}

} // namespace
