/*
 * Checks the Win32 file calls against real files: what each creation disposition does to a present
 * or absent file, which error code a failure leaves, when a move may replace its target, and how
 * writes fail on a bad handle or at a size limit. Tests prepare and inspect files through the
 * fixture's Put and Read, and read GetLastError right after the failing call, before another call
 * can change it.
 */
#include "platform/win32/File.h"

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class FileTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_folder.File(name); }

    void Put(const std::string& name, const std::string& content) const
    {
        WriteWholeFile(PathOf(name), content);
    }

    std::string Read(const std::string& name) const { return ReadWholeFile(PathOf(name)); }

    TempDir m_folder;
};

// One row of the table: the state before the open, then the result expected from it.
struct DispositionCase {
    // Becomes part of the test's name, so it must be unique and hold only characters that
    // googletest accepts there.
    const char* name;
    DWORD disposition;
    bool existsBefore;
    bool opens;
    // Compared only when the open is expected to fail; the rows that open carry 0.
    DWORD error;
    // Content after opening and writing "new"; ignored when the open fails.
    const char* content;
};

// Joins the folder fixture with the parameter, so each row runs in a folder of its own.
class DispositionTest : public FileTest, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(DispositionTest, OpensCreatesOrTruncatesAsTheDispositionSays)
{
    const DispositionCase& c = GetParam();
    // The old text is longer than the three bytes written later, which makes truncation visible: a
    // kept file ends as "new content", a truncated one as "new".
    if (c.existsBefore)
        Put("f", "old content");

    HANDLE file = CreateFileA(PathOf("f").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (!c.opens) {
        EXPECT_EQ(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        // A refused open must not leave a trace: an absent file stays absent and an existing one
        // keeps its content.
        EXPECT_EQ(fs::exists(PathOf("f")), c.existsBefore);
        if (c.existsBefore) {
            EXPECT_EQ(Read("f"), "old content");
        }
        return;
    }
    // Stops the test here on failure, since the steps below need a real handle.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(Read("f"), c.content);
}

// Pairs each of the five dispositions with an absent and an existing file, ten rows in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispositionTest,
    ::testing::Values(
        DispositionCase{"CreateNewAbsent", CREATE_NEW, false, true, 0, "new"},
        DispositionCase{"CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, ""},
        DispositionCase{"CreateAlwaysAbsent", CREATE_ALWAYS, false, true, 0, "new"},
        DispositionCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, 0, "new"},
        DispositionCase{"OpenExistingAbsent", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                        ""},
        DispositionCase{"OpenExistingExisting", OPEN_EXISTING, true, true, 0, "new content"},
        DispositionCase{"OpenAlwaysAbsent", OPEN_ALWAYS, false, true, 0, "new"},
        DispositionCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, 0, "new content"},
        DispositionCase{"TruncateExistingAbsent", TRUNCATE_EXISTING, false, false,
                        ERROR_FILE_NOT_FOUND, ""},
        DispositionCase{"TruncateExistingExisting", TRUNCATE_EXISTING, true, true, 0, "new"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets a missing folder against a missing file: the same calls must give ERROR_PATH_NOT_FOUND for
// the first and ERROR_FILE_NOT_FOUND for the second.
TEST_F(FileTest, MissingFolderIsPathNotFoundForEveryCall)
{
    std::string inMissing = PathOf("missing/f.bmp");
    EXPECT_EQ(CreateFileA(inMissing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_FALSE(DeleteFileA(inMissing.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA(PathOf("absent").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The source exists here, so only the destination's folder can cause the error; the next move
    // turns this round, with a usable destination and no source.
    Put("source", "x");
    EXPECT_FALSE(
        MoveFileExA(PathOf("source").c_str(), inMissing.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(
        MoveFileExA(PathOf("absent").c_str(), PathOf("target").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, MoveReplacesOnlyWhenAskedTo)
{
    Put("source", "fresh");
    Put("target", "stale");
    EXPECT_FALSE(MoveFileExA(PathOf("source").c_str(), PathOf("target").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // The refusal has to leave the target's content alone, not just return an error.
    EXPECT_EQ(Read("target"), "stale");

    EXPECT_TRUE(
        MoveFileExA(PathOf("source").c_str(), PathOf("target").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("target"), "fresh");
    // Tells a move from a copy, which would leave the source behind.
    EXPECT_FALSE(fs::exists(PathOf("source")));
}

TEST_F(FileTest, CallsOnABadHandleFail)
{
    // Starts at a value other than 0, so the check below shows that the failing call itself reset
    // it.
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Null must be refused just like INVALID_HANDLE_VALUE.
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Under a file-size limit POSIX would end the process with SIGXFSZ; the write must fail instead.
// The limit is set in a child process so that the test runner keeps its own.
TEST_F(FileTest, WritePastAFileSizeLimitFailsInsteadOfEndingTheProcess)
{
    std::string path = PathOf("big");
    // The child lowers only the soft limit to 1000 bytes and writes 4000, so 1000 fit and the call
    // must report both that count and ERROR_DISK_FULL. Its exit code names the step that failed: 2
    // for the open, 3 for the limit, 4 for the write. std::exit does not destroy the fixture, so
    // the folder outlives the child.
    EXPECT_EXIT(
        {
            HANDLE file =
                CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                std::exit(2);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1000;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::exit(3);
            std::vector<char> bytes(4000, 'x');
            DWORD written = 0;
            BOOL ok = WriteFile(file, bytes.data(), 4000, &written, nullptr);
            DWORD error = GetLastError();
            CloseHandle(file);
            std::exit(!ok && error == ERROR_DISK_FULL && written == 1000 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    // The part that fitted must still be on disk after the failed write.
    EXPECT_EQ(fs::file_size(path), 1000u);
}

} // namespace
