#include "output/FrameFilesSummary.h"
#include "output/GrabberCallback.h"
#include "platform/com/KnownGuids.h"
#include "platform/directshow/FrameFileRecord.h"
#include "platform/directshow/base/RunRecord.h"

#include "tests/output/OutputFolder.h"

#include <cstdlib>
#include <sys/resource.h>

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using Bytes = std::vector<unsigned char>;

const std::string kNotCreatedLine = "INVALID_HANDLE_VALUE\r\n";

// The sink as the capture procedure leaves it before attaching it.
CGrabberCallback SinkFor(const std::string& pattern, LONG firstNumber = 1)
{
    CGrabberCallback sink;
    sink.m_width = 320;
    sink.m_height = 240;
    sink.m_frameCounter = firstNumber;
    sink.m_fileNamePattern = pattern.c_str();
    return sink;
}

HRESULT Deliver(CGrabberCallback& sink, Bytes& frame)
{
    return sink.BufferCB(0.0, frame.data(), static_cast<LONG>(frame.size()));
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kInfo320x240 =
    Concat({0x28, 0, 0, 0, 0x40, 0x01, 0, 0, 0xF0, 0, 0, 0, 0x01, 0, 0x18, 0}, Bytes(24, 0));

using GrabberCallbackTest = OutputFolderTest;

TEST_F(GrabberCallbackTest, StartsWithCounterZeroAndEmptyPattern)
{
    CGrabberCallback sink;
    EXPECT_EQ(sink.m_width, 0);
    EXPECT_EQ(sink.m_height, 0);
    EXPECT_EQ(sink.m_frameCounter, 0);
    EXPECT_TRUE(sink.m_fileNamePattern.IsEmpty());
}

struct LayoutCase {
    const char* name;
    LONG width;
    LONG height;
    size_t length;
    Bytes headers;
};

class FrameLayoutTest : public OutputFolderTest,
                        public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FrameLayoutTest, FileIsBothHeadersThenThePixelsUnchanged)
{
    const LayoutCase& c = GetParam();
    CGrabberCallback sink = SinkFor("frame.bmp");
    sink.m_width = c.width;
    sink.m_height = c.height;
    Bytes frame = Pixels(c.length);
    CurrentRun run;

    EXPECT_EQ(Deliver(sink, frame), S_OK);

    Bytes file = Read("frame.bmp");
    ASSERT_EQ(file.size(), c.length + 54);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), c.headers);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), file.begin() + 54));
    EXPECT_EQ(run.FilesWritten(), 1);
    EXPECT_EQ(run.FilesFailed(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLayoutTest,
    ::testing::Values(
        LayoutCase{
            "Frame320x240", 320, 240, 230400,
            Concat({0x42, 0x4D, 0x36, 0x84, 0x03, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}, kInfo320x240)},
        LayoutCase{"EmptyBuffer", 320, 240, 0,
                   Concat({0x42, 0x4D, 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}, kInfo320x240)},
        // The sink writes what its fields say, not what the buffer would fit.
        LayoutCase{
            "Buffer640x480Fields320x240", 320, 240, 921600,
            Concat({0x42, 0x4D, 0x36, 0x10, 0x0E, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}, kInfo320x240)},
        LayoutCase{
            "TopDownHeight", 5, -3, 48,
            Concat({0x42, 0x4D, 0x66, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0},
                   Concat({0x28, 0, 0, 0, 0x05, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0x01, 0, 0x18, 0},
                          Bytes(24, 0)))}),
    [](const auto& info) { return std::string(info.param.name); });

struct PatternCase {
    const char* name;
    std::string pattern;
    LONG firstNumber;
    int frames;
    std::set<std::string> files;
    // Created before the frames arrive.
    std::string folder = {};
};

class NamePatternTest : public OutputFolderTest,
                        public ::testing::WithParamInterface<PatternCase> {};

TEST_P(NamePatternTest, NamesTheFramesByTheCounter)
{
    const PatternCase& c = GetParam();
    if (!c.folder.empty())
        std::filesystem::create_directory(c.folder);
    CGrabberCallback sink = SinkFor(c.pattern, c.firstNumber);
    Bytes frame = Pixels(30);
    CurrentRun run;

    CaptureStdout();
    for (int i = 0; i < c.frames; ++i)
        EXPECT_EQ(Deliver(sink, frame), S_OK);

    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(Files(), c.files);
    EXPECT_EQ(sink.m_frameCounter, c.firstNumber + c.frames);
    EXPECT_EQ(run.FilesWritten(), c.frames);
    EXPECT_EQ(run.FilesFailed(), 0);
}

const std::string kLongFolder(200, 'd');
const std::string kLongFile(100, 'e');

INSTANTIATE_TEST_SUITE_P(
    Cases, NamePatternTest,
    ::testing::Values(
        PatternCase{"Empty",
                    "",
                    1,
                    10,
                    {"bitmap1.bmp", "bitmap2.bmp", "bitmap3.bmp", "bitmap4.bmp", "bitmap5.bmp",
                     "bitmap6.bmp", "bitmap7.bmp", "bitmap8.bmp", "bitmap9.bmp", "bitmap10.bmp"}},
        PatternCase{"NoConversion", "Test.bmp", 1, 3, {"Test.bmp"}},
        PatternCase{"Decimal", "frame%d.bmp", 1, 3, {"frame1.bmp", "frame2.bmp", "frame3.bmp"}},
        PatternCase{
            "ZeroPaddedLong", "shot%03ld.bmp", 1, 3, {"shot001.bmp", "shot002.bmp", "shot003.bmp"}},
        PatternCase{"TwoConversions", "f%d_%d.bmp", 1, 1, {"f1_1.bmp"}},
        PatternCase{"TextConversionCopied", "a%sb%d.bmp", 1, 1, {"a%sb1.bmp"}},
        PatternCase{"DoublePercent", "100%%_%d.bmp", 1, 1, {"100%_1.bmp"}},
        PatternCase{"LowerHex", "%x.bmp", 255, 1, {"ff.bmp"}},
        PatternCase{"UpperHex", "%X.bmp", 255, 1, {"FF.bmp"}},
        PatternCase{"AlternateHex", "%#x.bmp", 255, 1, {"0xff.bmp"}},
        PatternCase{"UnsignedOfNegative", "%u.bmp", -1, 1, {"4294967295.bmp"}},
        PatternCase{"SignedNegative", "%i.bmp", -1, 1, {"-1.bmp"}},
        PatternCase{"ShortLetterChangesNothing", "%hd.bmp", 70000, 1, {"70000.bmp"}},
        PatternCase{"LeftAligned", "%-5d.bmp", 1, 1, {"1    .bmp"}},
        PatternCase{"WidthAndPrecision", "%5.3d.bmp", 1, 1, {"  001.bmp"}},
        PatternCase{"LonePercentAtEnd", "end%", 1, 1, {"end%"}},
        PatternCase{"CharAndCountCopied", "%c%n%d.bmp", 1, 1, {"%c%n1.bmp"}},
        PatternCase{"UnlistedFormsCopied", "%+d%lld%5s%d.bmp", 1, 1, {"%+d%lld%5s1.bmp"}},
        PatternCase{"LongerThan259Characters",
                    kLongFolder + "/" + kLongFile + "%d.bmp",
                    1,
                    1,
                    {kLongFolder + "/" + kLongFile + "1.bmp"},
                    kLongFolder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabberCallbackTest, NameWithoutConversionHoldsTheLastFrame)
{
    CGrabberCallback sink = SinkFor("Test.bmp");
    Bytes last;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        last = Pixels(600, seed);
        Deliver(sink, last);
    }
    Bytes file = Read("Test.bmp");
    ASSERT_EQ(file.size(), 654u);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), file.begin() + 54));
}

struct NotCreatedCase {
    const char* name;
    std::string pattern;
    std::string folder = {};
};

class NotCreatedTest : public OutputFolderTest,
                       public ::testing::WithParamInterface<NotCreatedCase> {};

TEST_P(NotCreatedTest, EachFramePrintsOneLineUsesItsNumberAndCountsAsFailed)
{
    const NotCreatedCase& c = GetParam();
    if (!c.folder.empty())
        std::filesystem::create_directory(c.folder);
    CGrabberCallback sink = SinkFor(c.pattern);
    Bytes frame = Pixels(30);
    LONG written = 0;
    LONG failed = 0;

    CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        // Each in a run of its own: a folder that takes no file ends the run it is met in.
        CurrentRun run;
        EXPECT_EQ(Deliver(sink, frame), S_OK);
        written += run.FilesWritten();
        failed += run.FilesFailed();
    }

    EXPECT_EQ(GetCapturedStdout(), kNotCreatedLine + kNotCreatedLine + kNotCreatedLine);
    EXPECT_EQ(Files(), std::set<std::string>{});
    EXPECT_EQ(sink.m_frameCounter, 4);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(failed, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotCreatedTest,
    ::testing::Values(NotCreatedCase{"MissingFolder", "missing/frame%d.bmp"},
                      NotCreatedCase{"NameIsAFolder", "shots", "shots"},
                      NotCreatedCase{"ComponentTooLong", std::string(300, 'n') + "%d.bmp"},
                      // Far beyond any file name; must fail without building it.
                      NotCreatedCase{"HugeWidth", "%999999999d.bmp"},
                      NotCreatedCase{"HugePrecision", "%.2000000000d.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// The process gets a file-size limit below the frame file's size, in a child so that the runner
// keeps its own; the file that was there must survive the failed frame.
TEST_F(GrabberCallbackTest, WriteFailingPartWayLeavesTheEarlierFileAndNoTemporary)
{
    Put("keep.bmp", "the earlier picture");
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 100000;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::exit(2);
            CGrabberCallback sink = SinkFor("keep.bmp");
            Bytes frame = Pixels(230400);
            CurrentRun run;
            CaptureStdout();
            HRESULT hr = Deliver(sink, frame);
            std::string out = GetCapturedStdout();
            bool counted =
                run.FilesFailed() == 1 && run.FilesWritten() == 0 && sink.m_frameCounter == 2;
            std::exit(hr == S_OK && counted && out.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Files(), std::set<std::string>{"keep.bmp"});
    Bytes expected{'t', 'h', 'e', ' ', 'e', 'a', 'r', 'l', 'i', 'e',
                   'r', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    EXPECT_EQ(Read("keep.bmp"), expected);
}

TEST_F(GrabberCallbackTest, MissingBufferOrNegativeLengthIsAFailedFrame)
{
    CGrabberCallback sink = SinkFor("frame%d.bmp");
    CurrentRun run;
    CaptureStdout();
    EXPECT_EQ(sink.BufferCB(0.0, nullptr, 10), S_OK);
    Bytes frame = Pixels(10);
    EXPECT_EQ(sink.BufferCB(0.0, frame.data(), -1), S_OK);
    EXPECT_EQ(sink.BufferCB(0.0, nullptr, 0), S_OK);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(Files(), std::set<std::string>{"frame3.bmp"});
    EXPECT_EQ(Read("frame3.bmp").size(), 54u);
    EXPECT_EQ(sink.m_frameCounter, 4);
    EXPECT_EQ(run.FilesFailed(), 2);
    EXPECT_EQ(run.FilesWritten(), 1);
}

struct InterfaceCase {
    const char* name;
    IID iid;
    HRESULT expected;
};

class QueryInterfaceTest : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(QueryInterfaceTest, GivesTheSinkItselfOrNull)
{
    const InterfaceCase& c = GetParam();
    CGrabberCallback sink;
    int sentinel = 0;
    void* out = &sentinel;

    EXPECT_EQ(sink.QueryInterface(c.iid, &out), c.expected);
    EXPECT_EQ(out, SUCCEEDED(c.expected) ? static_cast<void*>(static_cast<ISampleGrabberCB*>(&sink))
                                         : nullptr);
}

constexpr IID kAlmostUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x47}};

INSTANTIATE_TEST_SUITE_P(
    Cases, QueryInterfaceTest,
    ::testing::Values(InterfaceCase{"Unknown", IID_IUnknown, S_OK},
                      InterfaceCase{"SampleGrabberCB", IID_ISampleGrabberCB, S_OK},
                      InterfaceCase{"SampleGrabber", IID_ISampleGrabber, E_NOINTERFACE},
                      InterfaceCase{"Null", GUID_NULL, E_NOINTERFACE},
                      InterfaceCase{"LastByteDiffers", kAlmostUnknown, E_NOINTERFACE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabberCallbackTest, CountsNoReferencesAndIgnoresSamples)
{
    CGrabberCallback sink = SinkFor("frame%d.bmp");
    ISampleGrabberCB* callback = &sink;
    EXPECT_EQ(callback->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(callback->Release(), 1u);
        EXPECT_EQ(callback->Release(), 1u);
        EXPECT_EQ(callback->AddRef(), 2u);
    }
    EXPECT_EQ(callback->SampleCB(0.5, nullptr), S_OK);
    EXPECT_EQ(Files(), std::set<std::string>{});

    Bytes frame = Pixels(30);
    EXPECT_EQ(callback->BufferCB(0.5, frame.data(), 30), S_OK);
    EXPECT_EQ(Files(), std::set<std::string>{"frame1.bmp"});
}

// An independent decoder must see the picture that was delivered: rows bottom-up, each padded to
// four bytes, pixels in B, G, R order.
TEST_F(GrabberCallbackTest, FfmpegDecodesThePixelsThatWereWritten)
{
    constexpr int kWidth = 5, kHeight = 3, kStride = 16;
    CGrabberCallback sink = SinkFor("frame.bmp");
    sink.m_width = kWidth;
    sink.m_height = kHeight;
    Bytes frame = Pixels(kStride * kHeight, 5);
    Deliver(sink, frame);

    ASSERT_EQ(std::system("timeout 60 ffmpeg -nostdin -v error -y -i frame.bmp -f rawvideo "
                          "-pix_fmt bgr24 decoded.raw"),
              0);

    Bytes expected;
    for (int row = kHeight - 1; row >= 0; --row)
        expected.insert(expected.end(), frame.begin() + row * kStride,
                        frame.begin() + row * kStride + kWidth * 3);
    EXPECT_EQ(Read("decoded.raw"), expected);
}

// What the run's summary says of the files, as the details show it: every frame to one name is
// said as such, not as files "from Test.bmp to Test.bmp". A missing folder ends the run's files at
// the first, with one line on standard output.
TEST_F(GrabberCallbackTest, TheRunsSummarySaysWhereTheFramesWent)
{
    struct Case {
        const char* pattern;
        int frames;
        std::string summary;
        std::string out;
    };
    const Case cases[] = {
        {"Test.bmp", 1, "1 frame file was written: Test.bmp.", ""},
        {"Test.bmp", 3, "3 frames were written to Test.bmp, which holds the last.", ""},
        {"f%d.bmp", 3, "3 frame files were written, from f1.bmp to f3.bmp.", ""},
        {"missing/f%d.bmp", 2,
         "2 of 2 frame files could not be written, the first being missing/f1.bmp (the output "
         "folder does not exist).",
         kNotCreatedLine},
    };
    for (const Case& c : cases) {
        auto run = std::make_shared<CRunRecord>();
        CFrameFileRunScope current(run);
        CGrabberCallback sink = SinkFor(c.pattern);
        Bytes frame(320 * 240 * 3, 0x11);
        CaptureStdout();
        for (int i = 0; i < c.frames; ++i)
            Deliver(sink, frame);
        EXPECT_EQ(GetCapturedStdout(), c.out) << c.pattern;
        EXPECT_EQ(FrameFilesSummary(run->Files()), c.summary) << c.pattern << " x " << c.frames;
    }
}

} // namespace
