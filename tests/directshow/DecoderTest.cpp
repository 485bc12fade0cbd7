// The video decoder fed directly: pictures whose size changes in the middle of the stream come
// out at the size the connection was made with, scaled as ffmpeg scales them; a stream entered
// between key frames, or broken by a gap or by damage, gives only whole pictures.
#include "platform/com/ComObject.h"
#include "platform/directshow/RunRequest.h"
#include "platform/directshow/ffmpeg/AsfSource.h"
#include "platform/directshow/base/OwnedMediaType.h"
#include "platform/directshow/filters/VideoDecoder.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/directshow/PacketFeeder.h"
#include "tests/support/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// The bytes are a copy, because VideoPackets reuses one AVPacket and the data it points to is
// released after each read.
struct Packet {
    std::vector<BYTE> bytes;
    bool key;
};

// The video packets of an ASF file, its codec private data and FourCC.
std::vector<Packet> VideoPackets(const std::string& path, std::vector<BYTE>* extradata,
                                 DWORD* fourcc = nullptr)
{
    // gtest's ASSERT macros need a function returning void, so an open failure is recorded with
    // EXPECT and an empty list goes back. The callers check the packet count and stop there.
    std::unique_ptr<AsfSource> source;
    EXPECT_EQ(AsfSource::Open(path, &source), S_OK);
    if (!source)
        return {};
    // Stream 0 is taken to be the video, and the loop below keeps packets of that index alone.
    // This holds for the clips made here, which have a single video input.
    const AVCodecParameters& codec = *source->Format()->streams[0]->codecpar;
    // Copied out because the codec parameters belong to source, which closes when the function
    // returns. extradata must not be null, while fourcc may be.
    extradata->assign(codec.extradata, codec.extradata + codec.extradata_size);
    if (fourcc != nullptr)
        *fourcc = codec.codec_tag;
    std::vector<Packet> packets;
    AVPacket* packet = av_packet_alloc();
    // Any result but S_OK ends the loop, a read error as much as the end of the file, so a
    // shortened list shows itself in the count the callers check.
    while (source->ReadPacket(packet) == S_OK) {
        if (packet->stream_index == 0)
            packets.push_back({{packet->data, packet->data + packet->size},
                               (packet->flags & AV_PKT_FLAG_KEY) != 0});
        // Drops this packet's data before the next read fills the same AVPacket. The bytes must
        // have been copied by now.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return packets;
}

// The FourCC that CompressedType uses when the caller gives none, as for the clips of changing
// size.
constexpr DWORD kM4s2 = 0x3253344D;

// Describes a compressed stream as a VIDEOINFOHEADER with the codec's private data directly behind
// it. The width and height given here are the size the connection is made with, whatever the
// packets later contain.
OwnedMediaType CompressedType(int width, int height, const std::vector<BYTE>& extradata,
                              DWORD fourcc = kM4s2)
{
    VIDEOINFOHEADER info{};
    // biSize covers the bare header and not the private data, whose length follows from the size
    // of the whole block less the VIDEOINFOHEADER.
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = fourcc;
    std::vector<BYTE> block(sizeof info + extradata.size());
    std::memcpy(block.data(), &info, sizeof info);
    std::copy(extradata.begin(), extradata.end(), block.begin() + sizeof info);
    OwnedMediaType type;
    type.Get().majortype = MEDIATYPE_Video;
    type.Get().subtype = MediaSubtypeFromFourCC(fourcc);
    type.SetFormat(FORMAT_VideoInfo, block.data(), static_cast<ULONG>(block.size()));
    return type;
}

TEST(VideoDecoder, PicturesOfAChangedSizeAreScaledToTheConnectedSize)
{
    CoInitialize(nullptr);
    // Counted before anything is built and compared once the graph is gone, so a filter, pin or
    // sample left unreleased fails the test.
    const long alive = PlatformObjectsAlive();
    TempDir folder;
    const std::string small = folder.File("small.asf");
    const std::string large = folder.File("large.asf");
    std::string error;
    // Each keyframe carries the stream headers, so the size can change in the stream.
    for (const auto& [path, size] :
         {std::pair{small, std::string("176x144")}, std::pair{large, std::string("320x240")}}) {
        ASSERT_TRUE(
            RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "6",
                       "-c:v", "mpeg4", "-bsf:v", "dump_extra", "-f", "asf", path},
                      &error))
            << error;
    }
    std::vector<BYTE> extradata, unused;
    std::vector<Packet> packets = VideoPackets(small, &extradata);
    std::vector<Packet> larger = VideoPackets(large, &unused);
    // One packet per frame is needed, since the index of a packet is used as its frame number when
    // times are given out below.
    ASSERT_EQ(packets.size(), 6u);
    ASSERT_EQ(larger.size(), 6u);
    packets.insert(packets.end(), larger.begin(), larger.end());

    std::vector<std::vector<BYTE>> expected, scaled;
    // Both clips are decoded to 176x144, the larger one scaled down by ffmpeg, so expected holds
    // 12 pictures of one size: 6 unscaled, then 6 scaled.
    ASSERT_TRUE(DecodeWithFfmpeg(small, 176, 144, &expected, &error)) << error;
    ASSERT_TRUE(DecodeWithFfmpeg(large, 176, 144, &scaled, &error)) << error;
    expected.insert(expected.end(), scaled.begin(), scaled.end());

    // Declared outside the block so that it outlives the graph. The collector counts no
    // references, so a grabber holding it could not keep it alive.
    FrameCollector frames;
    {
        CaptureGraph capture;
        ComPtr<PacketFeeder> feeder =
            PacketFeeder::Create(CompressedType(176, 144, extradata).Get());
        ASSERT_EQ(capture.BuildFed(feeder.Get(), feeder->Output()), S_OK);
        // Mode 1 asks for BufferCB, which hands over the bare bytes; 0 would ask for SampleCB.
        capture.grabber->SetCallback(&frames, 1);
        ASSERT_EQ(capture.control->Run(), S_OK);
        // Times are in units of 100 ns, and 400000 of them are 40 ms, one frame at 25 a second.
        // The first large packet, index 6, therefore starts at 0.24 s, with no break marked at the
        // change of size.
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(feeder->Feed(packets[i].bytes, static_cast<REFERENCE_TIME>(i) * 400000,
                                   packets[i].key),
                      S_OK);
        // The end of the stream has to be sent before waiting, because completion is reported when
        // it reaches the end of the graph.
        feeder->End();
        LONG code = 0;
        EXPECT_EQ(capture.event->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE) << "the grabber, where the data ends, completes the run";
        capture.grabber->SetCallback(nullptr, 1);
    }
    // Checked after the block, since inside it the graph and the feeder are still alive and
    // counted.
    EXPECT_EQ(PlatformObjectsAlive(), alive);

    ASSERT_EQ(frames.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Stops the test before Psnr reads two buffers as 176x144 pictures. A picture delivered at
        // 320x240 is caught here.
        ASSERT_EQ(frames.frames[i].size(), expected[i].size());
        // A threshold and not equality, so small rounding differences between two scalers or
        // colour conversions pass while a wrong or misplaced picture does not.
        EXPECT_GE(Psnr(frames.frames[i], expected[i], 176, 144), 40.0) << "frame " << i;
    }
}

} // namespace

namespace {

// A top-down picture gives its height negative; a size that no picture has is refused, whatever
// number the format holds (the most negative height has no magnitude of its kind).
TEST(VideoDecoder, TakesOnlyInputOfASizeThatCanBe)
{
    struct Case {
        LONG width, height;
        HRESULT accepted;
    };
    const Case cases[] = {
        {320, 240, S_OK},
        {320, -240, S_OK},
        {320, std::numeric_limits<LONG>::min(), S_FALSE},
        {std::numeric_limits<LONG>::min(), 240, S_FALSE},
        {320, std::numeric_limits<LONG>::max(), S_FALSE},
        {320, 0, S_FALSE},
        {0, 240, S_FALSE},
        {320, -16385, S_FALSE},
    };
    ComPtr<CVideoDecoder> decoder = CVideoDecoder::Create();
    ASSERT_TRUE(decoder);
    for (const Case& c : cases) {
        const OwnedMediaType type = CompressedType(c.width, c.height, {});
        EXPECT_EQ(decoder->CheckInputType(nullptr, type.Get()), c.accepted)
            << c.width << " x " << c.height;
    }
}

TEST(RunRequest, DeliveredSizeKeepsTheAspectForASideOfMinusOne)
{
    struct Case {
        LONG askedWidth, askedHeight, width, height, outWidth, outHeight;
    };
    const Case cases[] = {
        {0, 0, 320, 240, 320, 240},    {-1, -1, 320, 240, 320, 240},
        {160, -1, 320, 240, 160, 120}, {-1, 60, 320, 240, 80, 60},
        {100, 7, 320, 240, 100, 7},    {101, -1, 322, 242, 101, 76},
        {1, -1, 1920, 1080, 1, 1},     {-1, 16384, 16, 16, 16384, 16384},
    };
    for (const Case& c : cases) {
        RunRequest request;
        request.width = c.askedWidth;
        request.height = c.askedHeight;
        LONG width = 0;
        LONG height = 0;
        request.DeliveredSize(c.width, c.height, &width, &height);
        EXPECT_EQ(width, c.outWidth) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_EQ(height, c.outHeight) << c.askedWidth << "x" << c.askedHeight;
    }
}

// B-frames keep pictures inside the codec until later packets come; the end of the stream must
// bring them out.
TEST(VideoDecoder, PicturesHeldBackAreDeliveredAtTheEnd)
{
    const long alive = PlatformObjectsAlive();
    TempDir folder;
    const std::string clip = folder.File("bframes.asf");
    std::string error;
    // With -bf 2 the encoder may put up to two B-frames between reference frames, so packets are
    // stored in an order other than that of display.
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "20",
                           "-c:v", "mpeg4", "-bf", "2", "-f", "asf", clip},
                          &error))
        << error;
    std::vector<std::vector<BYTE>> expected;
    ASSERT_TRUE(DecodeWithFfmpeg(clip, 176, 144, &expected, &error)) << error;
    ASSERT_EQ(expected.size(), 20u);

    FrameCollector frames;
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(clip), S_OK);
        ASSERT_EQ(capture.Connect(), S_OK);
        capture.grabber->SetCallback(&frames, 1);
        EXPECT_EQ(capture.RunToEnd(10000), EC_COMPLETE);
        capture.grabber->SetCallback(nullptr, 1);
    }
    EXPECT_EQ(PlatformObjectsAlive(), alive);
    // A decoder not emptied at the end of the stream would come out short of 20 here. The
    // comparison by index below also checks that the pictures arrive in display order.
    ASSERT_EQ(frames.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_GE(Psnr(frames.frames[i], expected[i], 176, 144), 40.0) << "frame " << i;
}

} // namespace

namespace {

// In the 100 ns units of REFERENCE_TIME: 10000000 / 25 = 400000.
constexpr REFERENCE_TIME kFrameTime = 400000; // 25 frames a second
constexpr int kClipFrames = 40;
// Puts the key frames of a 40-frame clip at 0, 12, 24 and 36. The expected lists in the tests
// below are built on the one at 12.
constexpr int kKeyInterval = 12;

// One sample as a feeder sends it.
struct Fed {
    // May be empty; one test sends such a sample on purpose.
    std::vector<BYTE> bytes;
    REFERENCE_TIME start;
    bool key;
    // Set on the first sample after a break, telling the decoder that what it has so far does not
    // lead up to this one.
    bool discontinuity;
};

// Runs the samples through feeder, decoder and a grabber that calls frames back with every
// picture; the event code that ended the run.
LONG RunThroughDecoder(const OwnedMediaType& type, const std::vector<Fed>& samples,
                       FrameCollector* frames)
{
    // Local to this function, so the graph is gone before the caller looks at the frames or the
    // object count. The early returns give 0, which differs from EC_COMPLETE and so fails the
    // caller's check too.
    CaptureGraph capture;
    ComPtr<PacketFeeder> feeder = PacketFeeder::Create(type.Get());
    if (!feeder)
        return 0;
    HRESULT hr = capture.BuildFed(feeder.Get(), feeder->Output());
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr))
        return 0;
    // Set before Run, otherwise the first pictures could pass without being collected.
    capture.grabber->SetCallback(frames, 1);
    EXPECT_EQ(capture.control->Run(), S_OK);
    for (const Fed& sample : samples)
        EXPECT_EQ(feeder->Feed(sample.bytes, sample.start, sample.key, sample.discontinuity), S_OK);
    feeder->End();
    LONG code = 0;
    EXPECT_EQ(capture.event->WaitForCompletion(10000, &code), S_OK);
    // Taken away even when the wait has timed out, because the collector belongs to the caller and
    // is read right after this returns.
    capture.grabber->SetCallback(nullptr, 1);
    return code;
}

// A clip of kClipFrames frames with a key frame every kKeyInterval, its packets (checked to have
// their key frames where asked), the type they go with and ffmpeg's own decode of the whole clip,
// which from a key frame on depends on nothing before it.
struct Clip {
    // packets[i] and reference[i] are the same frame: the clip is made without B-frames, so stored
    // order is display order.
    std::vector<Packet> packets;
    OwnedMediaType type;
    std::vector<std::vector<BYTE>> reference;
};

// Returns void because ASSERT needs it, and fills clip instead. A failure here ends only this
// function, so the caller has to check for it.
void MakeClip(const TempDir& folder, const std::string& codec, Clip* clip)
{
    const std::string path = folder.File(codec + ".asf");
    std::string error;
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v",
                           std::to_string(kClipFrames), "-c:v", codec, "-g",
                           std::to_string(kKeyInterval), "-bf", "0", "-f", "asf", path},
                          &error))
        << error;
    std::vector<BYTE> extradata;
    DWORD fourcc = 0;
    clip->packets = VideoPackets(path, &extradata, &fourcc);
    ASSERT_EQ(clip->packets.size(), size_t{kClipFrames});
    // An encoder may place key frames of its own choosing, which would let decoding resume earlier
    // than the tests expect. The pattern is therefore proved once here.
    for (int i = 0; i < kClipFrames; ++i)
        ASSERT_EQ(clip->packets[i].key, i % kKeyInterval == 0) << "packet " << i;
    // The FourCC is read from the file because it differs from codec to codec, and it also makes
    // the subtype of the connection.
    clip->type = CompressedType(176, 144, extradata, fourcc);
    ASSERT_TRUE(DecodeWithFfmpeg(path, 176, 144, &clip->reference, &error)) << error;
    ASSERT_EQ(clip->reference.size(), size_t{kClipFrames});
}

Fed FedPacket(const Clip& clip, int index)
{
    // The time stays that of the frame in the whole clip even if earlier packets are left out,
    // which is how CheckedFrameNumbers can tell which frame came out. No break is marked; the
    // tests do that themselves.
    return {clip.packets[index].bytes, index * kFrameTime, clip.packets[index].key, false};
}

// The frame numbers of the pictures delivered, from their times; each picture must be the
// reference's picture of that number, but those from damagedFrom to damagedTo.
std::vector<int> CheckedFrameNumbers(const FrameCollector& frames, const Clip& clip,
                                     int damagedFrom = -1, int damagedTo = -1)
{
    std::vector<int> numbers;
    for (size_t i = 0; i < frames.frames.size(); ++i) {
        const int number = static_cast<int>(std::lround(frames.times[i] * 1e7 / kFrameTime));
        numbers.push_back(number);
        if (number < 0 || number >= kClipFrames) {
            ADD_FAILURE() << "picture " << i << " has the time " << frames.times[i];
            continue;
        }
        if (number >= damagedFrom && number <= damagedTo)
            continue;
        EXPECT_GE(Psnr(frames.frames[i], clip.reference[number], 176, 144), 38.0)
            << "picture " << i << " (frame " << number << ") is not a whole picture";
    }
    return numbers;
}

// Appends first to last, both included, to the numbers in before. Numbers(12, 39, Numbers(0, 4))
// gives 0 to 4 and then 12 to 39, 33 in all.
std::vector<int> Numbers(int first, int last, std::vector<int> before = {})
{
    for (int n = first; n <= last; ++n)
        before.push_back(n);
    return before;
}

// The codecs of Windows Media files that the ffmpeg command can make.
class DecoderGating : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        m_alive = PlatformObjectsAlive();
        // A fatal failure inside MakeClip would otherwise only leave that function; passed on
        // here, it makes gtest skip the test body.
        ASSERT_NO_FATAL_FAILURE(MakeClip(m_folder, GetParam(), &m_clip));
    }
    void TearDown() override { EXPECT_EQ(PlatformObjectsAlive(), m_alive); }

    TempDir m_folder;
    Clip m_clip;
    long m_alive = 0;
};

TEST_P(DecoderGating, StreamEnteredBetweenKeyFramesStartsAtTheNextKeyFrame)
{
    // As a live broadcast is joined: the first sample after the start of the run is a break.
    std::vector<Fed> samples;
    // Packets 5 to 11 build on frames that are not sent, so their seven pictures must be held back
    // and 28 remain, from the key frame at 12 on.
    for (int i = 5; i < kClipFrames; ++i)
        samples.push_back(FedPacket(m_clip, i));
    samples.front().discontinuity = true;
    FrameCollector frames;
    EXPECT_EQ(RunThroughDecoder(m_clip.type, samples, &frames), EC_COMPLETE);
    EXPECT_EQ(CheckedFrameNumbers(frames, m_clip), Numbers(kKeyInterval, kClipFrames - 1));
}

TEST_P(DecoderGating, WholeStreamGivesEveryFrame)
{
    std::vector<Fed> samples;
    for (int i = 0; i < kClipFrames; ++i)
        samples.push_back(FedPacket(m_clip, i));
    // A break on a key frame must cost nothing, since decoding can start there.
    samples.front().discontinuity = true;
    FrameCollector frames;
    EXPECT_EQ(RunThroughDecoder(m_clip.type, samples, &frames), EC_COMPLETE);
    EXPECT_EQ(CheckedFrameNumbers(frames, m_clip), Numbers(0, kClipFrames - 1));
}

TEST_P(DecoderGating, PacketsLostInTheMiddleCostThePicturesUpToTheNextKeyFrame)
{
    std::vector<Fed> samples;
    for (int i = 0; i < kClipFrames; ++i) {
        // Packets 5 to 8 go missing. Those of 9 to 11 arrive undamaged but build on the lost ones,
        // so their pictures must not come out either.
        if (i >= 5 && i <= 8)
            continue;
        samples.push_back(FedPacket(m_clip, i));
        // Only the first sample after the gap carries the mark, so the decoder has to remember the
        // break until the key frame at 12.
        samples.back().discontinuity = i == 9;
    }
    FrameCollector frames;
    EXPECT_EQ(RunThroughDecoder(m_clip.type, samples, &frames), EC_COMPLETE);
    EXPECT_EQ(CheckedFrameNumbers(frames, m_clip),
              Numbers(kKeyInterval, kClipFrames - 1, Numbers(0, 4)));
}

TEST_P(DecoderGating, PacketCutShortWithNoGapMarkedIsConcealedAndEveryPictureGoesOut)
{
    // The stream's data has no gap: what the codec patches up is the stream's own picture, as
    // players show it, and so are those built on it up to the next key frame.
    std::vector<Fed> samples;
    for (int i = 0; i < kClipFrames; ++i)
        samples.push_back(FedPacket(m_clip, i));
    samples[6].bytes.resize(samples[6].bytes.size() / 2);
    FrameCollector frames;
    EXPECT_EQ(RunThroughDecoder(m_clip.type, samples, &frames), EC_COMPLETE);
    EXPECT_EQ(CheckedFrameNumbers(frames, m_clip, 6, kKeyInterval - 1),
              Numbers(0, kClipFrames - 1));
}

TEST_P(DecoderGating, EmptyPacketInTheMiddleCostsNothing)
{
    std::vector<Fed> samples;
    for (int i = 0; i < kClipFrames; ++i) {
        samples.push_back(FedPacket(m_clip, i));
        // Lies between frames 6 and 7, at 0.26 s. An empty packet is libavcodec's signal to drain,
        // after which it takes no more data, so handing this one on as it is would lose the frames
        // from 7 on.
        if (i == 6)
            samples.push_back({{}, i * kFrameTime + kFrameTime / 2, false, false});
    }
    FrameCollector frames;
    EXPECT_EQ(RunThroughDecoder(m_clip.type, samples, &frames), EC_COMPLETE);
    EXPECT_EQ(CheckedFrameNumbers(frames, m_clip), Numbers(0, kClipFrames - 1));
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecoderGating,
                         ::testing::Values("wmv1", "wmv2", "msmpeg4", "msmpeg4v2", "mpeg4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The codec becomes part of the test's name, which gtest allows to
                             // hold only letters, digits and underscores.
                             return std::string(info.param);
                         });

} // namespace

namespace {

// Where a stream ends, taking any type: keeps, for each sample, whether it came marked as the
// first after a break.
class DiscontinuityRecorder final : public CFilterBase {
public:
    // The way to make one, as the constructor is private: the pin needs its filter to exist first.
    // Adopt takes over the reference the new object starts with.
    static ComPtr<DiscontinuityRecorder> Create()
    {
        auto recorder = ComPtr<DiscontinuityRecorder>::Adopt(new DiscontinuityRecorder());
        auto input = CInputPin::Create(recorder.Get(), L"In");
        // A plain pointer, taken before the move empties input. AddPin is given the pin's
        // reference, and a counted one here as well could keep filter and pin alive through each
        // other.
        recorder->m_input = input.Get();
        recorder->AddPin(std::move(input));
        return recorder;
    }
    IPin* Input() const { return m_input; }
    HRESULT CheckInputType(CInputPin*, const AM_MEDIA_TYPE&) override { return S_OK; }
    HRESULT Receive(CInputPin*, IMediaSample* sample) override
    {
        // IsDiscontinuity answers S_OK or S_FALSE, both of them success codes, so it has to be
        // compared with S_OK. This runs while the graph streams, so marks is to be read after
        // Stop.
        marks.push_back(sample->IsDiscontinuity() == S_OK);
        return S_OK;
    }

    std::vector<bool> marks;

private:
    DiscontinuityRecorder() = default;
    CInputPin* m_input = nullptr;
};

TEST(AsfReaderBreaks, EachRunStartsWithADiscontinuityAndAWholeFileHasNoOther)
{
    CoInitialize(nullptr);
    const long alive = PlatformObjectsAlive();
    TempDir folder;
    const std::string clip = folder.File("clip.asf");
    ClipShape shape;
    shape.frames = 20;
    // Gives the file a second stream, whose packets lie among the video's. They must not show up
    // as gaps in the video, and the audio pin stays unconnected.
    shape.audio = true;
    std::string error;
    ASSERT_TRUE(MakeAsfFile(clip, shape, &error)) << error;
    {
        CaptureGraph capture;
        ASSERT_EQ(capture.Build(clip), S_OK);
        ComPtr<DiscontinuityRecorder> recorder = DiscontinuityRecorder::Create();
        ASSERT_EQ(capture.graph->AddFilter(recorder.Get(), L"Recorder"), S_OK);
        // A direct connection puts no decoder between, so the recorder sees the reader's own
        // samples and their marks.
        ASSERT_EQ(capture.graph->ConnectDirect(
                      CaptureGraph::FirstPin(capture.reader.Get(), PINDIR_OUTPUT).Get(),
                      recorder->Input(), nullptr),
                  S_OK);
        std::vector<bool> expected(20, false);
        expected[0] = true;
        // The second run starts the file again after Stop, and its first sample must be marked
        // anew.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            recorder->marks.clear();
            EXPECT_EQ(capture.RunToEnd(10000), EC_COMPLETE);
            EXPECT_EQ(capture.control->Stop(), S_OK);
            EXPECT_EQ(recorder->marks, expected);
        }
    }
    EXPECT_EQ(PlatformObjectsAlive(), alive);
}

} // namespace
