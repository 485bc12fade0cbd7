// Gaps in a stream's media objects: packets built here, fed to the follower as their bytes come,
// and files made by the ffmpeg command whose chosen objects the test loses (their payloads given
// a stream number that the header does not have, as a lost packet leaves them), read through the
// source as the reader reads them. A whole file has no gap, whatever its streams; each loss marks
// the first object handed out after it, and nothing else.
#include "platform/directshow/ffmpeg/AsfMediaObjects.h"
#include "platform/directshow/ffmpeg/AsfSource.h"

#include "tests/support/AsfFixture.h"
#include "tests/support/FilePayloads.h"
#include "tests/support/Files.h"
#include "tests/support/RealFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Mark = AsfMediaObjects::Mark;

constexpr int64_t kPacketSize = 200;
constexpr int64_t kDataStart = 1000;

// One payload of a built packet: a fragment of an object (count 0), or a compressed payload of
// count whole objects of length bytes each.
struct Built {
    int stream;
    int number;
    uint32_t offset;
    uint32_t objectSize;
    uint32_t length;
    int count = 0;
};

void Put(std::string& bytes, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// A packet of kPacketSize bytes with error correction data and every payload given, padded.
std::string Packet(const std::vector<Built>& payloads)
{
    std::string bytes("\x82\x00\x00", 3);
    // Multiple payloads, a byte of padding length; object numbers a byte, offsets a double
    // word, replicated data lengths a byte, payload lengths a word.
    bytes += '\x09';
    bytes += '\x5D';
    const size_t paddingAt = bytes.size();
    bytes += '\0';
    Put(bytes, 0, 6);
    Put(bytes, 0x80 | payloads.size(), 1);
    for (const Built& payload : payloads) {
        Put(bytes, static_cast<uint64_t>(payload.stream), 1);
        Put(bytes, static_cast<uint64_t>(payload.number), 1);
        Put(bytes, payload.offset, 4);
        if (payload.count == 0) {
            Put(bytes, 8, 1);
            Put(bytes, payload.objectSize, 4);
            Put(bytes, 0, 4);
            Put(bytes, payload.length, 2);
            bytes.append(payload.length, 'x');
        } else {
            Put(bytes, 1, 1);
            Put(bytes, 0, 1);
            Put(bytes, static_cast<uint64_t>(payload.count) * (payload.length + 1), 2);
            for (int i = 0; i < payload.count; ++i) {
                Put(bytes, payload.length, 1);
                bytes.append(payload.length, 'y');
            }
        }
    }
    EXPECT_LE(bytes.size(), static_cast<size_t>(kPacketSize));
    bytes[paddingAt] = static_cast<char>(kPacketSize - static_cast<int64_t>(bytes.size()));
    bytes.resize(kPacketSize, '\0');
    return bytes;
}

int64_t PacketPos(size_t k) { return kDataStart + static_cast<int64_t>(k) * kPacketSize; }

// What the demuxer hands out, in order: an object of a stream at the position of the packet
// where its first fragment was.
struct Handed {
    int stream;
    size_t packet;
    Mark expected;
};

struct FollowerCase {
    const char* name;
    std::vector<std::vector<Built>> packets;
    std::vector<Handed> handed;
};

void PrintTo(const FollowerCase& c, std::ostream* os) { *os << c.name; }

class Follower : public testing::TestWithParam<FollowerCase> {};

TEST_P(Follower, MarksTheObjectsAfterAGapWhateverPiecesTheBytesComeIn)
{
    std::string data(static_cast<size_t>(kDataStart), 'h');
    for (const std::vector<Built>& packet : GetParam().packets)
        data += Packet(packet);
    for (const size_t piece : {data.size(), size_t{1}, size_t{77}}) {
        SCOPED_TRACE(piece);
        AsfMediaObjects objects(kDataStart, kPacketSize, 0);
        for (size_t at = 0; at < data.size(); at += piece)
            objects.Take(static_cast<int64_t>(at),
                         reinterpret_cast<const uint8_t*>(data.data()) + at,
                         std::min(piece, data.size() - at));
        for (size_t i = 0; i < GetParam().handed.size(); ++i) {
            const Handed& handed = GetParam().handed[i];
            EXPECT_EQ(objects.Handed(handed.stream, PacketPos(handed.packet)), handed.expected)
                << "object " << i << " handed out";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Follower,
    testing::Values(
        FollowerCase{"WholeObjectsInOrder",
                     {{{2, 0, 0, 100, 100}, {1, 7, 0, 30, 30}},
                      {{2, 1, 0, 150, 150}},
                      {{2, 2, 0, 300, 160}},
                      {{2, 2, 160, 300, 140}, {1, 8, 0, 10, 10}}},
                     {{2, 0, Mark::None},
                      {1, 0, Mark::None},
                      {2, 1, Mark::None},
                      {2, 2, Mark::None},
                      {1, 3, Mark::None}}},
        FollowerCase{
            "NumbersWrapAround",
            {{{2, 254, 0, 40, 40}, {2, 255, 0, 40, 40}, {2, 0, 0, 40, 40}}, {{2, 1, 0, 40, 40}}},
            {{2, 0, Mark::None}, {2, 0, Mark::None}, {2, 0, Mark::None}, {2, 1, Mark::None}}},
        FollowerCase{"ObjectsLostWhole",
                     {{{2, 0, 0, 100, 100}}, {{2, 3, 0, 100, 100}}, {{2, 4, 0, 100, 100}}},
                     {{2, 0, Mark::None}, {2, 1, Mark::FollowsGap}, {2, 2, Mark::None}}},
        FollowerCase{
            "LostInOneStreamOnly",
            {{{2, 0, 0, 50, 50}, {1, 0, 0, 50, 50}}, {{2, 1, 0, 50, 50}, {1, 2, 0, 50, 50}}},
            {{2, 0, Mark::None}, {1, 0, Mark::None}, {2, 1, Mark::None}, {1, 1, Mark::FollowsGap}}},
        FollowerCase{"TheSecondObjectOfAPacketAfterALoss",
                     {{{2, 0, 0, 40, 40}}, {{2, 1, 0, 40, 40}, {2, 3, 0, 40, 40}}},
                     {{2, 0, Mark::None}, {2, 1, Mark::None}, {2, 1, Mark::FollowsGap}}},
        FollowerCase{"AMiddleFragmentLost",
                     {{{2, 0, 0, 300, 150}}, {{2, 0, 200, 300, 100}}, {{2, 1, 0, 50, 50}}},
                     // The demuxer may hand the damaged object out, filled with zeros.
                     {{2, 0, Mark::Damaged}, {2, 2, Mark::None}}},
        FollowerCase{"ALastFragmentLostSeenAtTheNextObject",
                     {{{2, 0, 0, 300, 150}}, {{2, 1, 0, 50, 50}}},
                     // The damaged object never came out: the one after it follows a gap.
                     {{2, 1, Mark::FollowsGap}}},
        FollowerCase{"JoinedInsideAnObject",
                     {{{2, 5, 120, 300, 150}}, {{2, 5, 270, 300, 30}, {2, 6, 0, 60, 60}}},
                     {{2, 1, Mark::FollowsGap}}},
        FollowerCase{"CompressedPayloadsOfWholeObjects",
                     {{{1, 10, 0, 0, 9, 4}}, {{1, 14, 0, 0, 9, 3}}, {{1, 17, 0, 9, 9}}},
                     {{1, 0, Mark::None},
                      {1, 0, Mark::None},
                      {1, 0, Mark::None},
                      {1, 0, Mark::None},
                      {1, 1, Mark::None},
                      {1, 1, Mark::None},
                      {1, 1, Mark::None},
                      {1, 2, Mark::None}}},
        FollowerCase{"CompressedPayloadAfterALoss",
                     {{{1, 10, 0, 0, 9, 2}}, {{1, 20, 0, 0, 9, 2}}},
                     {{1, 0, Mark::None},
                      {1, 0, Mark::None},
                      {1, 1, Mark::FollowsGap},
                      {1, 1, Mark::None}}}),
    [](const testing::TestParamInfo<FollowerCase>& info) { return info.param.name; });

TEST(FollowerBytes, AHoleLosesThePacketItCutsAndReadingGoesOnAtTheNext)
{
    std::string data(static_cast<size_t>(kDataStart), 'h');
    for (int number = 0; number < 4; ++number)
        data += Packet({{2, number, 0, 100, 100}});
    AsfMediaObjects objects(kDataStart, kPacketSize, 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const size_t hole = static_cast<size_t>(PacketPos(1) + 50);
    objects.Take(0, bytes, hole);
    objects.Take(static_cast<int64_t>(hole) + 10, bytes + hole + 10, data.size() - hole - 10);
    EXPECT_EQ(objects.Handed(2, PacketPos(0)), Mark::None);
    EXPECT_EQ(objects.Handed(2, PacketPos(2)), Mark::FollowsGap);
    EXPECT_EQ(objects.Handed(2, PacketPos(3)), Mark::None);
}

TEST(FollowerBytes, NothingPastTheDataObjectIsReadAsPackets)
{
    std::string data(static_cast<size_t>(kDataStart), 'h');
    data += Packet({{2, 0, 0, 100, 100}});
    // An index object after the data, which parses as a payload of another object number.
    data += Packet({{2, 9, 0, 100, 100}});
    AsfMediaObjects objects(kDataStart, kPacketSize, PacketPos(1));
    objects.Take(0, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_EQ(objects.Handed(2, PacketPos(0)), Mark::None);
    EXPECT_EQ(objects.Handed(2, PacketPos(1)), Mark::None);
}

// The video packets of a file as the source hands them out: their times, and how each stands.
struct ReadVideo {
    std::vector<int64_t> times;
    std::vector<bool> followsGap;
    std::vector<bool> corrupt;
    HRESULT end = S_OK;
};

ReadVideo ReadVideoOf(const std::string& path)
{
    ReadVideo read;
    std::unique_ptr<AsfSource> source;
    read.end = AsfSource::Open(path, &source);
    if (FAILED(read.end))
        return read;
    AVPacket* packet = av_packet_alloc();
    while ((read.end = source->ReadPacket(packet)) == S_OK) {
        const AVStream* stream = source->Format()->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            read.times.push_back(packet->pts);
            read.followsGap.push_back(source->FollowsGap());
            read.corrupt.push_back((packet->flags & AV_PKT_FLAG_CORRUPT) != 0);
        } else {
            EXPECT_FALSE(source->FollowsGap()) << "a sound packet at " << packet->pts;
            EXPECT_EQ(packet->flags & AV_PKT_FLAG_CORRUPT, 0)
                << "a sound packet at " << packet->pts;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return read;
}

struct WholeFile {
    const char* name;
    ClipShape shape;
};

void PrintTo(const WholeFile& file, std::ostream* os) { *os << file.name; }

ClipShape Shape(const char* codec, int frames, bool audio, bool audioFirst, int width = 176,
                int height = 144)
{
    ClipShape shape;
    shape.videoCodec = codec;
    shape.frames = frames;
    shape.audio = audio;
    shape.audioFirst = audioFirst;
    shape.width = width;
    shape.height = height;
    return shape;
}

class WholeFiles : public testing::TestWithParam<WholeFile> {};

TEST_P(WholeFiles, HaveNoGap)
{
    TempDir folder;
    const std::string path = folder.File("clip.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(path, GetParam().shape, &error)) << error;
    const ReadVideo read = ReadVideoOf(path);
    EXPECT_EQ(read.end, S_FALSE);
    EXPECT_EQ(read.times.size(), static_cast<size_t>(GetParam().shape.frames));
    EXPECT_EQ(read.followsGap, std::vector<bool>(read.times.size(), false));
    EXPECT_EQ(read.corrupt, std::vector<bool>(read.times.size(), false));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, WholeFiles,
    testing::Values(WholeFile{"Wmv2", Shape("wmv2", 300, false, false)},
                    WholeFile{"Wmv1WithSound", Shape("wmv1", 100, true, false)},
                    WholeFile{"SoundFirst", Shape("msmpeg4", 100, true, true)},
                    WholeFile{"LargePictures", Shape("wmv2", 30, true, false, 1280, 720)},
                    WholeFile{"Mpeg4", Shape("mpeg4", 60, true, false)}),
    [](const testing::TestParamInfo<WholeFile>& info) { return info.param.name; });

TEST(RealFilesWhole, HaveNoGap)
{
    for (const char* name : {"xbox.wmv", "timecode-long.wmv", "timecode-short-screen.wmv"}) {
        SCOPED_TRACE(name);
        const std::string path = RealFixture(name);
        if (path.empty())
            GTEST_SKIP() << name << " is not in ../shared/fixtures/real/ beside the source tree";
        const ReadVideo read = ReadVideoOf(path);
        EXPECT_EQ(read.end, S_FALSE);
        // The shortest of them has 61 pictures.
        EXPECT_GE(read.times.size(), 61u);
        EXPECT_EQ(read.followsGap, std::vector<bool>(read.times.size(), false));
        EXPECT_EQ(read.corrupt, std::vector<bool>(read.times.size(), false));
    }
}

// A video-only clip of 40 frames with a key frame every 12 whose pictures span several packets.
class LostObjects : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ClipShape shape = Shape("wmv2", 40, true, false, 320, 240);
        shape.keyInterval = 12;
        ASSERT_TRUE(MakeAsfFile(path, shape, &error)) << error;
        bytes = ReadWholeFile(path);
        payloads = FilePayloads(bytes);
        ASSERT_FALSE(payloads.empty());
        whole = ReadVideoOf(path);
        ASSERT_EQ(whole.times.size(), 40u);
    }

    // The video stream's number, as the demuxer gives it.
    int Video() const
    {
        std::unique_ptr<AsfSource> source;
        EXPECT_EQ(AsfSource::Open(path, &source), S_OK);
        for (unsigned i = 0; source && i < source->Format()->nb_streams; ++i) {
            const AVStream* stream = source->Format()->streams[i];
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                return stream->id;
        }
        return 0;
    }

    // Gives the payloads a stream number that the header does not have.
    void Lose(const std::vector<FilePayload>& lost)
    {
        ASSERT_FALSE(lost.empty());
        for (const FilePayload& payload : lost)
            bytes[payload.streamByte] = static_cast<char>((bytes[payload.streamByte] & 0x80) | 9);
        WriteWholeFile(path, bytes);
    }

    // The times of the whole file's video packets but those of the objects given.
    std::vector<int64_t> TimesWithout(std::initializer_list<size_t> objects) const
    {
        std::vector<int64_t> times;
        for (size_t i = 0; i < whole.times.size(); ++i) {
            if (std::find(objects.begin(), objects.end(), i) == objects.end())
                times.push_back(whole.times[i]);
        }
        return times;
    }

    TempDir folder;
    const std::string path = folder.File("clip.asf");
    std::string bytes;
    std::vector<FilePayload> payloads;
    ReadVideo whole;
};

std::vector<bool> MarkedAt(size_t count, std::initializer_list<size_t> marked)
{
    std::vector<bool> marks(count, false);
    for (size_t i : marked)
        marks[i] = true;
    return marks;
}

TEST_F(LostObjects, AnObjectLostWholeMarksTheOneAfterIt)
{
    Lose(FileObject(payloads, Video(), 5));
    const ReadVideo read = ReadVideoOf(path);
    EXPECT_EQ(read.end, S_FALSE);
    EXPECT_EQ(read.times, TimesWithout({5}));
    EXPECT_EQ(read.followsGap, MarkedAt(39, {5}));
    EXPECT_EQ(read.corrupt, MarkedAt(39, {}));
}

TEST_F(LostObjects, ObjectsLostInTwoPlacesMarkTheFirstAfterEach)
{
    std::vector<FilePayload> lost = FileObject(payloads, Video(), 3);
    for (const size_t object : {4, 20}) {
        const std::vector<FilePayload> more =
            FileObject(payloads, Video(), static_cast<int>(object));
        lost.insert(lost.end(), more.begin(), more.end());
    }
    Lose(lost);
    const ReadVideo read = ReadVideoOf(path);
    EXPECT_EQ(read.times, TimesWithout({3, 4, 20}));
    EXPECT_EQ(read.followsGap, MarkedAt(37, {3, 18}));
    EXPECT_EQ(read.corrupt, MarkedAt(37, {}));
}

TEST_F(LostObjects, AFragmentLostCostsItsObjectAndMarksTheNext)
{
    // A key picture spans several packets; its second fragment goes.
    const std::vector<FilePayload> key = FileObject(payloads, Video(), 12);
    ASSERT_GE(key.size(), 3u);
    Lose({key[1]});
    const ReadVideo read = ReadVideoOf(path);
    EXPECT_EQ(read.end, S_FALSE);
    // Handed out or not, the damaged object is never handed out as whole.
    for (size_t i = 0; i < read.times.size(); ++i) {
        if (read.times[i] == whole.times[12]) {
            EXPECT_TRUE(read.corrupt[i]) << "the damaged picture came out whole";
        }
    }
    const auto next = std::find(read.times.begin(), read.times.end(), whole.times[13]);
    ASSERT_NE(next, read.times.end());
    const auto at = static_cast<size_t>(next - read.times.begin());
    EXPECT_TRUE(read.followsGap[at] || (at > 0 && read.corrupt[at - 1]));
}

TEST_F(LostObjects, AFirstFragmentLostCostsItsObjectAndMarksTheNext)
{
    const std::vector<FilePayload> key = FileObject(payloads, Video(), 24);
    ASSERT_GE(key.size(), 2u);
    Lose({key[0]});
    const ReadVideo read = ReadVideoOf(path);
    EXPECT_EQ(read.end, S_FALSE);
    EXPECT_EQ(read.times, TimesWithout({24}));
    EXPECT_EQ(read.followsGap, MarkedAt(39, {24}));
    EXPECT_EQ(read.corrupt, MarkedAt(39, {}));
}

} // namespace
