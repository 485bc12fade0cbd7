// --keep N: in the test's process, the bound on the files kept, fed by the real frame-file writer,
// with foreign files planted under matching names after the capture wrote them; as a process,
// whole captures that leave exactly the newest N files, and names the capture does not own.

#include "command/KeptPictures.h"
#include "output/BitmapLayout.h"
#include "tests/command/CommandRun.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

class KeptPictures : public testing::Test {
protected:
    // Writes the picture file name as the sink does and tells the bound of it.
    void Write(CKeptPictures& kept, const std::string& name)
    {
        const BYTE pixels[12] = {};
        FrameFileOutcome outcome;
        ASSERT_EQ(WriteFrameFile(m_dir.File(name).c_str(), 0, 0, MakeFileHeader(sizeof pixels),
                                 MakeSinkInfoHeader(2, 2), pixels, sizeof pixels, &outcome),
                  FrameFileResult::Written);
        kept.Add(m_dir.File(name), outcome);
    }

    std::vector<std::string> Entries() const { return FolderEntries(m_dir.Path()); }

    TempDir m_dir;
};

TEST_F(KeptPictures, NeverMoreThanNAndTheOldestGoFirst)
{
    CKeptPictures kept(3);
    std::vector<std::string> written;
    for (int i = 1; i <= 7; ++i) {
        written.push_back("f" + std::to_string(i) + ".bmp");
        ASSERT_NO_FATAL_FAILURE(Write(kept, written.back()));
        EXPECT_LE(Entries().size(), 3u);
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"f5.bmp", "f6.bmp", "f7.bmp"}));
    // A name written again is its newest picture, counted once.
    ASSERT_NO_FATAL_FAILURE(Write(kept, "f5.bmp"));
    ASSERT_NO_FATAL_FAILURE(Write(kept, "f8.bmp"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"f5.bmp", "f7.bmp", "f8.bmp"}));
}

// Every file here is written through a folder opened for it alone, as each run of a capture
// opens its own: the files kept hold one descriptor for their one folder, not one each.
TEST_F(KeptPictures, HoldOneFolderOpenForAllTheirFiles)
{
    auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    CKeptPictures kept(50);
    const auto before = openDescriptors();
    for (int i = 1; i <= 60; ++i)
        ASSERT_NO_FATAL_FAILURE(Write(kept, "f" + std::to_string(i) + ".bmp"));
    EXPECT_EQ(kept.Count(), 50u);
    EXPECT_LE(openDescriptors() - before, 1);
    EXPECT_EQ(Entries().size(), 50u);
}

// After the capture wrote a name, another file is put there (renamed over it, or made anew after
// it was deleted): when the name's turn to go comes, the foreign file stays, and it is not counted.
TEST_F(KeptPictures, AForeignFilePlantedUnderAKeptNameIsNeverRemoved)
{
    CKeptPictures kept(2);
    ASSERT_NO_FATAL_FAILURE(Write(kept, "f1.bmp"));
    ASSERT_NO_FATAL_FAILURE(Write(kept, "f2.bmp"));
    std::ofstream(m_dir.File("planted")) << "someone else's";
    fs::rename(m_dir.File("planted"), m_dir.File("f1.bmp"));
    fs::remove(m_dir.File("f2.bmp"));
    std::ofstream(m_dir.File("f2.bmp")) << "made anew by another";
    fs::create_symlink("f9.bmp", m_dir.File("f3.bmp"));
    ASSERT_NO_FATAL_FAILURE(Write(kept, "f3.bmp")); // through the link: not the capture's own
    ASSERT_NO_FATAL_FAILURE(Write(kept, "f4.bmp"));
    ASSERT_NO_FATAL_FAILURE(Write(kept, "f5.bmp"));
    EXPECT_EQ(ReadWholeFile(m_dir.File("f1.bmp")), "someone else's");
    EXPECT_EQ(ReadWholeFile(m_dir.File("f2.bmp")), "made anew by another");
    EXPECT_TRUE(fs::is_symlink(m_dir.File("f3.bmp")));
    EXPECT_TRUE(fs::exists(m_dir.File("f9.bmp")));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"f1.bmp", "f2.bmp", "f3.bmp", "f4.bmp", "f5.bmp",
                                                   "f9.bmp"}));
    EXPECT_EQ(kept.Count(), 2u);
}

// Whole captures: bitmaps written on the delivering thread or by workers, PNG files by workers;
// a foreign file that matches the pattern but was never the capture's stays, as does a file of
// the pattern's name with several names, which is written in place.
TEST_F(KeptPictures, ACaptureLeavesItsNewestNFilesAndNothingOfAnothers)
{
    std::string error;
    ASSERT_TRUE(
        MakeAsfFile(m_dir.File("clip.asf"), ClipShape{"wmv2", 160, 120, 20, 25, false}, &error))
        << error;
    for (const char* ending : {"bmp", "png"}) {
        SCOPED_TRACE(ending);
        const std::string out = m_dir.File(std::string("out-") + ending);
        fs::create_directory(out);
        const std::string e = std::string(".") + ending;
        std::ofstream(out + "/f99" + e) << "foreign, of a matching name";
        std::ofstream(out + "/f03" + e) << "with two names";
        fs::create_hard_link(out + "/f03" + e, m_dir.File(std::string("second-") + ending));
        CommandResult run =
            RunCommand({"--keep", "4", "clip.asf", out + "/f%02d" + e}, m_dir.Path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FolderEntries(out), (std::vector<std::string>{"f03" + e, "f17" + e, "f18" + e,
                                                                "f19" + e, "f20" + e, "f99" + e}));
        EXPECT_EQ(ReadWholeFile(out + "/f99" + e), "foreign, of a matching name");
        // Both hold a picture of the capture's: the one written in place is kept too.
        const std::string signature = e == ".bmp" ? "BM" : "\x89PNG";
        for (const char* name : {"/f20", "/f03"})
            EXPECT_EQ(ReadWholeFile(out + name + e).substr(0, signature.size()), signature) << name;
    }
}

} // namespace
