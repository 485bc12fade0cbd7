// Captures onto a small file system of their own (a tmpfs, which needs root to mount): a stream
// larger than the disk ends with FALSE and leaves the guarded free space, a disk with no room for
// another file and a missing folder give their reasons, and the files already there stay whole.
// The guard stops growth, not pictures: a file that replaces one as large passes whatever is
// free, and a capture's first new file passes where it fits.

#include "output/FrameFile.h"
#include "output/FrameFilesSummary.h"
#include "output/FrameFileWorkers.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/capture/ScriptedGraph.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/statvfs.h>

namespace {

const std::string kEarlier = "the earlier picture";
constexpr LONG kFrameBytes = 320 * 240 * 3;
// 54 header bytes plus 320 * 240 * 3 = 230400 frame bytes: 230454 for each file.
constexpr size_t kFileBytes = 54 + kFrameBytes;

class DiskSpace : public testing::Test {
protected:
    void SetUp() override
    {
        RegisterScriptedGraph();
        Script().frameBytes = kFrameBytes;
        Script().currentBuffer.assign(kFrameBytes, 0x5A);
    }

    // Sets the dialog's members directly and calls the procedure, without the window or the
    // command's message boxes. The name goes to both places because buffer mode reads m_strSaveTo
    // and callback mode the sink's pattern.
    BOOL Capture(const std::string& saveTo, bool useCallback, int frames)
    {
        Script().framesToDeliver = frames;
        dlg.m_strURL = "a.asf";
        dlg.m_strSaveTo = saveTo.c_str();
        dlg.m_bUseCallback = useCallback;
        dlg.m_grabberCallback.m_fileNamePattern = saveTo.c_str();
        return dlg.CaptureImage();
    }

    CTarnwickDlg dlg;
};

// Gives the name that the pattern frame%02d.bmp yields for a number, such as frame07.bmp for 7.
// Two digits keep the names in number order up to 99.
std::string Numbered(const SmallDisk& disk, int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame%02d.bmp", number);
    return disk.File(name);
}

// Within the callback, as the dialog writes, and by workers, as the capture command does: the
// files begun and not yet written must count against the guarded space.
class BothWriters : public DiskSpace, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        DiskSpace::SetUp();
        dlg.m_session.m_writeBitmapsAside = GetParam();
    }
};

TEST_P(BothWriters, StreamLargerThanTheDiskEndsFalseAndKeepsTheGuardedSpace)
{
    SmallDisk disk("size=8m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    if (GetParam() && !CFrameFileWorkers::PaysForBitmaps())
        GTEST_SKIP() << "bitmaps are written within the callback on fewer than three cores";
    std::ofstream(disk.File("earlier.bmp")) << kEarlier;

    constexpr int kFrames = 60;
    EXPECT_FALSE(Capture(disk.File("frame%02d.bmp"), true, kFrames));

    struct statvfs fs;
    ASSERT_EQ(::statvfs(disk.Path().c_str(), &fs), 0);
    unsigned long long total = 1ull * fs.f_frsize * fs.f_blocks;
    unsigned long long available = 1ull * fs.f_frsize * fs.f_bavail;
    EXPECT_GE(available, std::min(total / 20, 256ull << 20)) << "the guarded space was used";

    LONG written = dlg.m_session.Outcome().files.written;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kFrames);
    EXPECT_EQ(dlg.m_session.Outcome().files.failed, kFrames - written);

    std::vector<std::string> expected{"earlier.bmp"};
    for (int number = 1; number <= written; ++number) {
        std::string bytes = ReadWholeFile(Numbered(disk, number));
        ASSERT_EQ(bytes.size(), kFileBytes) << number;
        EXPECT_TRUE(std::all_of(bytes.begin() + 54, bytes.end(), [&](char b) {
            return static_cast<BYTE>(b) == (number & 0xFF);
        })) << number;
        expected.push_back(std::filesystem::path(Numbered(disk, number)).filename().string());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(disk.Path()), expected) << "no temporary file, no frame after the stop";
    EXPECT_EQ(ReadWholeFile(disk.File("earlier.bmp")), kEarlier);

    std::string summary = RunSummary();
    std::string written_ = std::to_string(written) + " frame files were written, from " +
                           Numbered(disk, 1) + " to " + Numbered(disk, written) + ".\n";
    std::string failed = std::to_string(kFrames - written) + " of " + std::to_string(kFrames) +
                         " frame files could not be written, the first being " +
                         Numbered(disk, written + 1) + " (the disk is nearly full: ";
    EXPECT_EQ(summary.substr(0, written_.size() + failed.size()), written_ + failed) << summary;
    const std::string kept = ", where 410 KB are kept free).";
    EXPECT_EQ(summary.substr(summary.size() - disk.Path().size() - kept.size()), disk.Path() + kept)
        << summary;
}

INSTANTIATE_TEST_SUITE_P(Writers, BothWriters, testing::Bool(),
                         [](const auto& info) { return info.param ? "Aside" : "InTheCallback"; });

// A file begun holds its room on the disk before a byte of it is written, so the guard of the
// next file begun meanwhile (as the workers begin one while another is being written) sees it
// gone once, in the disk's own free space; a file given up gives its room back.
TEST_F(DiskSpace, AFileBegunHoldsItsRoomUntilItIsGivenUp)
{
    SmallDisk disk("size=8m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    constexpr unsigned long long kFree = 3 * kFileBytes / 2 / 4096 * 4096;
    ASSERT_TRUE(disk.LeaveFree(kFree));

    CFrameFileInProgress first, second;
    FrameFileOutcome outcome;
    ASSERT_TRUE(BeginFrameFile(disk.File("a.bmp"), 0, 0, kFileBytes, &first, &outcome))
        << outcome.reason;
    EXPECT_LE(disk.FreeBytes(), kFree - kFileBytes) << "the first file's room is not held yet";
    EXPECT_FALSE(BeginFrameFile(disk.File("b.bmp"), 0, 0, kFileBytes, &second, &outcome));
    EXPECT_EQ(outcome.result, FrameFileResult::NotTried);
    EXPECT_EQ(outcome.reason.rfind("the disk is full: ", 0), 0u) << outcome.reason;
    EXPECT_NE(outcome.reason.find(", too little for a file of 225 KB"), std::string::npos)
        << outcome.reason;

    EXPECT_EQ(EndFrameFile(first, FALSE).result, FrameFileResult::WriteFailed);
    EXPECT_EQ(disk.FreeBytes(), kFree);
    EXPECT_TRUE(BeginFrameFile(disk.File("b.bmp"), 0, 0, kFileBytes, &second, &outcome))
        << outcome.reason;
}

// Once the disk is found nearly full, the rest of the run writes nothing, even if room is made
// meanwhile; the next run writes again.
TEST_F(DiskSpace, WritingStopsForTheRestOfTheCapture)
{
    SmallDisk disk("size=4m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::ofstream(disk.File("filler"), std::ios::binary) << std::string(3900 * 1024, 'f');

    auto run = std::make_shared<CRunRecord>();
    std::optional<CFrameFileRunScope> current(std::in_place, run);
    CGrabberCallback& sink = dlg.m_grabberCallback;
    sink.m_width = 320;
    sink.m_height = 240;
    sink.m_frameCounter = 1;
    sink.m_fileNamePattern = disk.File("frame%02d.bmp").c_str();
    std::vector<BYTE> frame(kFrameBytes, 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sink.BufferCB(0, frame.data(), kFrameBytes), S_OK);
    std::filesystem::remove(disk.File("filler"));
    EXPECT_EQ(sink.BufferCB(0, frame.data(), kFrameBytes), S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no file was tried";
    EXPECT_EQ(run->FilesWritten(), 0);
    EXPECT_EQ(run->FilesFailed(), 2);
    EXPECT_TRUE(FolderEntries(disk.Path()).empty());
    std::string summary = FrameFilesSummary(run->Files());
    EXPECT_EQ(summary.rfind("2 of 2 frame files could not be written, the first being " +
                                Numbered(disk, 1) + " (the disk is full: 196 KB free on " +
                                disk.Path() + ", too little for a file of 225 KB).",
                            0),
              0u)
        << summary;

    current.reset();
    auto nextRun = std::make_shared<CRunRecord>();
    CFrameFileRunScope next(nextRun);
    EXPECT_EQ(sink.BufferCB(0, frame.data(), kFrameBytes), S_OK);
    EXPECT_EQ(nextRun->FilesWritten(), 1);
    EXPECT_EQ(FolderEntries(disk.Path()), std::vector<std::string>{"frame03.bmp"});
}

struct ReplacementCase {
    const char* name;
    bool useCallback;
    // The name holds a picture of the same size before the capture.
    bool earlierPicture;
    int frames;
    // A new picture would leave less than the kept room, yet fits beside the old one (57 pages
    // each).
    unsigned long long free;
};

class Replacement : public DiskSpace, public testing::WithParamInterface<ReplacementCase> {};

// Below the kept room a write that takes no more of the disk than the file it replaces is never
// refused: the snapshot over its old file, and a name without a number replaced by every frame
// (its first frame being the capture's first new file, which fits).
TEST_P(Replacement, IsWrittenOnANearlyFullDisk)
{
    const ReplacementCase& c = GetParam();
    SmallDisk disk("size=8m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string target = disk.File("latest.bmp");
    if (c.earlierPicture)
        WriteWholeFile(target, std::string(kFileBytes, 'e'));
    ASSERT_TRUE(disk.LeaveFree(c.free));
    ASSERT_LT(disk.FreeBytes(), disk.KeptFree() + kFileBytes)
        << "a picture would leave less than the kept room";

    EXPECT_TRUE(Capture(target, c.useCallback, c.frames)) << RunSummary();
    const std::string bytes = ReadWholeFile(target);
    ASSERT_EQ(bytes.size(), kFileBytes);
    const BYTE expected = c.useCallback ? static_cast<BYTE>(c.frames) : 0x5A;
    EXPECT_TRUE(std::all_of(bytes.begin() + 54, bytes.end(),
                            [&](char b) { return static_cast<BYTE>(b) == expected; }));
    EXPECT_EQ(FolderEntries(disk.Path()), (std::vector<std::string>{"filler", "latest.bmp"}));
    if (c.useCallback) {
        EXPECT_EQ(dlg.m_session.Outcome().files.written, c.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replacement,
    testing::Values(ReplacementCase{"SnapshotOverItsOldFile", false, true, 1, 300 << 10},
                    ReplacementCase{"OneNameEveryFrameOverAnOldFile", true, true, 5, 300 << 10},
                    ReplacementCase{"OneNameEveryFrameFromNone", true, false, 5, 600 << 10}),
    [](const auto& info) { return std::string(info.param.name); });

struct GrowthCase {
    const char* name;
    const char* diskOptions;
    unsigned long long free;
    // The reason for the second file, around the disk's folder: the sizes are what is free once
    // the first file (57 pages) is in, the second file's size, and 5 % of the disk.
    const char* reasonBefore;
    const char* reasonAfter;
};

class Growth : public DiskSpace, public testing::WithParamInterface<GrowthCase> {};

// Below the kept room the capture's first new file is written, since it fits; the next is refused,
// the reason giving what was really free and the room kept (or, where it did not fit at all, the
// file's size), each in a unit that shows it.
TEST_P(Growth, TheFirstNewFileFitsAndTheNextIsRefused)
{
    const GrowthCase& c = GetParam();
    SmallDisk disk(c.diskOptions);
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_TRUE(disk.LeaveFree(c.free));
    ASSERT_LT(disk.FreeBytes(), disk.KeptFree() + kFileBytes)
        << "a picture would leave less than the kept room";

    EXPECT_FALSE(Capture(disk.File("frame%02d.bmp"), true, 3));
    EXPECT_EQ(dlg.m_session.Outcome().files.written, 1);
    EXPECT_EQ(ReadWholeFile(Numbered(disk, 1)).size(), kFileBytes);
    EXPECT_EQ(FolderEntries(disk.Path()), (std::vector<std::string>{"filler", "frame01.bmp"}));
    EXPECT_EQ(RunSummary(), "1 frame file was written: " + Numbered(disk, 1) +
                                ".\n2 of 3 frame files could not be written, the first being " +
                                Numbered(disk, 2) + " (" + c.reasonBefore + disk.Path() +
                                c.reasonAfter + ").");
}

INSTANTIATE_TEST_SUITE_P(Cases, Growth,
                         testing::Values(GrowthCase{"KilobytesNearlyFull", "size=8m", 600 << 10,
                                                    "the disk is nearly full: 372 KB free on ",
                                                    ", where 410 KB are kept free"},
                                         GrowthCase{"MegabytesNearlyFull", "size=64m", 2 << 20,
                                                    "the disk is nearly full: 1.8 MB free on ",
                                                    ", where 3.2 MB are kept free"},
                                         GrowthCase{"FullAfterTheFirst", "size=8m", 300 << 10,
                                                    "the disk is full: 72 KB free on ",
                                                    ", too little for a file of 225 KB"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OutputFailureCase {
    const char* name;
    bool useCallback;
    // A disk with no room for another file, or a name in a folder that does not exist.
    bool noRoom;
    // Bitmaps written by workers, as the capture command has them.
    bool aside = false;
};

class OutputFailure : public DiskSpace, public testing::WithParamInterface<OutputFailureCase> {};

TEST_P(OutputFailure, EndsFalseWithTheReasonAndKeepsTheEarlierFile)
{
    const OutputFailureCase& c = GetParam();
    // The root folder and the earlier file are all the files this disk takes.
    SmallDisk disk(c.noRoom ? "size=8m,nr_inodes=2" : "size=8m");
    if (!disk.Mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    dlg.m_session.m_writeBitmapsAside = c.aside;
    std::ofstream(disk.File("earlier.bmp")) << kEarlier;
    std::string target = c.noRoom ? disk.File("earlier.bmp") : disk.File("missing/earlier.bmp");
    int frames = c.useCallback ? 3 : 1;

    testing::internal::CaptureStdout();
    EXPECT_FALSE(Capture(target, c.useCallback, frames));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(FolderEntries(disk.Path()), std::vector<std::string>{"earlier.bmp"});
    EXPECT_EQ(ReadWholeFile(disk.File("earlier.bmp")), kEarlier);
    std::string reason = c.noRoom ? "the disk is full" : "the output folder does not exist";
    // A missing folder ends the capture at its first frame.
    if (!c.noRoom)
        frames = 1;
    EXPECT_EQ(RunSummary(), std::to_string(frames) + " of " + std::to_string(frames) +
                                (frames == 1 ? " frame file" : " frame files") +
                                " could not be written, the first being " + target + " (" + reason +
                                ").");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFailure,
                         testing::Values(OutputFailureCase{"CallbackNoRoom", true, true},
                                         OutputFailureCase{"BufferNoRoom", false, true},
                                         OutputFailureCase{"CallbackMissingFolder", true, false},
                                         OutputFailureCase{"BufferMissingFolder", false, false},
                                         OutputFailureCase{"CallbackNoRoomAside", true, true, true},
                                         OutputFailureCase{"CallbackMissingFolderAside", true,
                                                           false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
