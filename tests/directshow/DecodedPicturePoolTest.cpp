// Lanes that share a pool of decoded-picture buffers decode what a lane with the codec's own
// buffers decodes; the pool keeps as many buffers as the lanes held together at most, a stream of
// another size than the first takes the codec's own buffers, and every buffer goes once its last
// picture has been released.
#include "platform/directshow/filters/DecodedPicturePool.h"
#include "platform/directshow/filters/DecodingLane.h"
#include "tests/directshow/VideoPackets.h"
#include "tests/support/AsfFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using FramePtr = DecodingLane::FramePtr;

constexpr int64_t kMaxPixels = 1 << 24;

std::unique_ptr<DecodingLane> OpenLane(const VideoStream& stream,
                                       std::shared_ptr<DecodedPicturePool> pool)
{
    std::unique_ptr<DecodingLane> lane;
    EXPECT_EQ(DecodingLane::Open(stream.type.Get(), kMaxPixels, std::move(pool), &lane), S_OK);
    return lane;
}

// The pictures of packets [first, last) of stream decoded on lane, every one kept.
std::vector<FramePtr> Decode(DecodingLane& lane, const VideoStream& stream, size_t first,
                             size_t last)
{
    std::vector<FramePtr> pictures;
    const DecodingLane::Sink keep = [&pictures](FramePtr picture) {
        pictures.push_back(std::move(picture));
        return true;
    };
    for (size_t i = first; i < last; ++i) {
        ComPtr<CBufferSample> sample = PacketSample(
            stream.packets[i], static_cast<REFERENCE_TIME>(i) * 400000, stream.keys[i]);
        EXPECT_EQ(lane.Decode(*sample.Get(), keep), S_OK) << "packet " << i;
    }
    EXPECT_EQ(lane.Drain(keep), S_OK);
    return pictures;
}

// got holds the first pictures of want, pixel for pixel.
void ExpectFirstPictures(const std::vector<FramePtr>& got, const std::vector<FramePtr>& want)
{
    ASSERT_LE(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const AVFrame& a = *got[i];
        const AVFrame& b = *want[i];
        ASSERT_EQ(a.format, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(a.format, b.format);
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        for (int plane = 0; plane < 3; ++plane) {
            const int columns = plane == 0 ? a.width : (a.width + 1) / 2;
            const int rows = plane == 0 ? a.height : (a.height + 1) / 2;
            for (int row = 0; row < rows; ++row) {
                ASSERT_EQ(
                    std::memcmp(a.data[plane] + static_cast<ptrdiff_t>(row) * a.linesize[plane],
                                b.data[plane] + static_cast<ptrdiff_t>(row) * b.linesize[plane],
                                static_cast<size_t>(columns)),
                    0)
                    << "picture " << i << ", plane " << plane << ", row " << row;
            }
        }
    }
}

TEST(DecodedPicturePool, LanesSharingItDecodeAsTheirOwnBuffersWouldAndKeepWhatTheyHeldTogether)
{
    TempDir folder;
    ClipShape shape;
    shape.frames = 40;
    const std::string large = folder.File("large.asf");
    const std::string small = folder.File("small.asf");
    std::string error;
    ASSERT_TRUE(MakeAsfFile(large, shape, &error)) << error;
    ASSERT_TRUE(MakeAsfFile(small, SmallClip(24, false), &error)) << error;
    const VideoStream stream = ReadVideo(large);
    const VideoStream other = ReadVideo(small);
    ASSERT_EQ(stream.packets.size(), 40u);
    ASSERT_EQ(other.packets.size(), 24u);
    const long before = DecodedPicturePool::BuffersAlive();
    {
        std::unique_ptr<DecodingLane> own = OpenLane(stream, nullptr);
        const std::vector<FramePtr> reference = Decode(*own, stream, 0, stream.packets.size());
        std::unique_ptr<DecodingLane> ownSmall = OpenLane(other, nullptr);
        const std::vector<FramePtr> smallReference = Decode(*ownSmall, other, 0, 24);
        EXPECT_EQ(DecodedPicturePool::BuffersAlive(), before) << "no pool, none of its buffers";

        std::shared_ptr<DecodedPicturePool> pool = DecodedPicturePool::Create();
        ASSERT_TRUE(pool);
        std::unique_ptr<DecodingLane> first = OpenLane(stream, pool);
        std::unique_ptr<DecodingLane> second = OpenLane(stream, pool);
        std::unique_ptr<DecodingLane> third = OpenLane(other, pool);

        std::vector<FramePtr> held = Decode(*first, stream, 0, stream.packets.size());
        EXPECT_EQ(held.size(), reference.size());
        ExpectFirstPictures(held, reference);
        const long allHeld = DecodedPicturePool::BuffersAlive() - before;
        EXPECT_GE(allHeld, 40) << "every picture kept is one of the pool's";
        EXPECT_LE(allHeld, 42);

        // Half given back, and the first lane's references with it: the second lane decodes
        // into those.
        held.resize(20);
        first.reset();
        const std::vector<FramePtr> again = Decode(*second, stream, 0, 20);
        EXPECT_EQ(again.size(), 20u);
        ExpectFirstPictures(again, reference);
        EXPECT_EQ(DecodedPicturePool::BuffersAlive() - before, allHeld);

        // Pictures of another size come from the codec's own buffers.
        const std::vector<FramePtr> smallPictures = Decode(*third, other, 0, 24);
        EXPECT_EQ(smallPictures.size(), smallReference.size());
        ExpectFirstPictures(smallPictures, smallReference);
        EXPECT_EQ(DecodedPicturePool::BuffersAlive() - before, allHeld);

        // The pool goes before the pictures taken from it.
        second.reset();
        third.reset();
        pool.reset();
        EXPECT_EQ(DecodedPicturePool::BuffersAlive() - before, allHeld);
        ExpectFirstPictures(held, reference);
    }
    EXPECT_EQ(DecodedPicturePool::BuffersAlive(), before);
}

} // namespace
