// The video decoder fed directly: pictures whose size changes in the middle of the stream come
// out at the size the connection was made with, scaled as ffmpeg scales them.
#include "platform/com/ComObject.h"
#include "platform/directshow/AsfSource.h"
#include "platform/directshow/OwnedMediaType.h"
#include "tests/directshow/CaptureGraph.h"
#include "tests/directshow/FrameCollector.h"
#include "tests/directshow/PacketFeeder.h"
#include "tests/directshow/ReferenceDecode.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Packet {
    std::vector<BYTE> bytes;
    bool key;
};

// The video packets of an ASF file, and its codec private data.
std::vector<Packet> VideoPackets(const std::string& path, std::vector<BYTE>* extradata)
{
    std::unique_ptr<AsfSource> source;
    EXPECT_EQ(AsfSource::Open(path, &source), S_OK);
    if (!source)
        return {};
    const AVCodecParameters& codec = *source->Format()->streams[0]->codecpar;
    extradata->assign(codec.extradata, codec.extradata + codec.extradata_size);
    std::vector<Packet> packets;
    AVPacket* packet = av_packet_alloc();
    while (source->ReadPacket(packet) == S_OK) {
        if (packet->stream_index == 0)
            packets.push_back({{packet->data, packet->data + packet->size}, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return packets;
}

OwnedMediaType Mpeg4Type(int width, int height, const std::vector<BYTE>& extradata)
{
    constexpr DWORD kM4s2 = 0x3253344D;
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = kM4s2;
    std::vector<BYTE> block(sizeof info + extradata.size());
    std::memcpy(block.data(), &info, sizeof info);
    std::copy(extradata.begin(), extradata.end(), block.begin() + sizeof info);
    OwnedMediaType type;
    type.Get().majortype = MEDIATYPE_Video;
    type.Get().subtype = MediaSubtypeFromFourCC(kM4s2);
    type.SetFormat(FORMAT_VideoInfo, block.data(), static_cast<ULONG>(block.size()));
    return type;
}

TEST(VideoDecoder, PicturesOfAChangedSizeAreScaledToTheConnectedSize)
{
    CoInitialize(nullptr);
    const long alive = PlatformObjectsAlive();
    TempDir folder;
    const std::string small = folder.File("small.asf");
    const std::string large = folder.File("large.asf");
    std::string error;
    // Each keyframe carries the stream headers, so the size can change in the stream.
    for (const auto& [path, size] : {std::pair{small, std::string("176x144")}, std::pair{large, std::string("320x240")}}) {
        ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "6",
                               "-c:v", "mpeg4", "-bsf:v", "dump_extra", "-f", "asf", path},
                              &error))
            << error;
    }
    std::vector<BYTE> extradata, unused;
    std::vector<Packet> packets = VideoPackets(small, &extradata);
    std::vector<Packet> larger = VideoPackets(large, &unused);
    ASSERT_EQ(packets.size(), 6u);
    ASSERT_EQ(larger.size(), 6u);
    packets.insert(packets.end(), larger.begin(), larger.end());

    std::vector<std::vector<BYTE>> expected, scaled;
    ASSERT_TRUE(DecodeWithFfmpeg(small, 176, 144, &expected, &error)) << error;
    ASSERT_TRUE(DecodeWithFfmpeg(large, 176, 144, &scaled, &error)) << error;
    expected.insert(expected.end(), scaled.begin(), scaled.end());

    FrameCollector frames;
    {
        CaptureGraph capture;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(capture.graph.Put())), S_OK);
        ComPtr<PacketFeeder> feeder = PacketFeeder::Create(Mpeg4Type(176, 144, extradata).Get());
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(capture.grabberFilter.Put())), S_OK);
        ASSERT_EQ(capture.grabberFilter.As(IID_ISampleGrabber, &capture.grabber), S_OK);
        AM_MEDIA_TYPE rgb{};
        rgb.majortype = MEDIATYPE_Video;
        rgb.subtype = MEDIASUBTYPE_RGB24;
        capture.grabber->SetMediaType(&rgb);
        ASSERT_EQ(capture.graph->AddFilter(feeder.Get(), L"Feeder"), S_OK);
        ASSERT_EQ(capture.graph->AddFilter(capture.grabberFilter.Get(), L"Sample Grabber"), S_OK);
        ASSERT_EQ(capture.graph->Connect(feeder->Output(),
                                         CaptureGraph::FirstPin(capture.grabberFilter.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ASSERT_EQ(capture.graph.As(IID_IMediaControl, &capture.control), S_OK);
        ASSERT_EQ(capture.graph.As(IID_IMediaEvent, &capture.event), S_OK);
        capture.grabber->SetCallback(&frames, 1);
        ASSERT_EQ(capture.control->Run(), S_OK);
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(feeder->Feed(packets[i].bytes, static_cast<REFERENCE_TIME>(i) * 400000, packets[i].key), S_OK);
        feeder->End();
        LONG code = 0;
        EXPECT_EQ(capture.event->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE) << "the grabber, where the data ends, completes the run";
        capture.grabber->SetCallback(nullptr, 1);
    }
    EXPECT_EQ(PlatformObjectsAlive(), alive);

    ASSERT_EQ(frames.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(frames.frames[i].size(), expected[i].size());
        EXPECT_GE(Psnr(frames.frames[i], expected[i], 176, 144), 40.0) << "frame " << i;
    }
}

} // namespace

namespace {

// B-frames keep pictures inside the codec until later packets come; the end of the stream must
// bring them out.
TEST(VideoDecoder, PicturesHeldBackAreDeliveredAtTheEnd)
{
    const long alive = PlatformObjectsAlive();
    TempDir folder;
    const std::string clip = folder.File("bframes.asf");
    std::string error;
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-frames:v", "20", "-c:v",
                           "mpeg4", "-bf", "2", "-f", "asf", clip},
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
    ASSERT_EQ(frames.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_GE(Psnr(frames.frames[i], expected[i], 176, 144), 40.0) << "frame " << i;
}

} // namespace
