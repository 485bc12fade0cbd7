// Allocation failures inside the two writers: this program replaces the global operator new, so
// that a test can make the nth allocation on its thread fail, and walks the failure through every
// allocation of one frame. The sink must count a failed frame and return, the snapshot must let go
// of its frame buffer and format block (AddressSanitizer's leak check sees any that stays), and
// neither may end the process or leave a temporary file. A whole capture on the real graph has the
// nth allocation of its own threads (the reader's, the decoder's, the writers') fail: it must end,
// and as a failed capture only with a memory reason.

#include "output/GrabberCallback.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/capture/ScriptedGraph.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/ErrorInfo.h"
#include "platform/directshow/base/HandoffQueue.h"
#include "platform/directshow/graph/FilterGraphManager.h"
#include "platform/directshow/filters/AsfReader.h"
#include "platform/directshow/filters/NullRenderer.h"
#include "platform/directshow/filters/SampleGrabberFilter.h"
#include "platform/win32/WaitPump.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

namespace {

// Allocations on this thread still to succeed before one fails; negative: none fails.
thread_local long t_allocationsBeforeFailure = -1;
thread_local bool t_failureMade = false;

void FailAllocationAfter(long count)
{
    t_failureMade = false;
    t_allocationsBeforeFailure = count;
}

// Stops failing; whether the armed failure was made.
bool StopFailingAllocations()
{
    t_allocationsBeforeFailure = -1;
    return t_failureMade;
}

// Allocations still to succeed on the threads that a capture starts (every thread but the test's)
// before one fails; negative: none fails.
std::atomic<long> g_othersBeforeFailure{-1};
std::atomic<bool> g_othersFailureMade{false};
thread_local bool t_testsOwnThread = false;

void FailOtherThreadsAllocationAfter(long count)
{
    t_testsOwnThread = true;
    g_othersFailureMade = false;
    g_othersBeforeFailure = count;
}

bool StopFailingOtherThreadsAllocations()
{
    g_othersBeforeFailure = -1;
    return g_othersFailureMade;
}

// Whether this allocation, made on a thread of the capture, is the one to fail.
bool OtherThreadsAllocationFails()
{
    if (t_testsOwnThread)
        return false;
    long left = g_othersBeforeFailure.load();
    while (left >= 0 && !g_othersBeforeFailure.compare_exchange_weak(left, left - 1)) {}
    if (left != 0)
        return false;
    g_othersFailureMade = true;
    return true;
}

} // namespace

void* operator new(std::size_t size)
{
    if ((t_allocationsBeforeFailure >= 0 && t_allocationsBeforeFailure-- == 0) ||
        OtherThreadsAllocationFails()) {
        t_failureMade = true;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }
// The platform asks for memory without exceptions too: those allocations fail alike, as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return ::operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

const std::string kEarlier = "the earlier picture";
constexpr LONG kFrameBytes = 240 * 180 * 3;
// Far more allocations than one frame makes; the walk ends at the first frame that makes none fail.
constexpr long kMostAllocations = 1000;

class AllocationFailure : public testing::Test {
protected:
    void SetUp() override
    {
        RegisterScriptedGraph();
        Script().currentBuffer.assign(kFrameBytes, 0x3C);
        target = dir.File("keep.bmp");
        PutEarlier();
    }

    void PutEarlier() { std::ofstream(target, std::ios::trunc) << kEarlier; }

    // The target holds the new frame when the writer says so, else the earlier picture, and the
    // folder holds nothing else.
    void ExpectTargetAsReported(bool written, long failingAllocation)
    {
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"keep.bmp"})
            << "allocation " << failingAllocation;
        size_t size = ReadWholeFile(target).size();
        EXPECT_EQ(size, written ? 54u + kFrameBytes : kEarlier.size())
            << "allocation " << failingAllocation;
    }

    TempDir dir;
    std::string target;
};

// A run is stopped by closing its queues, also when it stops because memory ran out: closing one
// that holds items must take no memory.
TEST(AllocationFailureInAQueue, ClosingItTakesNoMemory)
{
    HandoffQueue<std::string> queue(4);
    queue.Open();
    ASSERT_TRUE(queue.Push(std::string(100, 'a')));
    ASSERT_TRUE(queue.Push(std::string(100, 'b')));
    FailAllocationAfter(0);
    queue.Close();
    EXPECT_FALSE(StopFailingAllocations()) << "closing the queue asked for memory";
    std::string item;
    HRESULT how = S_OK;
    EXPECT_EQ(queue.Pop(&item, &how), Popped::Closed);
}

// A failure that a step can do without (the free-space check) may still let the frame be written;
// any other ends the frame as failed. Either way the stream goes on.
TEST_F(AllocationFailure, InTheSinkIsAFailedFrameAndTheStreamGoesOn)
{
    CGrabberCallback sink;
    sink.m_width = 240;
    sink.m_height = 180;
    sink.m_frameCounter = 1;
    sink.m_fileNamePattern = target.c_str();
    std::vector<BYTE> frame(kFrameBytes, 0x3C);
    // The run the frames belong to, as the graph makes it current around the sink.
    auto run = std::make_shared<CRunRecord>();
    CFrameFileRunScope current(run);

    long failing = 0;
    long failedFrames = 0;
    for (; failing < kMostAllocations; ++failing) {
        PutEarlier();
        LONG counter = sink.m_frameCounter;
        LONG written = run->FilesWritten();
        LONG failed = run->FilesFailed();
        testing::internal::CaptureStdout();
        FailAllocationAfter(failing);
        HRESULT hr = sink.BufferCB(0.0, frame.data(), kFrameBytes);
        bool failureMade = StopFailingAllocations();
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(hr, S_OK) << "allocation " << failing;
        EXPECT_EQ(sink.m_frameCounter, counter + 1) << "allocation " << failing;
        bool frameWritten = run->FilesWritten() == written + 1;
        EXPECT_EQ(run->FilesWritten() + run->FilesFailed(), written + failed + 1);
        ExpectTargetAsReported(frameWritten, failing);
        if (!failureMade) {
            EXPECT_TRUE(frameWritten);
            break;
        }
        failedFrames += frameWritten ? 0 : 1;
    }
    EXPECT_GT(failedFrames, 0) << "no allocation failure made a frame fail";
    EXPECT_LT(failing, kMostAllocations);
}

TEST_F(AllocationFailure, InTheSnapshotReleasesItsBlocksAndSavesOnlyWhatItSays)
{
    CTarnwickDlg dlg;
    ISampleGrabber* grabber = CreateScriptedSampleGrabber();
    dlg.m_pGrabber = grabber;
    dlg.m_strSaveTo = target.c_str();

    long failing = 0;
    long thrown = 0;
    for (; failing < kMostAllocations; ++failing) {
        PutEarlier();
        BOOL saved = FALSE;
        FailAllocationAfter(failing);
        try {
            saved = dlg.SaveCurrentBuffer();
        } catch (const std::bad_alloc&) {
            saved = FALSE;
            ++thrown;
        }
        bool failureMade = StopFailingAllocations();

        ExpectTargetAsReported(saved != FALSE, failing);
        if (!failureMade) {
            EXPECT_TRUE(saved);
            break;
        }
    }
    EXPECT_GT(thrown, 0) << "no allocation failure left the snapshot";
    EXPECT_LT(failing, kMostAllocations);
    dlg.m_pGrabber = nullptr;
    grabber->Release();
}

// The exception leaves the snapshot and reaches the capture procedure's guard, which tears the
// graph down and ends the capture with FALSE.
TEST_F(AllocationFailure, InTheSnapshotEndsTheCaptureWithFalse)
{
    Script().beforeCopy = [] { FailAllocationAfter(0); };
    CTarnwickDlg dlg;
    dlg.m_strURL = "a.asf";
    dlg.m_strSaveTo = target.c_str();
    dlg.m_bUseCallback = FALSE;

    EXPECT_FALSE(dlg.CaptureImage());
    EXPECT_TRUE(StopFailingAllocations());
    EXPECT_EQ(ReadWholeFile(target).size(), kEarlier.size());
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"keep.bmp"});
}

// Keeps no pause after a capture, so that the walk below takes seconds, not minutes.
class NoPauses final : public IWaitPump {
public:
    bool Pump(DWORD timeoutMs, LONG) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(timeoutMs, 1)));
        return false;
    }
    bool KeepsPauses() override { return false; }
};

// Every allocation of the capture's own threads in turn fails, from the reader's first on, until
// a capture makes none fail, in either mode: each capture ends (an abort ends this test's
// process, a hang its time), and one that fails says that memory ran out.
TEST(AllocationFailureInACapture, OnAnyOfItsThreadsEndsItAsFailedForWantOfMemory)
{
    CoRegisterClass(CLSID_FilterGraph, &CFilterGraph::CreateInstance);
    CoRegisterClass(CLSID_WMAsfReader, &CAsfReader::CreateInstance);
    CoRegisterClass(CLSID_SampleGrabber, &CSampleGrabber::CreateInstance);
    CoRegisterClass(CLSID_NullRenderer, &CNullRenderer::CreateInstance);
    TempDir dir;
    const std::string clip = dir.File("clip.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(clip, SmallClip(10, true), &error)) << error;
    NoPauses pump;
    SetWaitPump(&pump);
    constexpr long kMostCaptureAllocations = 20000;
    // Every frame to a BMP file on the delivering thread, every frame to a PNG file by the
    // writers' threads, the last frame only.
    const struct {
        const char* name;
        BOOL callback;
        const char* pattern;
    } modes[] = {{"callback", TRUE, "/f%d.bmp"},
                 {"callback by the writers", TRUE, "/f%d.png"},
                 {"buffer", FALSE, "/f%d.bmp"}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        long failing = 0;
        long failed = 0;
        for (; failing < kMostCaptureAllocations; ++failing) {
            const std::string frames = dir.File("frames");
            std::filesystem::remove_all(frames);
            std::filesystem::create_directory(frames);
            CTarnwickDlg dlg;
            dlg.m_strURL = clip.c_str();
            dlg.m_session.m_encoding.byName = true;
            const std::string pattern = frames + mode.pattern;
            ASSERT_TRUE(dlg.TakeCaptureRequest(pattern.c_str(), mode.callback));
            testing::internal::CaptureStdout();
            FailOtherThreadsAllocationAfter(failing);
            const BOOL saved = dlg.CaptureImage();
            const bool failureMade = StopFailingOtherThreadsAllocations();
            testing::internal::GetCapturedStdout();
            const std::string reason = TakeErrorReason();
            if (!failureMade) {
                EXPECT_TRUE(saved) << reason;
                break;
            }
            if (!saved) {
                ++failed;
                EXPECT_NE(reason.find("not enough memory"), std::string::npos)
                    << "allocation " << failing << ": " << reason;
            }
        }
        EXPECT_GT(failed, 0) << "no allocation failure failed a capture";
        EXPECT_LT(failing, kMostCaptureAllocations);
    }
    SetWaitPump(nullptr);
}

} // namespace
