// A writer interrupted in the middle of a frame: killed outright where the file system has
// unnamed files, or stopped by SIGINT or SIGTERM where it has not. Neither may leave a temporary
// file, and the file that was there stays whole.

#include "output/GrabberCallback.h"
#include "platform/win32/TemporaryFiles.h"
#include "tests/output/OutputFolder.h"
#include "tests/support/ForkedCall.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace {

const std::string kEarlier = "the earlier picture";
// Big enough that the write takes a while to watch.
constexpr size_t kFrameBytes = 64 * 1024 * 1024;

using InterruptedWrite = OutputFolderTest;

std::vector<unsigned char>& BigFrame()
{
    static std::vector<unsigned char> frame = OutputFolderTest::Pixels(kFrameBytes);
    return frame;
}

int WriteBigFrame()
{
    CGrabberCallback sink;
    sink.m_width = 4096;
    sink.m_height = 4096;
    sink.m_frameCounter = 1;
    sink.m_fileNamePattern = "keep.bmp";
    sink.BufferCB(0.0, BigFrame().data(), static_cast<LONG>(BigFrame().size()));
    return 0;
}

// Every entry of the folder, hidden ones included.
std::set<std::string> Entries()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.insert(entry.path().filename().string());
    return names;
}

// keep.bmp holds the earlier picture, or the whole new frame if it got there first.
void ExpectKeepIsWhole()
{
    std::vector<unsigned char> bytes = OutputFolderTest::Read("keep.bmp");
    if (bytes.size() == kEarlier.size()) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kEarlier);
        return;
    }
    ASSERT_EQ(bytes.size(), 54 + kFrameBytes) << "a half-written picture";
    EXPECT_TRUE(std::equal(BigFrame().begin(), BigFrame().end(), bytes.begin() + 54));
}

// Watches until seen() says the child is in the middle of its frame; false when the child ended
// first or the time ran out.
template <typename Seen> bool CatchMidFrame(pid_t child, Seen seen)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (seen())
            return true;
        int status;
        if (::waitpid(child, &status, WNOHANG) == child)
            return false;
    }
    return false;
}

TEST_F(InterruptedWrite, KilledWithUnnamedFilesLeavesNothingBehind)
{
    Put("keep.bmp", kEarlier);
    BigFrame();
    std::string folder = std::filesystem::current_path().string();
    pid_t child = StartForked(WriteBigFrame);
    ASSERT_GT(child, 0);

    std::string fds = "/proc/" + std::to_string(child) + "/fd";
    // An unnamed file shows among the writer's descriptors as "FOLDER/#inode (deleted)".
    bool caught = CatchMidFrame(child, [&] {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
            std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            if (target.rfind(folder + "/#", 0) == 0)
                return true;
        }
        return false;
    });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(caught) << "the frame was not seen being written";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(Entries(), std::set<std::string>{"keep.bmp"});
    ExpectKeepIsWhole();
}

struct SignalCase {
    const char* name;
    int signal;
    // The program handles the signal itself, and removes the temporaries in its handler.
    bool ownHandler;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalledWrite : public OutputFolderTest, public testing::WithParamInterface<SignalCase> {};

void OwnHandler(int)
{
    AbandonTemporaryFiles();
    _exit(3);
}

TEST_P(SignalledWrite, WithoutUnnamedFilesTheTemporaryGoesWithTheProgram)
{
    const SignalCase& c = GetParam();
    Put("keep.bmp", kEarlier);
    BigFrame();
    ForkOptions options;
    options.withoutUnnamedFiles = true;
    pid_t child = StartForked(
        [&] {
            if (c.ownHandler)
                std::signal(c.signal, OwnHandler);
            return WriteBigFrame();
        },
        options);
    ASSERT_GT(child, 0);

    bool caught = CatchMidFrame(child, [] {
        for (const std::string& name : Entries())
            if (name.rfind(".tw", 0) == 0)
                return true;
        return false;
    });
    ::kill(child, c.signal);
    int status = 0;
    ASSERT_TRUE(WaitForked(child, std::chrono::seconds(20), &status))
        << "the signal did not end it";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kForkSetUpFailed)
        GTEST_SKIP() << "the kernel takes no filter against unnamed files";
    ASSERT_TRUE(caught) << "the frame was not seen being written";
    if (c.ownHandler) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "the program's handler ran";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << "ended by the signal's default action";
    }

    EXPECT_EQ(Entries(), std::set<std::string>{"keep.bmp"});
    ExpectKeepIsWhole();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledWrite,
                         testing::Values(SignalCase{"Terminate", SIGTERM, false},
                                         SignalCase{"Interrupt", SIGINT, false},
                                         SignalCase{"InterruptHandledByTheProgram", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
