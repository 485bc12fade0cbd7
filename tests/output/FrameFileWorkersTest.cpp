// The frame-file workers on their own: files written in the order the pictures were queued, so
// that a name two pictures share ends with the later one and the run's record reads as for one
// writer, whatever order the encoding finished in; the run current when a picture was queued
// gets its outcome and keeps its disk guard, though a worker writes it.

#include "output/FrameFilesSummary.h"
#include "output/BitmapLayout.h"
#include "output/FrameFileWorkers.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/base/RunRecord.h"

#include "tests/output/OutputFolder.h"

#include <filesystem>
#include <memory>

namespace {

using FrameFileWorkersTest = OutputFolderTest;

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 48;
constexpr DWORD kPixelBytes = kWidth * 3 * kHeight;
// A picture that takes a worker many times longer, so that the pictures queued after it are
// encoded first.
constexpr LONG kLargeWidth = 1024;
constexpr LONG kLargeHeight = 768;
constexpr DWORD kLargePixelBytes = kLargeWidth * 3 * kLargeHeight;

std::vector<unsigned char> Encoded(FrameFileFormat format, const std::vector<unsigned char>& pixels)
{
    std::vector<BYTE> file;
    std::string reason;
    EXPECT_TRUE(EncodeFramePicture(format, 90, {pixels.data(), kPixelBytes, kWidth, kHeight}, &file,
                                   &reason))
        << reason;
    return file;
}

TEST_F(FrameFileWorkersTest, ANameQueuedTwiceEndsWithTheLaterPicture)
{
    auto run = std::make_shared<CRunRecord>();
    CFrameFileWorkers workers;
    const std::vector<unsigned char> large = Pixels(kLargePixelBytes);
    {
        CFrameFileRunScope scope(run);
        // Each small JPEG is queued behind a large PNG of the same name that is done after it.
        for (unsigned picture = 0; picture < 8; ++picture) {
            workers.Queue("latest", FrameFileFormat::Png, 90,
                          {large.data(), kLargePixelBytes, kLargeWidth, kLargeHeight});
            const std::vector<unsigned char> pixels = Pixels(kPixelBytes, picture);
            workers.Queue("latest", FrameFileFormat::Jpeg, 90,
                          {pixels.data(), kPixelBytes, kWidth, kHeight});
        }
    }
    workers.Finish();
    EXPECT_EQ(run->FilesWritten(), 16);
    EXPECT_EQ(run->FilesFailed(), 0);
    EXPECT_EQ(Read("latest"), Encoded(FrameFileFormat::Jpeg, Pixels(kPixelBytes, 7)));
    EXPECT_EQ(Files(), std::set<std::string>{"latest"});
    EXPECT_EQ(FrameFilesSummary(run->Files()),
              "16 frames were written to latest, which holds the last.");
}

TEST_F(FrameFileWorkersTest, OutcomesReachTheRunInTheOrderQueued)
{
    std::filesystem::create_directory("out");
    std::filesystem::create_directory("out/3.png");
    auto run = std::make_shared<CRunRecord>();
    CFrameFileWorkers workers;
    const std::vector<unsigned char> pixels = Pixels(kPixelBytes);
    {
        CFrameFileRunScope scope(run);
        // The first picture is done last.
        const std::vector<unsigned char> large = Pixels(kLargePixelBytes);
        workers.Queue("out/1.png", FrameFileFormat::Png, 90,
                      {large.data(), kLargePixelBytes, kLargeWidth, kLargeHeight});
        for (int picture = 2; picture <= 40; ++picture)
            workers.Queue("out/" + std::to_string(picture) + ".png", FrameFileFormat::Png, 90,
                          {pixels.data(), kPixelBytes, kWidth, kHeight});
        // Too short for its size: fails in the encoder, not in the file system.
        workers.Queue("out/short.png", FrameFileFormat::Png, 90,
                      {pixels.data(), kPixelBytes - 1, kWidth, kHeight});
    }
    workers.Finish();
    EXPECT_EQ(run->FilesWritten(), 39);
    EXPECT_EQ(run->FilesFailed(), 2);
    const std::string summary = FrameFilesSummary(run->Files());
    EXPECT_EQ(summary.rfind("39 frame files were written, from out/1.png to out/40.png.\n2 of 41 "
                            "frame files could not be written, the first being out/3.png (",
                            0),
              0u)
        << summary;
    EXPECT_EQ(Read("out/40.png"), Encoded(FrameFileFormat::Png, pixels));
    EXPECT_FALSE(std::filesystem::exists("out/short.png"));

    // Every outcome was recorded once: a second Finish records nothing more.
    workers.Finish();
    EXPECT_EQ(run->FilesWritten(), 39);
    EXPECT_EQ(run->FilesFailed(), 2);
}

// Bitmaps written by the workers are the bytes the callback writes itself, each under its own
// name, however many are in flight at once.
TEST_F(FrameFileWorkersTest, BitmapsAreTheCallbacksBytes)
{
    auto run = std::make_shared<CRunRecord>();
    CFrameFileWorkers workers;
    constexpr unsigned kPictures = 40;
    {
        CFrameFileRunScope scope(run);
        for (unsigned picture = 1; picture <= kPictures; ++picture) {
            const std::vector<unsigned char> pixels = Pixels(kPixelBytes, picture);
            workers.Queue(std::to_string(picture) + ".bmp", FrameFileFormat::Bmp, 90,
                          {pixels.data(), kPixelBytes, kWidth, kHeight});
        }
    }
    workers.Finish();
    EXPECT_EQ(run->FilesWritten(), static_cast<LONG>(kPictures));
    EXPECT_EQ(run->FilesFailed(), 0);
    EXPECT_EQ(FrameFilesSummary(run->Files()),
              "40 frame files were written, from 1.bmp to 40.bmp.");
    for (unsigned picture = 1; picture <= kPictures; ++picture) {
        const std::vector<unsigned char> pixels = Pixels(kPixelBytes, picture);
        ASSERT_EQ(WriteFrameFile("expected", FILE_SHARE_READ, 0, MakeFileHeader(kPixelBytes),
                                 MakeSinkInfoHeader(kWidth, kHeight), pixels.data(), kPixelBytes),
                  FrameFileResult::Written);
        EXPECT_EQ(Read(std::to_string(picture) + ".bmp"), Read("expected")) << picture;
    }
}

// The disk guard's stop is the run's: a worker writing for a run that has stopped its frame files
// tries no file, and says why.
TEST_F(FrameFileWorkersTest, ARunWhoseFilesStoppedGetsNoFileFromTheWorkers)
{
    auto stopped = std::make_shared<CRunRecord>();
    stopped->StopFiles("the disk is nearly full: 12 MB left on /data");
    auto other = std::make_shared<CRunRecord>();
    CFrameFileWorkers workers;
    const std::vector<unsigned char> pixels = Pixels(kPixelBytes);
    {
        CFrameFileRunScope scope(stopped);
        workers.Queue("stopped.jpg", FrameFileFormat::Jpeg, 90,
                      {pixels.data(), kPixelBytes, kWidth, kHeight});
    }
    {
        CFrameFileRunScope scope(other);
        workers.Queue("other.jpg", FrameFileFormat::Jpeg, 90,
                      {pixels.data(), kPixelBytes, kWidth, kHeight});
    }
    workers.Finish();
    EXPECT_EQ(other->FilesWritten() + stopped->FilesWritten(), 1);
    EXPECT_EQ(other->FilesFailed() + stopped->FilesFailed(), 1);
    EXPECT_EQ(Files(), std::set<std::string>{"other.jpg"});
    EXPECT_EQ(FrameFilesSummary(stopped->Files()),
              "1 of 1 frame file could not be written, the first being "
              "stopped.jpg (the disk is nearly full: 12 MB left on /data).");
    EXPECT_EQ(FrameFilesSummary(other->Files()), "1 frame file was written: other.jpg.");
}

} // namespace
