// Finding the packets that start key pictures, from the simple index and by reading the packets,
// against what the demuxer itself reports of the same files.
#include "platform/directshow/ffmpeg/AsfKeyPictures.h"

#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Files.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    return {bytes.begin(), bytes.end()};
}

AsfHeaderFacts FactsOf(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadFile(path);
    AsfHeaderFacts facts;
    EXPECT_EQ(ReadAsfHeader(bytes.data(), bytes.size(), &facts), AsfHeaderRead::Known);
    return facts;
}

// The packets in which the demuxer saw a key picture of the video stream start.
std::set<int64_t> DemuxedKeyPackets(const std::string& path, const AsfHeaderFacts& facts)
{
    std::set<int64_t> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return packets;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY) != 0)
            packets.insert((packet->pos - facts.dataStart) / facts.packetSize);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

std::vector<int64_t> Find(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const AsfKeyPicturePackets found = FindAsfKeyPicturePackets(fd);
    close(fd);
    return found.packets;
}

struct KeyCase {
    const char* name;
    int keyInterval;
    bool audio;
    bool audioFirst;
};

class AsfKeyPictures : public ::testing::TestWithParam<KeyCase> {};

// With its index, a file's key-picture packets are those the index names, each one a packet in
// which a key picture starts, one a second at most; without it (the file cut behind its data),
// they are every packet in which a key picture starts.
TEST_P(AsfKeyPictures, FromTheIndexAndWithoutItMatchWhatTheDemuxerSees)
{
    TempDir folder;
    ClipShape shape;
    shape.frames = 150;
    shape.keyInterval = GetParam().keyInterval;
    shape.audio = GetParam().audio;
    shape.audioFirst = GetParam().audioFirst;
    const std::string indexed = folder.File("indexed.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(indexed, shape, &error)) << error;
    const AsfHeaderFacts facts = FactsOf(indexed);
    ASSERT_GT(facts.dataEnd, facts.dataStart);
    ASSERT_EQ(facts.videoStream, GetParam().audioFirst ? 2 : 1);
    const std::set<int64_t> demuxed = DemuxedKeyPackets(indexed, facts);
    ASSERT_FALSE(demuxed.empty());

    const std::vector<int64_t> fromIndex = Find(indexed);
    ASSERT_FALSE(fromIndex.empty());
    EXPECT_TRUE(std::is_sorted(fromIndex.begin(), fromIndex.end()));
    for (int64_t packet : fromIndex)
        EXPECT_TRUE(demuxed.count(packet) == 1) << "packet " << packet;
    // One entry a second: 6 seconds of 25 frames.
    EXPECT_LE(fromIndex.size(), 7u);
    EXPECT_EQ(fromIndex.front(), 0);

    const std::string bare = folder.File("bare.asf");
    {
        std::vector<uint8_t> bytes = ReadFile(indexed);
        bytes.resize(static_cast<size_t>(facts.dataEnd));
        std::ofstream(bare, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    const std::vector<int64_t> scanned = Find(bare);
    EXPECT_EQ(std::set<int64_t>(scanned.begin(), scanned.end()), demuxed);
    EXPECT_EQ(scanned.size(), demuxed.size());
}

INSTANTIATE_TEST_SUITE_P(Files, AsfKeyPictures,
                         ::testing::Values(KeyCase{"ShortIntervals", 0, false, false},
                                           KeyCase{"LongIntervals", 60, true, false},
                                           KeyCase{"AudioFirst", 12, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AsfKeyPicturesParsing, BytesThatAreNoPacketOrIndexGiveNothing)
{
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_TRUE(ReadAsfSimpleIndex(zeros.data(), zeros.size(), 100).empty());
    EXPECT_FALSE(AsfPacketStartsKeyPicture(zeros.data(), zeros.size(), 1));
    // Error correction data longer than the packet.
    const std::vector<uint8_t> shortPacket = {0x8F, 0x00};
    EXPECT_FALSE(AsfPacketStartsKeyPicture(shortPacket.data(), shortPacket.size(), 1));

    TempDir folder;
    const std::string text = folder.File("text.asf");
    std::ofstream(text) << "not an ASF file at all";
    EXPECT_TRUE(Find(text).empty());
}

} // namespace
