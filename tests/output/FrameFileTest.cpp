#include "output/FrameFilesSummary.h"
#include "output/BitmapLayout.h"
#include "output/FrameFile.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/base/RunRecord.h"
#include "platform/win32/File.h"

#include "tests/output/OutputFolder.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FrameFileTest = OutputFolderTest;

// The snapshot's use: an info header taken from the connection goes to the file untouched, even
// where it disagrees with the pixel count.
TEST_F(FrameFileTest, WritesTheGivenHeadersAndPixelsInOrder)
{
    BITMAPINFOHEADER info{};
    info.biSize = 40;
    info.biWidth = 640;
    info.biHeight = -480;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = 921600;
    info.biXPelsPerMeter = 2835;
    std::vector<unsigned char> pixels = Pixels(10);
    BITMAPFILEHEADER header = MakeFileHeader(10);

    ASSERT_EQ(WriteFrameFile("snap.bmp", 0, FILE_ATTRIBUTE_NORMAL, header, info, pixels.data(), 10),
              FrameFileResult::Written);

    std::vector<unsigned char> expected(64);
    std::memcpy(expected.data(), &header, 14);
    std::memcpy(expected.data() + 14, &info, 40);
    std::memcpy(expected.data() + 54, pixels.data(), 10);
    EXPECT_EQ(Read("snap.bmp"), expected);
    EXPECT_EQ(Files(), std::set<std::string>{"snap.bmp"});
}

size_t OpenDescriptors()
{
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

// The files of one run go through the folder that the run's first file there opened, whatever
// becomes of the folder's name meanwhile; the run lets it go when it closes, and the next file
// walks to the folder's name again.
TEST_F(FrameFileTest, ARunOpensItsFolderOnceAndLetsItGoAtItsEnd)
{
    namespace fs = std::filesystem;
    fs::create_directory("out");
    std::vector<unsigned char> pixels = Pixels(300);
    auto write = [&](const char* name) {
        return WriteFrameFile(name, FILE_SHARE_READ, 0, MakeFileHeader(300),
                              MakeSinkInfoHeader(10, 10), pixels.data(), 300);
    };
    const size_t before = OpenDescriptors();
    {
        auto run = std::make_shared<CRunRecord>();
        CFrameFileRunScope scope(run);
        ASSERT_EQ(write("out/1.bmp"), FrameFileResult::Written);
        fs::rename("out", "moved");
        fs::create_directory("out");
        ASSERT_EQ(write("out/2.bmp"), FrameFileResult::Written);
        EXPECT_EQ(OpenDescriptors(), before + 1) << "the run's folder, and nothing else";
        run->Close();
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_EQ(FrameFilesSummary(run->Files()),
                  "2 frame files were written, from out/1.bmp to out/2.bmp.");
    }
    ASSERT_EQ(write("out/3.bmp"), FrameFileResult::Written);
    EXPECT_EQ(Files(), (std::set<std::string>{"moved/1.bmp", "moved/2.bmp", "out/3.bmp"}));
}

// A link on the way that is not followed (another user's, in a shared folder) fails the file, but
// says nothing about the folder it points at: the run goes on, even where that folder is missing.
TEST_F(FrameFileTest, ALinkNotFollowedOnTheWayFailsTheFileButNotTheRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root";
    namespace fs = std::filesystem;
    fs::create_directory("shared");
    ASSERT_EQ(::chmod("shared", 01777), 0);
    fs::create_symlink("../absent", "shared/sub");
    ASSERT_EQ(::lchown("shared/sub", 65534, 65534), 0);
    std::vector<unsigned char> pixels = Pixels(300);

    auto run = std::make_shared<CRunRecord>();
    CFrameFileRunScope scope(run);
    EXPECT_EQ(WriteFrameFile("shared/sub/f.bmp", FILE_SHARE_READ, 0, MakeFileHeader(300),
                             MakeSinkInfoHeader(10, 10), pixels.data(), 300),
              FrameFileResult::NotCreated);
    EXPECT_EQ(FrameFilesSummary(run->Files()),
              "1 of 1 frame file could not be written, the first being shared/sub/f.bmp (a "
              "symbolic link of another user in a shared folder, not followed).");
    EXPECT_EQ(run->Failure(), S_OK) << run->FailureReason();
    EXPECT_TRUE(run->FilesStoppedReason().empty());
}

struct ResultCase {
    const char* name;
    std::function<void()> prepare;
    std::string target;
    bool nullPixels;
    FrameFileResult expected;
    // What the folder holds afterwards: never a temporary file.
    std::set<std::string> files;
};

// Failing cases start from this file and must leave it as it was.
void PutOld() { OutputFolderTest::Put("f.bmp", "old"); }

class FrameFileResultTest : public OutputFolderTest,
                            public ::testing::WithParamInterface<ResultCase> {};

TEST_P(FrameFileResultTest, TellsACreationFailureFromAWriteFailure)
{
    const ResultCase& c = GetParam();
    if (c.prepare)
        c.prepare();
    std::vector<unsigned char> pixels = Pixels(300);

    FrameFileResult result =
        WriteFrameFile(c.target.c_str(), FILE_SHARE_READ, 0, MakeFileHeader(300),
                       MakeSinkInfoHeader(10, 10), c.nullPixels ? nullptr : pixels.data(), 300);

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(Files(), c.files);
    if (c.expected == FrameFileResult::Written) {
        EXPECT_EQ(Read(c.target).size(), 354u);
    } else if (c.files.count("f.bmp")) {
        EXPECT_EQ(Read("f.bmp"), std::vector<unsigned char>({'o', 'l', 'd'}));
    }
}

const std::string kLongestName = std::string(251, 'n') + ".bmp";

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFileResultTest,
    ::testing::Values(
        ResultCase{"NameAtTheFileSystemLimit",
                   {},
                   kLongestName,
                   false,
                   FrameFileResult::Written,
                   {kLongestName}},
        ResultCase{
            "ReplacesAnExistingFile", PutOld, "f.bmp", false, FrameFileResult::Written, {"f.bmp"}},
        ResultCase{"MissingFolder",
                   PutOld,
                   "missing/f.bmp",
                   false,
                   FrameFileResult::NotCreated,
                   {"f.bmp"}},
        ResultCase{"EmptyName", {}, "", false, FrameFileResult::NotCreated, {}},
        ResultCase{"NameBeyondTheLimit",
                   {},
                   std::string(252, 'n') + ".bmp",
                   false,
                   FrameFileResult::NotCreated,
                   {}},
        ResultCase{"TargetIsAFolder",
                   [] { std::filesystem::create_directory("dir"); },
                   "dir",
                   false,
                   FrameFileResult::NotCreated,
                   {}},
        ResultCase{"NoPixels", PutOld, "f.bmp", true, FrameFileResult::WriteFailed, {"f.bmp"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
