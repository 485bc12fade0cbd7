// The capture procedure and the capture command over the scripted media graph: every way a
// capture can fail, what the user is shown, the teardown order, and what the dialog keeps.

#include "tests/capture/CaptureTestSupport.h"
#include "tests/capture/ScriptedGraph.h"
#include "tests/support/TempDir.h"

#include "platform/com/ComObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <sys/stat.h>

namespace {

const std::vector<std::string> kFailed{"Image capture failed"};
const std::vector<std::string> kSaved{"Image saved successfully"};

// Shared by the plain tests and both parameterised suites below. The script delivers two frames of
// 320 * 240 * 3 = 230400 bytes unless a test changes it after SetUp.
class CaptureProcedure : public testing::Test {
protected:
    void SetUp() override
    {
        RegisterScriptedGraph();
        Script().framesToDeliver = 2;
        Script().frameBytes = 320 * 240 * 3;
        Script().currentBuffer.assign(320 * 240 * 3, 0x5A);
        // Taken before a dialog or graph exists, so that a later count equal to this one means the
        // capture gave back every platform object it took.
        aliveBefore = PlatformObjectsAlive();
    }
    // Armed creation failures live outside the script, so they are cleared here; one left over
    // would break the next test's capture.
    void TearDown() override { CoClearClassFailuresForTesting(); }

    // The teardown's releases, in order: those after the pin routines, which end before Render.
    std::vector<std::string> Releases() const
    {
        std::vector<std::string> releases;
        // When Render was never logged, Position gives the log's size and the result is empty.
        for (size_t i = Position("Render"); i < Script().log.size(); ++i) {
            if (Script().log[i].rfind("Release:", 0) == 0)
                releases.push_back(Script().log[i]);
        }
        return releases;
    }
    // Index of the entry's first occurrence, or the log's size when it is absent. An absent entry
    // therefore passes as the later side of a "less than" check and fails as the earlier side,
    // which matters when reading the order checks below.
    size_t Position(const std::string& entry) const
    {
        auto it = std::find(Script().log.begin(), Script().log.end(), entry);
        return static_cast<size_t>(it - Script().log.begin());
    }

    TempDir dir;
    long aliveBefore = 0;
};

// One way for a capture to go wrong, with the message boxes the user should see for it. A case may
// still expect kSaved, where the procedure carries on despite the failure.
struct FailureCase {
    const char* name;
    // Run inside the test body, after SetUp has made a fresh script; a change made while the table
    // is being built would be lost.
    std::function<void()> arrange;
    bool useCallback;
    std::vector<std::string> boxes;
};

// googletest finds this by argument type and uses it in its messages, where it would otherwise
// dump the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CaptureFailure : public CaptureProcedure, public testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailure, ShowsTheCommandsBoxesAndReleasesEverything)
{
    const FailureCase& c = GetParam();
    // Has to come before the command, which meets the failure while it builds or runs the graph.
    c.arrange();
    CTarnwickDlg dlg;
    CaptureRun run =
        RunCaptureCommand(dlg, "stream.asf", dir.File("f%d.bmp").c_str(), c.useCallback);

    // The whole list is compared, so a missing box, an extra one or a different order fails.
    // RenderFails, for example, shows its own text first and the general failure second.
    EXPECT_EQ(run.boxes, c.boxes);
    EXPECT_EQ(dlg.m_pGrabber, nullptr);
    // Holds for early exits as well as for full runs: whatever was created before the failing step
    // must be released again.
    EXPECT_EQ(PlatformObjectsAlive(), aliveBefore);
}

// The cases follow the procedure roughly from creation through connection to delivery. Each name
// becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureFailure,
    testing::Values(
        FailureCase{"GraphNotCreated",
                    [] { CoFailClassCreationForTesting(CLSID_FilterGraph, E_OUTOFMEMORY); }, true,
                    kFailed},
        FailureCase{"ReaderNotCreated",
                    [] { CoFailClassCreationForTesting(CLSID_WMAsfReader, REGDB_E_CLASSNOTREG); },
                    true, kFailed},
        FailureCase{"GrabberNotCreated",
                    [] { CoFailClassCreationForTesting(CLSID_SampleGrabber, E_FAIL); }, true,
                    kFailed},
        // The renderer's creation is not examined: the capture goes on without it.
        FailureCase{"RendererNotCreated",
                    [] { CoFailClassCreationForTesting(CLSID_NullRenderer, E_FAIL); }, true,
                    kSaved},
        FailureCase{"LoadFails", [] { Script().loadResult = VFW_E_NOT_FOUND; }, true, kFailed},
        FailureCase{"NoGrabberInterface", [] { Script().grabberHasInterface = false; }, true,
                    kFailed},
        // A failed connection is not examined; it shows up, if at all, at Render.
        FailureCase{"ConnectFails", [] { Script().connectResult = VFW_E_CANNOT_CONNECT; }, true,
                    kSaved},
        FailureCase{"RenderFails",
                    [] { Script().renderResult = VFW_E_CANNOT_RENDER; },
                    true,
                    {"Could not render grabber output pin\r\n", "Image capture failed"}},
        FailureCase{"NoMediaEvent", [] { Script().graphHasEvent = false; }, true, kFailed},
        FailureCase{"NoMediaControl", [] { Script().graphHasControl = false; }, true, kFailed},
        FailureCase{"ExceptionInside", [] { Script().throwInSetMediaType = true; }, true, kFailed},
        FailureCase{"SnapshotFails",
                    [] { Script().sizeQueryResult = VFW_E_WRONG_STATE; },
                    false,
                    {"VFW_E_WRONG_STATE", "Image capture failed"}},
        // Nothing saved is no success.
        FailureCase{"NoFrameDelivered", [] { Script().framesToDeliver = 0; }, true, kFailed},
        // Without the connected size the frame files could not say what they hold.
        FailureCase{"ConnectedFormatUnreadable", [] { Script().formatType = GUID_NULL; }, true,
                    kFailed}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureProcedure, CallbackModeTearsDownInOrderAfterTheWaitAndThePause)
{
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, "stream.asf", dir.File("f%d.bmp").c_str(), true);
    ASSERT_EQ(run.boxes, kSaved);

    // Only the relative order is checked; other entries may lie between two steps.
    const std::vector<std::string> steps{"Load:stream.asf",
                                         "AddFilter:Sample Grabber",
                                         "SetMediaType",
                                         "AddFilter:Null Renderer",
                                         "Connect",
                                         "Render",
                                         "SetOneShot:0",
                                         "SetBufferSamples:1",
                                         "GetConnectedMediaType",
                                         "SetCallback:sink:1",
                                         "Run",
                                         "WaitForCompletion",
                                         "SetCallback:null:1",
                                         "Stop",
                                         "Release:control"};
    // A step missing from the middle gets the log's size as its position and fails in the next
    // round, as the earlier side. The last step has no next round; the exact release list below
    // covers it.
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_LT(Position(steps[i - 1]), Position(steps[i]))
            << steps[i - 1] << " before " << steps[i];
    // Compared as a whole, so an extra, missing or repeated release fails too. The control
    // interface goes first and the reader last.
    EXPECT_EQ(Releases(), (std::vector<std::string>{
                              "Release:control", "Release:samplegrabber", "Release:event",
                              "Release:graph", "Release:grabber", "Release:pin", "Release:renderer",
                              "Release:filesource", "Release:reader"}));
    EXPECT_EQ(std::count(Script().log.begin(), Script().log.end(), "GetCurrentBuffer"), 0);
    EXPECT_EQ(PlatformObjectsAlive(), aliveBefore);
}

TEST_F(CaptureProcedure, BufferModeTakesTheSnapshotBeforeStoppingAndSetsNoCallback)
{
    CTarnwickDlg dlg;
    CaptureRun run = RunCaptureCommand(dlg, "stream.asf", dir.File("shot.bmp").c_str(), false);
    ASSERT_EQ(run.boxes, kSaved);

    // The snapshot needs the finished stream's last buffer while the graph has not been stopped,
    // so it must fall between the two.
    EXPECT_LT(Position("WaitForCompletion"), Position("GetCurrentBuffer"));
    EXPECT_LT(Position("GetCurrentBuffer"), Position("Stop"));
    // Checks each entry by prefix, which covers both setting the sink and clearing it with null.
    for (const std::string& entry : Script().log)
        EXPECT_EQ(entry.rfind("SetCallback", 0), std::string::npos) << entry;
    // 54 header bytes and 230400 frame bytes make 230454.
    EXPECT_EQ(ReadFileBytes(dir.File("shot.bmp")).size(), 54u + 320 * 240 * 3);
    EXPECT_EQ(PlatformObjectsAlive(), aliveBefore);
}

TEST_F(CaptureProcedure, WithoutAControlInterfaceNothingIsRunOrStopped)
{
    Script().graphHasControl = false;
    CTarnwickDlg dlg;
    RunCaptureCommand(dlg, "stream.asf", dir.File("f%d.bmp").c_str(), true);
    // A position equal to the log's size means that the entry never appeared.
    EXPECT_EQ(Position("Run"), Script().log.size());
    EXPECT_EQ(Position("Stop"), Script().log.size());
    // The same order as in a full teardown, with only the control interface left out, since there
    // was none to release.
    EXPECT_EQ(Releases(),
              (std::vector<std::string>{"Release:samplegrabber", "Release:event", "Release:graph",
                                        "Release:grabber", "Release:pin", "Release:renderer",
                                        "Release:filesource", "Release:reader"}));
}

TEST_F(CaptureProcedure, TwoCallbackCapturesBothNumberFromOneWithTheConnectedSize)
{
    // The size comes from the connected format, while the file's length follows the bytes
    // delivered; the two are set independently here, so 30 bytes stand for a 176 x 144 picture.
    Script().bmiHeader.biWidth = 176;
    Script().bmiHeader.biHeight = 144;
    Script().framesToDeliver = 3;
    Script().frameBytes = 30;
    CTarnwickDlg dlg;
    ASSERT_EQ(RunCaptureCommand(dlg, "stream.asf", dir.File("f%d.bmp").c_str(), true).boxes,
              kSaved);
    // The counter holds the next frame's number: it starts at 1 and three frames leave it at 4.
    // The second capture, with two frames, ends at 3, which shows that it began again from 1.
    EXPECT_EQ(dlg.m_grabberCallback.m_frameCounter, 4);
    // The thread stays in COM after a capture, so the next one gets S_FALSE and goes on alike.
    EXPECT_EQ(CoInitialize(NULL), S_FALSE);

    // One frame fewer and twice the bytes, so that the files show which capture wrote them: f1 and
    // f2 are replaced at 60 bytes, while f3 keeps its 30.
    Script().framesToDeliver = 2;
    Script().frameBytes = 60;
    ASSERT_EQ(RunCaptureCommand(dlg, "stream.asf", dir.File("f%d.bmp").c_str(), true).boxes,
              kSaved);
    EXPECT_EQ(dlg.m_grabberCallback.m_frameCounter, 3);

    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f1.bmp", "f2.bmp", "f3.bmp"}));
    EXPECT_EQ(ReadFileBytes(dir.File("f1.bmp")).size(), 54u + 60);
    EXPECT_EQ(ReadFileBytes(dir.File("f2.bmp")).size(), 54u + 60);
    // Left from the first capture, which delivered one frame more.
    EXPECT_EQ(ReadFileBytes(dir.File("f3.bmp")).size(), 54u + 30);

    std::vector<BYTE> bytes = ReadFileBytes(dir.File("f1.bmp"));
    BITMAPINFOHEADER header;
    // The info header follows the 14-byte file header. It is copied out because that offset need
    // not be aligned for the struct.
    std::memcpy(&header, bytes.data() + 14, sizeof(header));
    EXPECT_EQ(header.biWidth, 176);
    EXPECT_EQ(header.biHeight, 144);
}

// One event code that ends the wait, in one mode, with what the user sees and whether the
// procedure carries on after it.
struct EndingCase {
    const char* name;
    LONG completionCode;
    bool useCallback;
    std::vector<std::string> boxes;
    // Whether the 1000 ms pause and, in buffer mode, the snapshot follow the wait.
    bool goesOn;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class CaptureEnding : public CaptureProcedure, public testing::WithParamInterface<EndingCase> {};

// A stream that broke fails the capture at once; a stop by the user counts as the stream's end.
// Either way the teardown is whole and the frame files written stay.
TEST_P(CaptureEnding, DecidesByTheEventCodeAndKeepsTheFramesWritten)
{
    const EndingCase& c = GetParam();
    Script().completionCode = c.completionCode;
    CTarnwickDlg dlg;
    // Buffer mode saves one picture under a plain name; callback mode needs the %d to number its
    // frames.
    const std::string target = dir.File(c.useCallback ? "f%d.bmp" : "shot.bmp");
    // A steady clock, so that an adjustment of the system time during the run cannot distort the
    // measured pause.
    const auto start = std::chrono::steady_clock::now();
    CaptureRun run = RunCaptureCommand(dlg, "stream.asf", target.c_str(), c.useCallback);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(run.boxes, c.boxes);
    if (c.useCallback) {
        // Both frames are expected even for a broken stream: the sink writes during the run,
        // before the event code is looked at.
        EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"f1.bmp", "f2.bmp"}));
    } else {
        EXPECT_EQ(FileExists(dir.File("shot.bmp")), c.goesOn);
    }
    // A snapshot makes two calls, one asking for the size and one copying the buffer. Callback
    // mode, or a broken stream, makes none.
    EXPECT_EQ(std::count(Script().log.begin(), Script().log.end(), "GetCurrentBuffer"),
              !c.useCallback && c.goesOn ? 2 : 0);
    if (c.goesOn) {
        // The time also covers driving the dialog, so a slow machine cannot break this bound. The
        // upper bound in the other branch does rely on everything but the pause taking less than a
        // second.
        EXPECT_GE(took, std::chrono::milliseconds(1000));
    } else {
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the pause was not skipped";
    }
    if (c.useCallback) {
        EXPECT_LT(Position("WaitForCompletion"), Position("SetCallback:null:1"));
    }
    EXPECT_LT(Position("WaitForCompletion"), Position("Stop"));
    // The check before this one would pass with Stop absent, since its position would then be the
    // log's size; this one requires the entry.
    EXPECT_LT(Position("Stop"), Script().log.size());
    EXPECT_EQ(dlg.m_pGrabber, nullptr);
    EXPECT_EQ(PlatformObjectsAlive(), aliveBefore);
}

// EC_COMPLETE in buffer mode is left to the buffer mode test above, which has the same outcome.
// The two abort codes appear in both modes.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureEnding,
    testing::Values(EndingCase{"CompleteCallback", EC_COMPLETE, true, kSaved, true},
                    EndingCase{"UserAbortCallback", EC_USERABORT, true, kSaved, true},
                    EndingCase{"UserAbortBuffer", EC_USERABORT, false, kSaved, true},
                    EndingCase{"ErrorAbortCallback", EC_ERRORABORT, true, kFailed, false},
                    EndingCase{"ErrorAbortBuffer", EC_ERRORABORT, false, kFailed, false}),
    [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(CaptureProcedure, ALostFrameFailsTheCaptureAndKeepsWhatWasWritten)
{
    // Frame 2's name is a folder, which no frame file replaces; frames 1 and 3 are written.
    ASSERT_EQ(mkdir(dir.File("1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("2").c_str(), 0755), 0);
    // A folder standing where the second frame's file should go makes that one frame fail without
    // touching its neighbours.
    ASSERT_EQ(mkdir(dir.File("2/frame.bmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("3").c_str(), 0755), 0);
    Script().framesToDeliver = 3;
    Script().frameBytes = 12;
    CTarnwickDlg dlg;
    testing::internal::CaptureStdout();
    // The number is in the folder part, so each frame has its own folder: 1/frame.bmp,
    // 2/frame.bmp, 3/frame.bmp.
    CaptureRun run = RunCaptureCommand(dlg, "stream.asf", dir.File("%d/frame.bmp").c_str(), true);
    std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(run.boxes, kFailed);
    // Exactly one line for three frames: only frame 2 failed, and frame 3 was still tried after
    // it.
    EXPECT_EQ(output, "INVALID_HANDLE_VALUE\r\n");
    EXPECT_TRUE(FileExists(dir.File("1/frame.bmp")));
    EXPECT_TRUE(FileExists(dir.File("3/frame.bmp")));
}

} // namespace
