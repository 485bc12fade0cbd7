// The current-buffer snapshot against a scripted grabber: which failures it names to the user,
// what it refuses, and the file it writes.

#include "tests/capture/CaptureTestSupport.h"
#include "tests/capture/ScriptedGraph.h"
#include "tests/support/TempDir.h"
#include "tests/uisupport/MessageBoxWatcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives a dialog a scripted grabber and calls its snapshot directly, without a graph or a capture
// command. The defaults describe a good 240x180 picture, and single tests then spoil one part of
// the script.
class Snapshot : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first, because it replaces the script that the next lines fill in.
        RegisterScriptedGraph();
        Script().currentBuffer.resize(240 * 180 * 3);
        // Multiplying by 7 runs through all 256 byte values before it repeats (0, 7, ... 252, 3,
        // ...), so a shift of a few bytes or swapped colours would show.
        for (size_t i = 0; i < Script().currentBuffer.size(); ++i)
            Script().currentBuffer[i] = static_cast<BYTE>(i * 7);
        // The size 12345 does not match the 129600 bytes of pixels, and 11 and 22 are just as
        // arbitrary, so a header that was computed anew instead of copied would be noticed.
        Script().bmiHeader = BITMAPINFOHEADER{40, 240, 180, 1, 24, BI_RGB, 12345, 11, 22, 0, 0};
        grabber = CreateScriptedSampleGrabber();
        dlg.m_pGrabber = grabber;
        dlg.m_strSaveTo = dir.File("shot.bmp").c_str();
    }
    void TearDown() override
    {
        // The dialog is destroyed after TearDown, so its pointer is cleared before the fixture
        // gives up the reference it got in SetUp.
        dlg.m_pGrabber = nullptr;
        grabber->Release();
    }

    // The watcher lives for this one call, and boxes holds the texts of the latest call only.
    BOOL Save()
    {
        MessageBoxWatcher watcher;
        BOOL result = dlg.SaveCurrentBuffer();
        boxes = watcher.Texts();
        return result;
    }

    TempDir dir;
    CTarnwickDlg dlg;
    ISampleGrabber* grabber = nullptr;
    std::vector<std::string> boxes;
};

struct NamedCode {
    HRESULT code;
    const char* name;
};

// Makes failure messages show the code's name instead of the bytes of the struct.
void PrintTo(const NamedCode& c, std::ostream* os) { *os << c.name; }

// The names serve twice: as the exact text expected in the box and as the suffix of the test's
// name.
const NamedCode kNamedCodes[] = {{VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE"},
                                 {E_POINTER, "E_POINTER"},
                                 {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
                                 {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
                                 {E_INVALIDARG, "E_INVALIDARG"}};

std::string CodeName(const testing::TestParamInfo<NamedCode>& info) { return info.param.name; }

class SnapshotSizeQuery : public Snapshot, public testing::WithParamInterface<NamedCode> {};

TEST_P(SnapshotSizeQuery, NamesTheCodeAndWritesNoFile)
{
    // Set after SetUp has reset the script, so it applies to the size query that Save is about to
    // make.
    Script().sizeQueryResult = GetParam().code;
    EXPECT_FALSE(Save());
    EXPECT_EQ(boxes, (std::vector<std::string>{GetParam().name}));
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(FiveNamedCodes, SnapshotSizeQuery, testing::ValuesIn(kNamedCodes),
                         CodeName);

// Through the command the user sees the code's name first, then the failure.
class CommandWithFailingSnapshot : public testing::TestWithParam<NamedCode> {};

TEST_P(CommandWithFailingSnapshot, ShowsTwoBoxesInOrder)
{
    RegisterScriptedGraph();
    Script().sizeQueryResult = GetParam().code;
    TempDir dir;
    CTarnwickDlg dlg;
    // The name a.asf needs no file behind it, since the scripted reader only logs it. The final
    // false selects buffer mode, which is the mode that takes the snapshot.
    CaptureRun run = RunCaptureCommand(dlg, "a.asf", dir.File("shot.bmp").c_str(), false);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{GetParam().name, "Image capture failed"}));
}

INSTANTIATE_TEST_SUITE_P(FiveNamedCodes, CommandWithFailingSnapshot, testing::ValuesIn(kNamedCodes),
                         CodeName);

TEST(CommandWithUnnamedFailure, ShowsOnlyTheFailure)
{
    RegisterScriptedGraph();
    // E_FAIL is not among the five named codes, so the snapshot stays silent and the command's own
    // message stands alone.
    Script().sizeQueryResult = E_FAIL;
    TempDir dir;
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, "a.asf", dir.File("shot.bmp").c_str(), false);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Image capture failed"}));
}

TEST_F(Snapshot, WritesHeadersAndPixelsOfTheConnection)
{
    ASSERT_TRUE(Save());
    EXPECT_TRUE(boxes.empty());
    std::vector<BYTE> bytes = ReadFileBytes(dir.File("shot.bmp"));
    ASSERT_EQ(bytes.size(), 54 + Script().currentBuffer.size());

    BITMAPFILEHEADER fileHeader;
    std::memcpy(&fileHeader, bytes.data(), sizeof(fileHeader));
    EXPECT_EQ(fileHeader.bfType, 0x4D42);
    // The header is packed: its 32-bit fields are read by value, never bound to a reference.
    EXPECT_EQ(DWORD{fileHeader.bfSize}, bytes.size());
    EXPECT_EQ(DWORD{fileHeader.bfOffBits}, 54u);
    EXPECT_EQ(fileHeader.bfReserved1, 0);
    EXPECT_EQ(fileHeader.bfReserved2, 0);
    // Bytes 14 to 53 are the connection's header as it stands, biSizeImage included.
    EXPECT_EQ(std::memcmp(bytes.data() + 14, &Script().bmiHeader, 40), 0);
    EXPECT_TRUE(std::equal(Script().currentBuffer.begin(), Script().currentBuffer.end(),
                           bytes.begin() + 54));
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"shot.bmp"}));
}

// A plain function pointer is enough because the lambdas in the table capture nothing; they reach
// the script through Script().
struct RefusalCase {
    const char* name;
    void (*arrange)();
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SnapshotRefusal : public Snapshot, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SnapshotRefusal, ReturnsFalseWithNoBoxAndNoFile)
{
    // Runs after SetUp, so its change to the script is still in place when Save is called.
    GetParam().arrange();
    EXPECT_FALSE(Save());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

// Each case changes one field, so the refusal can be traced to it. 87 bytes is one less than a
// VIDEOINFOHEADER.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotRefusal,
    testing::Values(
        RefusalCase{"UnnamedSizeQueryFailure", [] { Script().sizeQueryResult = E_FAIL; }},
        RefusalCase{"CopyFails", [] { Script().copyResult = E_UNEXPECTED; }},
        RefusalCase{"NoConnectedType", [] { Script().mediaTypeResult = VFW_E_NOT_CONNECTED; }},
        RefusalCase{"OtherFormatType", [] { Script().formatType = FORMAT_WaveFormatEx; }},
        RefusalCase{"FormatBlockOf87Bytes", [] { Script().formatBytes = 87; }},
        RefusalCase{"NoFormatBlock", [] { Script().hasFormatBlock = false; }}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The accepting side of two limits: S_FALSE is a success code, so a comparison with S_OK would
// wrongly refuse it, and 88 bytes is exactly the size of a VIDEOINFOHEADER.
TEST_F(Snapshot, SuccessCodeOtherThanOkAndA88ByteFormatBlockAreTaken)
{
    Script().sizeQueryResult = S_FALSE;
    Script().formatBytes = 88;
    EXPECT_TRUE(Save());
    EXPECT_TRUE(FileExists(dir.File("shot.bmp")));
}

TEST_F(Snapshot, EmptySaveToCreatesNothing)
{
    dlg.m_strSaveTo = "";
    EXPECT_FALSE(Save());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Snapshot, SaveToIsAPlainNameAndReplacesAnExistingFile)
{
    std::string name = dir.File("shot%d.bmp");
    // The temporary stream closes at the end of this statement, so the old contents are on disk
    // before the snapshot replaces them.
    std::ofstream(name) << "earlier contents";
    dlg.m_strSaveTo = name.c_str();
    ASSERT_TRUE(Save());
    // The %d stays in the name as it is: a snapshot has no frame number to put there.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"shot%d.bmp"}));
    // The exact size shows that the old text was replaced and not added to.
    EXPECT_EQ(ReadFileBytes(name).size(), 54 + Script().currentBuffer.size());
}

TEST_F(Snapshot, FailedWriteReturnsFalseAndLeavesTheEarlierFile)
{
    std::ofstream(dir.File("shot.bmp")) << "earlier contents";
    // The write runs in a child under a file-size limit the frame cannot fit.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 4096 bytes hold the headers but not the 129654 bytes of the whole file, so the write
        // fails partway. The limit is set in the child alone and leaves the test process as it
        // was.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 0 means the snapshot returned false, as it should, and 1 means it claimed
        // success. _exit skips the exit handlers and buffered output copied from the parent.
        _exit(dlg.SaveCurrentBuffer() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Crossing the limit raises SIGXFSZ, which by default kills the process. A normal exit is
    // required here, so the failure has to reach the snapshot as a write error.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the snapshot reported a failed write as saved";
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"shot.bmp"}));
    std::vector<BYTE> bytes = ReadFileBytes(dir.File("shot.bmp"));
    // Together with the single folder entry, this shows that the partial write neither damaged the
    // old file nor left another one beside it.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier contents");
}

} // namespace
