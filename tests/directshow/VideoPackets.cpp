#include "tests/directshow/VideoPackets.h"

#include "platform/com/KnownGuids.h"
#include "platform/directshow/ffmpeg/AsfSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

class CopiedBytes final : public CBufferSample::Memory {
public:
    explicit CopiedBytes(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
    BYTE* Data() override { return m_bytes.data(); }
    LONG Size() const override { return static_cast<LONG>(m_bytes.size()); }

private:
    std::vector<BYTE> m_bytes;
};

} // namespace

VideoStream ReadVideo(const std::string& path)
{
    VideoStream stream;
    std::unique_ptr<AsfSource> source;
    EXPECT_EQ(AsfSource::Open(path, &source), S_OK);
    if (!source)
        return stream;
    const AVCodecParameters& codec = *source->Format()->streams[0]->codecpar;
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = codec.width;
    info.bmiHeader.biHeight = codec.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = codec.codec_tag;
    std::vector<BYTE> block(sizeof info + static_cast<size_t>(codec.extradata_size));
    std::memcpy(block.data(), &info, sizeof info);
    std::copy(codec.extradata, codec.extradata + codec.extradata_size, block.begin() + sizeof info);
    stream.type.Get().majortype = MEDIATYPE_Video;
    stream.type.Get().subtype = MediaSubtypeFromFourCC(codec.codec_tag);
    stream.type.SetFormat(FORMAT_VideoInfo, block.data(), static_cast<ULONG>(block.size()));
    AVPacket* packet = av_packet_alloc();
    while (source->ReadPacket(packet) == S_OK) {
        if (packet->stream_index == 0) {
            stream.packets.emplace_back(packet->data, packet->data + packet->size);
            stream.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return stream;
}

ComPtr<CBufferSample> PacketSample(const std::vector<BYTE>& bytes, REFERENCE_TIME start, bool key,
                                   bool discontinuity)
{
    ComPtr<CBufferSample> sample = CBufferSample::Create(std::make_unique<CopiedBytes>(bytes));
    sample->SetTime(&start, nullptr);
    sample->SetSyncPoint(key ? TRUE : FALSE);
    sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    return sample;
}
