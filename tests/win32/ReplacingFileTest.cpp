// The replacing file and the record of pending temporary files, below the frame-file writer:
// what a discarded file leaves, the name a file will take, and the signal handlers that are
// installed only where the program left a signal alone.

#include "platform/win32/ReplacingFile.h"
#include "platform/win32/TemporaryFiles.h"
#include "tests/support/Files.h"
#include "tests/support/ForkedSteps.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

class ReplacingFileTest : public testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_folder.File(name); }
    std::string Read(const std::string& name) const { return ReadWholeFile(PathOf(name)); }
    std::set<std::string> Entries() const
    {
        const std::vector<std::string> names = FolderEntries(m_folder.Path());
        return {names.begin(), names.end()};
    }

    TempDir m_folder;
};

// Written, then either committed or closed, with and without unnamed files.
TEST_F(ReplacingFileTest, ClosedWithoutCommitLeavesTheTargetAndNothingElse)
{
    for (bool unnamed : {true, false}) {
        std::ofstream(PathOf("f.bmp")) << "before";
        const StepsOutcome outcome = RunForkedSteps(
            [&]() -> std::string {
                HANDLE file = CreateReplacingFileA(PathOf("f.bmp").c_str(), 0, 0, 5);
                if (file == INVALID_HANDLE_VALUE)
                    return "the replacing file was not made";
                DWORD written = 0;
                if (!WriteFile(file, "after", 5, &written, nullptr))
                    return "the write failed";
                // Until committed the new contents show nowhere.
                if (Read("f.bmp") != "before")
                    return "the new contents showed before the commit";
                return CloseHandle(file) ? "" : "the close failed";
            },
            ForkOptions{false, !unnamed, -1});
        if (outcome.cannotRunHere)
            GTEST_SKIP() << "the kernel takes no filter against unnamed files";
        EXPECT_EQ(outcome.failed, "") << (unnamed ? "unnamed" : "named");
        EXPECT_EQ(Read("f.bmp"), "before");
        EXPECT_EQ(Entries(), std::set<std::string>{"f.bmp"});
    }
}

TEST_F(ReplacingFileTest, CommitPutsTheContentsInPlace)
{
    std::ofstream(PathOf("f.bmp")) << "before";
    HANDLE file = CreateReplacingFileA(PathOf("f.bmp").c_str(), 0, 0, 5);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "after", 5, &written, nullptr));
    EXPECT_TRUE(CommitReplacingFile(file));
    EXPECT_EQ(Read("f.bmp"), "after");
    EXPECT_EQ(Entries(), std::set<std::string>{"f.bmp"});
}

// The name through a relative link, made absolute, as the free-space check and its reason use it.
// A new file takes its declared size at its first write; what it holds in the end is exactly
// what was written, fewer bytes than declared or more, through an unnamed file or a named one,
// in one write or after a bitmap's headers, which are held back and go out with what follows.
TEST_F(ReplacingFileTest, ANewFileHoldsExactlyWhatWasWrittenWhateverSizeWasDeclared)
{
    constexpr size_t kDeclared = 64 * 1024;
    for (auto [unnamed, head] :
         {std::pair{true, size_t{0}}, std::pair{false, size_t{0}}, std::pair{true, size_t{54}}}) {
        // The largest go out in several system calls.
        for (size_t size : {size_t{100}, size_t{16 * 1024}, kDeclared, size_t{128 * 1024},
                            size_t{700 * 1024 + 3}, size_t{3 * 256 * 1024 + 54}}) {
            fs::remove(PathOf("f.bmp"));
            // Bytes that differ from their neighbours, so a piece out of place shows.
            std::string contents(size, 'n');
            for (size_t i = 0; i < size; ++i)
                contents[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
            const StepsOutcome outcome = RunForkedSteps(
                [&]() -> std::string {
                    HANDLE file = CreateReplacingFileA(PathOf("f.bmp").c_str(), 0, 0, kDeclared);
                    if (file == INVALID_HANDLE_VALUE)
                        return "the replacing file was not made";
                    DWORD written = 0;
                    if (!WriteFile(file, contents.data(), static_cast<DWORD>(head), &written,
                                   nullptr) ||
                        !WriteFile(file, contents.data() + head, static_cast<DWORD>(size - head),
                                   &written, nullptr))
                        return "the write failed";
                    return CommitReplacingFile(file) ? "" : "the commit failed";
                },
                ForkOptions{false, !unnamed, -1});
            if (outcome.cannotRunHere)
                GTEST_SKIP() << "the kernel takes no filter against unnamed files";
            EXPECT_EQ(outcome.failed, "") << size;
            EXPECT_EQ(Read("f.bmp"), contents)
                << (unnamed ? "unnamed, " : "named, ") << head << " + " << size - head;
            EXPECT_EQ(Entries(), std::set<std::string>{"f.bmp"});
        }
    }
}

TEST_F(ReplacingFileTest, FinalNameFollowsLinksAndIsAbsolute)
{
    fs::create_directory(PathOf("real"));
    fs::create_symlink("real/picture.bmp", PathOf("link.bmp"));
    fs::path previous = fs::current_path();
    fs::current_path(m_folder.Path());
    HANDLE file = CreateReplacingFileA("link.bmp", 0, 0, 0);
    fs::current_path(previous);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    char small[4];
    DWORD needed = GetFinalPathNameByHandleA(file, small, sizeof small, 0);
    std::string expected = (fs::canonical(m_folder.Path()) / "real" / "picture.bmp").string();
    EXPECT_EQ(needed, expected.size() + 1);
    std::string name(needed, '\0');
    EXPECT_EQ(GetFinalPathNameByHandleA(file, name.data(), needed, 0), expected.size());
    name.resize(expected.size());
    EXPECT_EQ(fs::path(name).lexically_normal().string(), expected);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(Entries(), (std::set<std::string>{"link.bmp", "real"}));
}

// The headers are held and sent with the pixels, or at commit; under a file-size limit the call
// that sends them fails with the count of its own bytes that reached the file, and the file can
// no longer be committed: the target keeps what it held and nothing else is left. A size
// declared past the limit fails its reservation before any byte is written; one declared short
// of what comes fails where the bytes reach the limit.
TEST_F(ReplacingFileTest, AFailedSendFailsItsWriteAndTheCommit)
{
    struct Case {
        const char* what;
        // The file-size limit, and the last piece after a 14 and a 40 byte header.
        rlim_t limit;
        DWORD lastPiece;
        // The size declared at creation.
        ULONGLONG declared;
        // Whether the last piece's WriteFile fails, and with how many of its bytes written.
        bool lastFails;
        DWORD lastWritten;
    };
    const Case cases[] = {
        {"with the pixels", 1000, 8000, 54, true, 1000 - 54},
        {"reserving for the pixels", 1000, 8000, 54 + 8000, true, 0},
        {"inside the headers", 30, 8000, 54 + 8000, true, 0},
        {"at commit", 30, 10, 54 + 10, false, 10},
    };
    for (const Case& c : cases) {
        for (bool unnamed : {true, false}) {
            std::ofstream(PathOf("f.bmp")) << "before";
            const StepsOutcome outcome = RunForkedSteps(
                [&]() -> std::string {
                    HANDLE file = CreateReplacingFileA(PathOf("f.bmp").c_str(), 0, 0, c.declared);
                    if (file == INVALID_HANDLE_VALUE)
                        return "the replacing file was not made";
                    rlimit limit{};
                    ::getrlimit(RLIMIT_FSIZE, &limit);
                    limit.rlim_cur = c.limit;
                    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                        return "the file-size limit was not set";
                    const std::string headers(54, 'h');
                    const std::string pixels(c.lastPiece, 'p');
                    DWORD written = 0;
                    if (!WriteFile(file, headers.data(), 14, &written, nullptr) || written != 14)
                        return "the held file header was not taken whole";
                    if (!WriteFile(file, headers.data() + 14, 40, &written, nullptr) ||
                        written != 40)
                        return "the held info header was not taken whole";
                    BOOL ok = WriteFile(file, pixels.data(), c.lastPiece, &written, nullptr);
                    if (ok == c.lastFails || written != c.lastWritten)
                        return "the last piece's write said " + std::string(ok ? "TRUE" : "FALSE") +
                               " with " + std::to_string(written) + " bytes written";
                    if (c.lastFails && GetLastError() != ERROR_DISK_FULL)
                        return "the failed write's error was " + std::to_string(GetLastError());
                    if (CommitReplacingFile(file) || GetLastError() != ERROR_DISK_FULL)
                        return "the commit did not fail with ERROR_DISK_FULL";
                    return "";
                },
                ForkOptions{false, !unnamed, -1});
            if (outcome.cannotRunHere)
                GTEST_SKIP() << "the kernel takes no filter against unnamed files";
            std::string way = unnamed ? "unnamed" : "named";
            EXPECT_EQ(outcome.failed, "") << c.what << ", " << way;
            EXPECT_EQ(Read("f.bmp"), "before") << c.what << ", " << way;
            EXPECT_EQ(Entries(), std::set<std::string>{"f.bmp"}) << c.what << ", " << way;
        }
    }
}

// A file with two names is written in place; on a file system too full for the new contents the
// write fails before the old contents are touched, and when they fit both names see them. Run in
// a mount namespace of its own on a small tmpfs.
TEST_F(ReplacingFileTest, InPlaceWriteReservesItsSizeBeforeTouchingTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    constexpr size_t kOld = 64 * 1024;
    constexpr size_t kFree = 40 * 1024;
    struct Case {
        const char* what;
        size_t size;
        bool fits;
    };
    for (const Case& c : {Case{"too large", 128 * 1024, false}, Case{"fits", 80 * 1024, true}}) {
        const std::string small = PathOf("small");
        fs::create_directory(small);
        const StepsOutcome outcome = RunForkedSteps([&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
                return kStepsCannotRunHere;
            const std::string f = small + "/f.bmp", g = small + "/g.bmp";
            WriteWholeFile(f, std::string(kOld, 'o'));
            if (::link(f.c_str(), g.c_str()) != 0)
                return "the second name was not made";
            // Fills the file system, then leaves kFree of it.
            int filler = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            const std::string block(4096, 'x');
            off_t filled = 0;
            for (ssize_t n; (n = ::write(filler, block.data(), block.size())) > 0;)
                filled += n;
            if (::ftruncate(filler, filled - static_cast<off_t>(kFree)) != 0)
                return "the filler was not cut back";
            ::close(filler);

            const std::string contents(c.size, 'n');
            HANDLE file = CreateReplacingFileA(f.c_str(), 0, 0, c.size);
            if (file == INVALID_HANDLE_VALUE)
                return "the replacing file was not made";
            DWORD written = 0;
            BOOL headers = WriteFile(file, contents.data(), 54, &written, nullptr);
            BOOL pixels = WriteFile(file, contents.data() + 54, static_cast<DWORD>(c.size - 54),
                                    &written, nullptr);
            DWORD error = GetLastError();
            BOOL committed = CommitReplacingFile(file);
            if (!headers || pixels != c.fits || committed != c.fits)
                return std::string("the headers, pixels and commit said ") +
                       (headers ? "TRUE" : "FALSE") + ", " + (pixels ? "TRUE" : "FALSE") + ", " +
                       (committed ? "TRUE" : "FALSE");
            if (!c.fits && (error != ERROR_DISK_FULL || GetLastError() != ERROR_DISK_FULL))
                return "the failure was not ERROR_DISK_FULL";
            const std::string expected = c.fits ? contents : std::string(kOld, 'o');
            if (ReadWholeFile(f) != expected || ReadWholeFile(g) != expected)
                return "the two names do not both hold the expected contents";
            return fs::hard_link_count(f) == 2 ? "" : "the file lost its second name";
        });
        if (outcome.cannotRunHere)
            GTEST_SKIP() << "no mount namespace with a tmpfs here";
        EXPECT_EQ(outcome.failed, "") << c.what;
        fs::remove(small);
    }
}

// Where the file system cannot reserve space, a file is written in place only as far as the blocks
// it already has reach: a smaller picture is written, a larger one fails before anything is
// touched.
TEST_F(ReplacingFileTest, WithoutReservationsOnlyWhatTheFileAlreadyHoldsIsRewritten)
{
    constexpr size_t kOld = 64 * 1024;
    for (size_t size : {size_t{16 * 1024}, size_t{128 * 1024}}) {
        const bool fits = size < kOld;
        std::ofstream(PathOf("f.bmp"), std::ios::binary) << std::string(kOld, 'o');
        fs::remove(PathOf("g.bmp"));
        fs::create_hard_link(PathOf("f.bmp"), PathOf("g.bmp"));
        const StepsOutcome outcome = RunForkedSteps([&]() -> std::string {
            if (!RefuseReservations())
                return kStepsCannotRunHere;
            const std::string contents(size, 'n');
            HANDLE file = CreateReplacingFileA(PathOf("f.bmp").c_str(), 0, 0, size);
            if (file == INVALID_HANDLE_VALUE)
                return "the replacing file was not made";
            DWORD written = 0;
            BOOL wrote =
                WriteFile(file, contents.data(), static_cast<DWORD>(size), &written, nullptr);
            if (wrote != fits || (!fits && GetLastError() != ERROR_NOT_SUPPORTED))
                return std::string("the write said ") + (wrote ? "TRUE" : "FALSE") +
                       " with error " + std::to_string(GetLastError());
            return CommitReplacingFile(file) == fits ? "" : "the commit's result was wrong";
        });
        if (outcome.cannotRunHere)
            GTEST_SKIP() << "the kernel takes no filter against fallocate";
        EXPECT_EQ(outcome.failed, "") << size;
        const std::string expected = fits ? std::string(size, 'n') : std::string(kOld, 'o');
        EXPECT_EQ(Read("f.bmp"), expected) << size;
        EXPECT_EQ(Read("g.bmp"), expected) << size;
    }
}

TEST_F(ReplacingFileTest, CommitTakesOnlyAReplacingFile)
{
    HANDLE plain =
        CreateFileA(PathOf("plain").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CommitReplacingFile(plain));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(plain));
}

TEST_F(ReplacingFileTest, AbandonRemovesThePendingTemporariesOnly)
{
    for (const char* name : {".tw00000001.tmp", ".tw00000002.tmp", ".tw00000003.tmp"})
        std::ofstream(PathOf(name)) << "partial";
    int folder = ::open(m_folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    int first = RegisterTemporaryFile(folder, ".tw00000001.tmp");
    int second = RegisterTemporaryFile(folder, ".tw00000002.tmp");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ForgetTemporaryFile(second);

    AbandonTemporaryFiles();
    ForgetTemporaryFile(first);
    ::close(folder);
    EXPECT_EQ(Entries(), (std::set<std::string>{".tw00000002.tmp", ".tw00000003.tmp"}));
}

// The first pending temporary puts the handler where the program left the default action, and
// nowhere else.
TEST_F(ReplacingFileTest, HandlersGoOnlyWhereTheDefaultActionWas)
{
    const StepsOutcome outcome = RunForkedSteps([&]() -> std::string {
        std::signal(SIGTERM, SIG_IGN);
        int folder = ::open(m_folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ForgetTemporaryFile(RegisterTemporaryFile(folder, ".tw0000000a.tmp"));
        struct sigaction interrupt {
        }, terminate{};
        ::sigaction(SIGINT, nullptr, &interrupt);
        ::sigaction(SIGTERM, nullptr, &terminate);
        if (terminate.sa_handler != SIG_IGN)
            return "a handler replaced the ignored SIGTERM";
        if (interrupt.sa_handler == SIG_DFL || interrupt.sa_handler == SIG_IGN)
            return "no handler went where SIGINT had its default action";
        // The handler ends the program by the signal itself.
        ::raise(SIGINT);
        return "the handler did not end the program";
    });
    EXPECT_EQ(outcome.failed, "ended by signal " + std::to_string(SIGINT));
}

} // namespace

namespace {

// What a commit made under a name, and the removal that takes only that file: a new name, a
// replaced file, a file with several names (written in place), a link (written through), and a
// made file that someone else replaced or removed afterwards.
TEST_F(ReplacingFileTest, AMadeFileIsRemovedOnlyWhileItsNameStillHoldsIt)
{
    std::ofstream(PathOf("old.bmp")) << "before";
    std::ofstream(PathOf("linked.bmp")) << "before";
    fs::create_hard_link(PathOf("linked.bmp"), PathOf("second name.bmp"));
    std::ofstream(PathOf("pointed.bmp")) << "before";
    fs::create_symlink("pointed.bmp", PathOf("link.bmp"));
    HANDLE folder = OpenTargetFolderA(m_folder.Path().c_str());
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    auto commit = [&](const char* name, FILE_ID_INFO* made) {
        HANDLE file = CreateReplacingFileInA(folder, name, 0, 0, 5);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        return WriteFile(file, "after", 5, &written, nullptr) && CommitReplacingFile(file, made);
    };

    const struct {
        const char* name;
        bool made;
    } cases[] = {{"new.bmp", true}, {"old.bmp", true}, {"linked.bmp", false}, {"link.bmp", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FILE_ID_INFO made{1, 1, 1};
        ASSERT_TRUE(commit(c.name, &made));
        EXPECT_EQ(Read(c.name), "after");
        if (!c.made) {
            EXPECT_EQ(made.FileId, 0u);
            continue;
        }
        struct stat status;
        ASSERT_EQ(::lstat(PathOf(c.name).c_str(), &status), 0);
        EXPECT_EQ(made.VolumeSerialNumber, static_cast<ULONGLONG>(status.st_dev));
        EXPECT_EQ(made.FileId, static_cast<ULONGLONG>(status.st_ino));
        EXPECT_TRUE(DeleteMadeFileInA(folder, c.name, made));
        EXPECT_FALSE(fs::exists(fs::symlink_status(PathOf(c.name))));
    }
    EXPECT_EQ(Read("pointed.bmp"), "after") << "the link was not written through";
    EXPECT_EQ(Read("second name.bmp"), "after");

    // Put aside by another: a file renamed over the made one, a link, or nothing at all.
    FILE_ID_INFO made{};
    ASSERT_TRUE(commit("swapped.bmp", &made));
    std::ofstream(PathOf("foreign")) << "someone else's";
    fs::rename(PathOf("foreign"), PathOf("swapped.bmp"));
    EXPECT_FALSE(DeleteMadeFileInA(folder, "swapped.bmp", made));
    EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
    EXPECT_EQ(Read("swapped.bmp"), "someone else's");
    fs::remove(PathOf("swapped.bmp"));
    fs::create_symlink("pointed.bmp", PathOf("swapped.bmp"));
    EXPECT_FALSE(DeleteMadeFileInA(folder, "swapped.bmp", made));
    EXPECT_TRUE(fs::is_symlink(PathOf("swapped.bmp")));
    fs::remove(PathOf("swapped.bmp"));
    EXPECT_FALSE(DeleteMadeFileInA(folder, "swapped.bmp", made));
    // Only a name of the folder itself, never a path through it.
    ASSERT_TRUE(commit("kept.bmp", &made));
    EXPECT_FALSE(DeleteMadeFileInA(
        folder, ("../" + fs::path(m_folder.Path()).filename().string() + "/kept.bmp").c_str(),
        made));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(Read("kept.bmp"), "after");

    // The same folder however reached, and no other.
    fs::create_directory(PathOf("sub"));
    fs::create_directory_symlink(".", PathOf("here"));
    HANDLE again = OpenTargetFolderA(PathOf("here").c_str());
    HANDLE sub = OpenTargetFolderA(PathOf("sub").c_str());
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    ASSERT_NE(sub, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(IsSameFolder(folder, again));
    EXPECT_FALSE(IsSameFolder(folder, sub));
    EXPECT_FALSE(IsSameFolder(folder, nullptr));
    CloseHandle(sub);
    CloseHandle(again);
    CloseHandle(folder);
}

} // namespace

namespace {

// File systems give a freed file number again at once: a made file removed by another and a new
// file made under its name, which may well get the same number, is still not the made file.
TEST_F(ReplacingFileTest, AFileMadeAnewUnderTheSameNumberIsNotTheMadeFile)
{
    HANDLE folder = OpenTargetFolderA(m_folder.Path().c_str());
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    bool reused = false;
    for (int attempt = 0; attempt < 100 && !reused; ++attempt) {
        HANDLE file = CreateReplacingFileInA(folder, "again.bmp", 0, 0, 5);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        FILE_ID_INFO made{};
        ASSERT_TRUE(WriteFile(file, "after", 5, &written, nullptr));
        ASSERT_TRUE(CommitReplacingFile(file, &made));
        fs::remove(PathOf("again.bmp"));
        std::ofstream(PathOf("again.bmp")) << "someone else's";
        struct stat status;
        ASSERT_EQ(::lstat(PathOf("again.bmp").c_str(), &status), 0);
        if (static_cast<ULONGLONG>(status.st_ino) != made.FileId) {
            fs::remove(PathOf("again.bmp"));
            continue;
        }
        reused = true;
        EXPECT_FALSE(DeleteMadeFileInA(folder, "again.bmp", made));
        EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
        EXPECT_EQ(Read("again.bmp"), "someone else's");
    }
    CloseHandle(folder);
    if (!reused)
        GTEST_SKIP() << "this file system gave no freed number again";
}

} // namespace
