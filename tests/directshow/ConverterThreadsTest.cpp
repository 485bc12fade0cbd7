// The converter threads hand their samples out in the order in which the pictures were taken,
// however long each conversion takes; a picture that cannot be converted, a failure and the end
// keep their places; the converted pictures alive stay within the pool; Close ends a wait for the
// next sample.
#include "platform/directshow/base/BufferPool.h"
#include "platform/directshow/filters/ConverterThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr LONG kWidth = 320;
constexpr LONG kHeight = 240;

using Item = ConverterThreads::Item;

// A 4:2:0 picture of width x height at time, its rows patterned after the time.
Item Picture(int width, int height, int64_t time)
{
    DecodingLane::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : height / 2;
        for (int row = 0; row < rows; ++row)
            std::fill_n(frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane],
                        frame->linesize[plane], static_cast<uint8_t>(row + time));
    }
    frame->best_effort_timestamp = time;
    return Item{Item::Kind::Picture, std::move(frame), nullptr, S_OK};
}

// A picture in a format that the converter takes no input in (a hardware one).
Item Unconvertible(int64_t time)
{
    DecodingLane::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_VAAPI;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->best_effort_timestamp = time;
    return Item{Item::Kind::Picture, std::move(frame), nullptr, S_OK};
}

// What a source gives, in order, and then nothing more.
class ListSource {
public:
    explicit ListSource(std::vector<Item> items) : m_items(std::move(items)) {}
    bool Take(Item* item)
    {
        if (m_next == m_items.size())
            return false;
        *item = std::move(m_items[m_next++]);
        return true;
    }

private:
    std::vector<Item> m_items;
    size_t m_next = 0;
};

REFERENCE_TIME StartOf(IMediaSample* sample)
{
    REFERENCE_TIME start = -1;
    REFERENCE_TIME end = -1;
    EXPECT_TRUE(SUCCEEDED(sample->GetTime(&start, &end)));
    return start;
}

TEST(ConverterThreads, SamplesComeInTheirOrderHoweverLongEachConversionTakes)
{
    constexpr size_t kThreads = 3;
    constexpr int kPictures = 24;
    // Every other picture is scaled down from 1920 x 1080, many times the work of the others.
    std::vector<Item> items;
    for (int i = 0; i < kPictures; ++i)
        items.push_back(i % 2 == 0 ? Picture(1920, 1080, i) : Picture(kWidth, kHeight, i));
    items.push_back(Item{Item::Kind::End, nullptr, nullptr, S_OK});
    ListSource source(std::move(items));
    const long buffersBefore = CBufferPool::BuffersAlive();
    std::unique_ptr<ConverterThreads> converters;
    ASSERT_EQ(ConverterThreads::Start(
                  kThreads, kWidth, kHeight, 400000,
                  [&source](Item* item) { return source.Take(item); }, &converters),
              S_OK);
    long mostBuffers = 0;
    for (int i = 0; i < kPictures; ++i) {
        Item item;
        ASSERT_TRUE(converters->Next(&item));
        ASSERT_EQ(item.kind, Item::Kind::Sample) << "picture " << i;
        EXPECT_EQ(StartOf(item.sample.Get()), i);
        mostBuffers = std::max(mostBuffers, CBufferPool::BuffersAlive() - buffersBefore);
    }
    Item end;
    ASSERT_TRUE(converters->Next(&end));
    EXPECT_EQ(end.kind, Item::Kind::End);
    EXPECT_GE(mostBuffers, 2);
    EXPECT_LE(mostBuffers, static_cast<long>(ConverterThreads::PoolBuffers(kThreads)));
}

TEST(ConverterThreads, AFailureAndTheEndKeepTheirPlaces)
{
    std::vector<Item> items;
    for (int i = 0; i < 4; ++i)
        items.push_back(Picture(kWidth, kHeight, i));
    items.push_back(Unconvertible(4));
    for (int i = 5; i < 8; ++i)
        items.push_back(Picture(kWidth, kHeight, i));
    items.push_back(Item{Item::Kind::Failure, nullptr, nullptr, E_FAIL});
    items.push_back(Item{Item::Kind::End, nullptr, nullptr, S_OK});
    ListSource source(std::move(items));
    std::unique_ptr<ConverterThreads> converters;
    ASSERT_EQ(ConverterThreads::Start(
                  2, kWidth, kHeight, 0, [&source](Item* item) { return source.Take(item); },
                  &converters),
              S_OK);
    const struct {
        Item::Kind kind;
        REFERENCE_TIME time;
        HRESULT failure;
    } expected[] = {
        {Item::Kind::Sample, 0, S_OK},
        {Item::Kind::Sample, 1, S_OK},
        {Item::Kind::Sample, 2, S_OK},
        {Item::Kind::Sample, 3, S_OK},
        {Item::Kind::Failure, 0, VFW_E_TYPE_NOT_ACCEPTED},
        {Item::Kind::Sample, 5, S_OK},
        {Item::Kind::Sample, 6, S_OK},
        {Item::Kind::Sample, 7, S_OK},
        {Item::Kind::Failure, 0, E_FAIL},
        {Item::Kind::End, 0, S_OK},
    };
    for (const auto& want : expected) {
        Item item;
        ASSERT_TRUE(converters->Next(&item));
        ASSERT_EQ(item.kind, want.kind);
        if (want.kind == Item::Kind::Sample) {
            EXPECT_EQ(StartOf(item.sample.Get()), want.time);
        }
        EXPECT_EQ(item.failure, want.failure);
    }
}

// The source waits, as the decoders do for their pictures, until the test lets it go.
TEST(ConverterThreads, CloseEndsTheWaitForTheNextSample)
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::unique_ptr<ConverterThreads> converters;
    ASSERT_EQ(ConverterThreads::Start(
                  2, kWidth, kHeight, 0,
                  [&](Item*) {
                      std::unique_lock hold(lock);
                      released.wait(hold, [&] { return release; });
                      return false;
                  },
                  &converters),
              S_OK);
    bool given = true;
    std::thread delivering([&] {
        Item item;
        given = converters->Next(&item);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto closing = std::chrono::steady_clock::now();
    converters->Close();
    delivering.join();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000));
    EXPECT_FALSE(given);
    {
        std::lock_guard hold(lock);
        release = true;
    }
    released.notify_all();
    converters.reset();
}

} // namespace
