// Finding the packets that start key pictures, from the simple index and by reading the packets,
// and how many pictures lie between key pictures, against what the demuxer itself reports of the
// same files.
#include "platform/directshow/ffmpeg/AsfKeyPictures.h"

#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/Files.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/resource.h>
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

// What the demuxer sees of the video stream: the packets in which a key picture starts, and how
// many pictures and key pictures there are.
struct Demuxed {
    std::set<int64_t> keyPackets;
    long pictures = 0;
    long keyPictures = 0;
};

Demuxed Demux(const std::string& path, const AsfHeaderFacts& facts)
{
    Demuxed demuxed;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return demuxed;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) {
            ++demuxed.pictures;
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
                ++demuxed.keyPictures;
                demuxed.keyPackets.insert((packet->pos - facts.dataStart) / facts.packetSize);
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return demuxed;
}

AsfKeyPicturePackets FindAll(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const AsfKeyPicturePackets found = FindAsfKeyPicturePackets(fd);
    close(fd);
    return found;
}

std::vector<int64_t> Find(const std::string& path) { return FindAll(path).packets; }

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
    const Demuxed all = Demux(indexed, facts);
    const std::set<int64_t>& demuxed = all.keyPackets;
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

    // The whole file lies within the sample: the mean is the file's, with its index or without.
    const double mean = static_cast<double>(all.pictures) / static_cast<double>(all.keyPictures);
    EXPECT_DOUBLE_EQ(FindAll(indexed).picturesPerKeyPicture, mean);
    EXPECT_DOUBLE_EQ(FindAll(bare).picturesPerKeyPicture, mean);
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
    EXPECT_EQ(AsfPacketPictureStarts(zeros.data(), zeros.size(), 1).pictures, 0);
    EXPECT_EQ(AsfPacketPictureStarts(shortPacket.data(), shortPacket.size(), 1).pictures, 0);

    TempDir folder;
    const std::string text = folder.File("text.asf");
    std::ofstream(text) << "not an ASF file at all";
    EXPECT_TRUE(Find(text).empty());
    EXPECT_EQ(FindAll(text).picturesPerKeyPicture, 0);
}

void PutNumber(std::vector<uint8_t>* bytes, size_t offset, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        (*bytes)[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The bytes of a small clip whose header declares one packet of packetSize bytes, in a data
// object of dataSize bytes (0: of no stated size).
std::vector<uint8_t> ClipWithOnePacketOf(const std::string& path, uint64_t packetSize,
                                         uint64_t dataSize)
{
    std::string error;
    EXPECT_TRUE(MakeAsfFile(path, SmallClip(10, false), &error)) << error;
    std::vector<uint8_t> bytes = ReadFile(path);
    const uint8_t kFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                       0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const auto at =
        static_cast<size_t>(std::search(bytes.begin(), bytes.end(), std::begin(kFileProperties),
                                        std::end(kFileProperties)) -
                            bytes.begin());
    EXPECT_LT(at + 100, bytes.size());
    if (at + 100 >= bytes.size())
        return {};
    const size_t headerSize = static_cast<size_t>(ReadAsfNumber(bytes.data(), 16, 8));
    PutNumber(&bytes, at + 56, 1, 8); // one packet
    PutNumber(&bytes, at + 92, packetSize, 4);
    PutNumber(&bytes, at + 96, packetSize, 4);
    PutNumber(&bytes, headerSize + 16, dataSize, 8);
    PutNumber(&bytes, headerSize + 40, 1, 8);
    return bytes;
}

// How many KB more the process's peak of memory in use is after call.
template <class Call> long PeakGrowthKb(Call call)
{
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    call();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    return after.ru_maxrss - before.ru_maxrss;
}

// A small file whose header declares a packet of hundreds of megabytes, which the demuxer takes,
// has no packet to scan; it must not cost the memory of the packet it does not hold.
TEST(AsfKeyPicturesParsing, AFileShorterThanItsPacketSizeIsNotScanned)
{
    TempDir folder;
    const std::string path = folder.File("large-packets.asf");
    constexpr uint64_t kPacketSize = 0x1F000000; // 496 MB, below the demuxer's limit
    const std::vector<uint8_t> bytes = ClipWithOnePacketOf(path, kPacketSize, 0);
    ASSERT_FALSE(bytes.empty());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    AsfHeaderFacts facts = FactsOf(path);
    ASSERT_EQ(facts.packetSize, static_cast<int64_t>(kPacketSize));
    ASSERT_EQ(facts.declaredPackets, 1);

    // The peak of the whole process, which has held nothing near 496 MB before.
    EXPECT_LT(PeakGrowthKb([&] { EXPECT_TRUE(Find(path).empty()); }), 64L * 1024)
        << "KB more at the peak";
}

// A sparse file of a few KB on disk that holds the one huge packet its header declares (a hole
// but for the packet's first bytes) and a simple index naming it: the packet is read in pieces,
// its first piece sampled, and its size decides no memory.
TEST(AsfKeyPicturesParsing, AHugePacketIsReadInPiecesOfBoundedSize)
{
    for (const uint64_t packetSize : {(uint64_t{1} << 29) - 1, uint64_t{1} << 28}) {
        TempDir folder;
        const std::string path = folder.File("sparse.asf");
        const std::vector<uint8_t> clip = ClipWithOnePacketOf(path, packetSize, 50 + packetSize);
        ASSERT_FALSE(clip.empty());
        const AsfHeaderFacts clipFacts = FactsOf(path);
        AsfHeaderFacts facts;
        ASSERT_EQ(ReadAsfHeader(clip.data(), clip.size(), &facts), AsfHeaderRead::Known);
        ASSERT_EQ(facts.packetSize, static_cast<int64_t>(packetSize));
        // The header, the clip's first packet at the start of the huge one, and the index.
        const auto firstPacketEnd = static_cast<size_t>(facts.dataStart + clipFacts.packetSize);
        std::vector<uint8_t> index = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                      0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
        index.resize(62, 0);
        PutNumber(&index, 16, index.size(), 8);
        PutNumber(&index, 40, 10000000, 8); // an entry a second
        PutNumber(&index, 48, 1, 4); // packets at most per entry
        PutNumber(&index, 52, 1, 4); // one entry: packet 0, one packet
        PutNumber(&index, 60, 1, 2);
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, clip.data(), firstPacketEnd, 0), static_cast<ssize_t>(firstPacketEnd));
        ASSERT_EQ(pwrite(fd, index.data(), index.size(), facts.dataStart + facts.packetSize),
                  static_cast<ssize_t>(index.size()));
        close(fd);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        ASSERT_GT(status.st_size, static_cast<off_t>(packetSize));

        AsfKeyPicturePackets found;
        EXPECT_LT(PeakGrowthKb([&] { found = FindAll(path); }), 64L * 1024)
            << "KB more at the peak, for packets of " << packetSize << " bytes";
        EXPECT_EQ(found.packets, std::vector<int64_t>{0});
        EXPECT_GE(found.picturesPerKeyPicture, 1) << "the first piece was not sampled";
    }
}

// Hand-made packets of one payload: a compressed payload holds whole pictures, each behind a
// byte of its length, and counts each; a fragment counts when it starts its picture.
TEST(AsfKeyPicturesParsing, PicturesAreCountedWhereTheyStart)
{
    // No packet length, sequence or padding fields; byte-wide stream number, object number,
    // offset and replicated data length; then the send time and the duration.
    const std::vector<uint8_t> header = {0x00, 0x55, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<uint8_t> payload;
        int pictures;
        int keyPictures;
    } cases[] = {
        // Stream 1, key; replicated length 1 (compressed), a time delta, then two pictures.
        {"compressed", {0x81, 0, 0, 1, 0, 3, 'a', 'b', 'c', 2, 'd', 'e'}, 2, 2},
        // Stream 1, not key, at offset 0 with 8 bytes of replicated data.
        {"first fragment", {0x01, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}, 1, 0},
        // The same picture further on.
        {"later fragment", {0x01, 0, 100, 8, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}, 0, 0},
        // Another stream's picture.
        {"other stream", {0x82, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> packet = header;
        packet.insert(packet.end(), c.payload.begin(), c.payload.end());
        const AsfPictureStarts starts = AsfPacketPictureStarts(packet.data(), packet.size(), 1);
        EXPECT_EQ(starts.pictures, c.pictures) << c.name;
        EXPECT_EQ(starts.keyPictures, c.keyPictures) << c.name;
        EXPECT_EQ(AsfPacketStartsKeyPicture(packet.data(), packet.size(), 1), c.keyPictures > 0)
            << c.name;
    }
}

} // namespace
