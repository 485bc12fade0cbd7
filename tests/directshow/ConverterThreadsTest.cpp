// The converter threads hand their samples out in the order in which the pictures were taken,
// however long each conversion takes; the end, a failure and a picture that cannot be converted
// end the samples in their places; the converted pictures alive stay within the pool; Close ends
// a wait for the next sample.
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

using FramePtr = DecodingLane::FramePtr;

// A 4:2:0 picture of width x height at time, its rows patterned after the time.
FramePtr Picture(int width, int height, int64_t time)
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
    return frame;
}

// A picture in a format that the converter takes no input in (a hardware one).
FramePtr Unconvertible(int64_t time)
{
    DecodingLane::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_VAAPI;
    frame->width = kWidth;
    frame->height = kHeight;
    frame->best_effort_timestamp = time;
    return frame;
}

// What a source gives: its pictures in order, then its end (how: S_OK or a failure) at every
// later call.
class ListSource {
public:
    ListSource(std::vector<FramePtr> pictures, HRESULT how)
        : m_pictures(std::move(pictures)), m_how(how)
    {}
    Popped Take(FramePtr* picture, HRESULT* how)
    {
        if (m_next == m_pictures.size()) {
            *how = m_how;
            return Popped::End;
        }
        *picture = std::move(m_pictures[m_next++]);
        return Popped::Item;
    }
    ConverterThreads::Source AsSource()
    {
        return [this](FramePtr* picture, HRESULT* how) { return Take(picture, how); };
    }

private:
    std::vector<FramePtr> m_pictures;
    const HRESULT m_how;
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
    std::vector<FramePtr> pictures;
    for (int i = 0; i < kPictures; ++i)
        pictures.push_back(i % 2 == 0 ? Picture(1920, 1080, i) : Picture(kWidth, kHeight, i));
    ListSource source(std::move(pictures), S_OK);
    const long buffersBefore = CBufferPool::BuffersAlive();
    std::unique_ptr<ConverterThreads> converters;
    ASSERT_EQ(
        ConverterThreads::Start(kThreads, kWidth, kHeight, 400000, source.AsSource(), &converters),
        S_OK);
    long mostBuffers = 0;
    for (int i = 0; i < kPictures; ++i) {
        ComPtr<IMediaSample> sample;
        HRESULT how = S_OK;
        ASSERT_EQ(converters->Next(&sample, &how), Popped::Item) << "picture " << i;
        EXPECT_EQ(StartOf(sample.Get()), i);
        mostBuffers = std::max(mostBuffers, CBufferPool::BuffersAlive() - buffersBefore);
    }
    ComPtr<IMediaSample> sample;
    HRESULT how = E_FAIL;
    ASSERT_EQ(converters->Next(&sample, &how), Popped::End);
    EXPECT_EQ(how, S_OK);
    EXPECT_GE(mostBuffers, 2);
    EXPECT_LE(mostBuffers, static_cast<long>(ConverterThreads::PoolBuffers(kThreads)));
}

TEST(ConverterThreads, TheEndAndAFailureComeInTheirPlaces)
{
    const struct {
        const char* name;
        // A picture that cannot be converted at this place; -1: none.
        int unconvertible;
        // The source's end after 8 pictures.
        HRESULT sourceEnd;
        // The samples given before the end, and the end's word.
        int samples;
        HRESULT end;
    } cases[] = {
        {"the end", -1, S_OK, 8, S_OK},
        {"the source's failure", -1, E_FAIL, 8, E_FAIL},
        {"a picture that cannot be converted", 4, S_OK, 4, VFW_E_TYPE_NOT_ACCEPTED},
        {"the first picture cannot be converted", 0, E_FAIL, 0, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FramePtr> pictures;
        for (int i = 0; i < 8; ++i)
            pictures.push_back(i == c.unconvertible ? Unconvertible(i)
                                                    : Picture(kWidth, kHeight, i));
        ListSource source(std::move(pictures), c.sourceEnd);
        std::unique_ptr<ConverterThreads> converters;
        ASSERT_EQ(ConverterThreads::Start(2, kWidth, kHeight, 0, source.AsSource(), &converters),
                  S_OK);
        for (int i = 0; i < c.samples; ++i) {
            ComPtr<IMediaSample> sample;
            HRESULT how = S_OK;
            ASSERT_EQ(converters->Next(&sample, &how), Popped::Item) << "picture " << i;
            EXPECT_EQ(StartOf(sample.Get()), i);
        }
        // The end is the output's state: it stays.
        for (int again = 0; again < 2; ++again) {
            ComPtr<IMediaSample> sample;
            HRESULT how = E_UNEXPECTED;
            ASSERT_EQ(converters->Next(&sample, &how), Popped::End);
            EXPECT_EQ(how, c.end);
        }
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
                  [&](FramePtr*, HRESULT*) {
                      std::unique_lock hold(lock);
                      released.wait(hold, [&] { return release; });
                      return Popped::Closed;
                  },
                  &converters),
              S_OK);
    Popped given = Popped::Item;
    std::thread delivering([&] {
        ComPtr<IMediaSample> sample;
        HRESULT how = S_OK;
        given = converters->Next(&sample, &how);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto closing = std::chrono::steady_clock::now();
    converters->Close();
    delivering.join();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::milliseconds(1000));
    EXPECT_EQ(given, Popped::Closed);
    {
        std::lock_guard hold(lock);
        release = true;
    }
    released.notify_all();
    converters.reset();
}

} // namespace
