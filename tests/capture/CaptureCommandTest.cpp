// The "Capture Pic" command over the scripted media graph: what it reads from the dialog, what it
// keeps, and when it runs no capture at all.

#include "tests/capture/CaptureTestSupport.h"
#include "tests/capture/ScriptedGraph.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

// Expects each capture to write into a temporary folder of its own, so that a folder listing shows
// just what the commands of one test left there.
class CaptureCommand : public testing::Test {
protected:
    void SetUp() override
    {
        RegisterScriptedGraph();
        Script().framesToDeliver = 2;
        Script().frameBytes = 24;
        Script().currentBuffer.assign(24, 0x11);
        previous = std::filesystem::current_path();
        // Names without a folder, such as bitmap1.bmp or Test.bmp, resolve against the process's
        // current directory, so the test has to stand in its own folder before a command runs.
        std::filesystem::current_path(dir.Path());
    }
    // The current directory belongs to the whole process; without this, later tests would start in
    // this test's folder.
    void TearDown() override { std::filesystem::current_path(previous); }

    bool Logged(const std::string& prefix) const
    {
        // A backward search from position 0 can match only at the start, so this is a prefix test:
        // "SetCallback" accepts "SetCallback:sink:1".
        return std::any_of(Script().log.begin(), Script().log.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }

    TempDir dir;
    std::filesystem::path previous;
};

TEST_F(CaptureCommand, EmptyAddressAsksForOneAndTouchesNothing)
{
    CTarnwickDlg dlg;
    dlg.m_strSaveTo = "earlier.bmp";
    dlg.m_grabberCallback.m_fileNamePattern = "earlier%d.bmp";
    // A command stores 0 or 1 here, so a 7 that survives shows that the mode was not even read.
    dlg.m_bUseCallback = 7;

    CaptureRun run = RunCaptureCommand(dlg, "", "new.bmp", false);

    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Please enter streaming URL"}));
    EXPECT_EQ(dlg.m_strSaveTo, "earlier.bmp");
    EXPECT_EQ(dlg.m_grabberCallback.m_fileNamePattern, "earlier%d.bmp");
    EXPECT_EQ(dlg.m_bUseCallback, 7);
    EXPECT_TRUE(Script().log.empty());
}

TEST_F(CaptureCommand, BlanksAreAnAddressAndReachTheReaderUnchanged)
{
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, "   ", "f%d.bmp", true);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Image saved successfully"}));
    EXPECT_TRUE(Logged("Load:   "));
    EXPECT_EQ(dlg.m_strURL, "   ");
}

TEST_F(CaptureCommand, EmptySaveToKeepsThePatternAndTheBuiltInNamesApplyUntilOneIsGiven)
{
    CTarnwickDlg dlg;
    ASSERT_EQ(RunCaptureCommand(dlg, "a.asf", "", true).boxes,
              (std::vector<std::string>{"Image saved successfully"}));
    // No pattern has been given yet, so the two scripted frames land under the built-in numbered
    // names.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"bitmap1.bmp", "bitmap2.bmp"}));

    ASSERT_EQ(RunCaptureCommand(dlg, "a.asf", "shot%d.bmp", true).boxes.size(), 1u);
    // Clearing the field later leaves the last text in force.
    ASSERT_EQ(RunCaptureCommand(dlg, "a.asf", "", true).boxes.size(), 1u);
    EXPECT_EQ(dlg.m_grabberCallback.m_fileNamePattern, "shot%d.bmp");
    EXPECT_EQ(dlg.m_strSaveTo, "");
}

TEST_F(CaptureCommand, BufferModeWithEmptySaveToFailsWithNoFile)
{
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, "a.asf", "", false);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Image capture failed"}));
    EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

TEST_F(CaptureCommand, ModeIsReadAnewByEachCommand)
{
    CTarnwickDlg dlg;
    RunCaptureCommand(dlg, "a.asf", "one.bmp", false);
    EXPECT_EQ(dlg.m_bUseCallback, 0);
    EXPECT_TRUE(Logged("GetCurrentBuffer"));
    EXPECT_FALSE(Logged("SetCallback"));

    // Starts the second command with a fresh script and log; the first command's GetCurrentBuffer
    // entry would otherwise fail the last check.
    RegisterScriptedGraph();
    Script().framesToDeliver = 1;
    Script().frameBytes = 24;
    RunCaptureCommand(dlg, "a.asf", "two.bmp", true);
    EXPECT_EQ(dlg.m_bUseCallback, 1);
    EXPECT_TRUE(Logged("SetCallback:sink"));
    EXPECT_FALSE(Logged("GetCurrentBuffer"));
}

TEST_F(CaptureCommand, DefaultSaveToInCallbackModeEndsHoldingTheLastFrame)
{
    Script().framesToDeliver = 3;
    CTarnwickDlg dlg;
    // A null saveTo leaves the field's initial text, which has no %d: all three frames go to
    // Test.bmp, each replacing the one before.
    CaptureRun run = RunCaptureCommand(dlg, "a.asf", nullptr, true);
    EXPECT_EQ(run.boxes, (std::vector<std::string>{"Image saved successfully"}));
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"Test.bmp"}));
    std::vector<BYTE> bytes = ReadFileBytes(dir.File("Test.bmp"));
    // The headers take 14 + 40 = 54 bytes, so byte 54 is the first one of the frame itself.
    ASSERT_EQ(bytes.size(), 54u + 24);
    // The scripted frames are filled with their number.
    EXPECT_EQ(bytes[54], 3);
}

} // namespace
