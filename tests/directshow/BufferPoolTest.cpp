// The frame buffer pool: buffers kept for reuse, or let go while pictures come seconds apart,
// and never more out at once than the pool holds.
#include "platform/directshow/base/BufferPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

constexpr LONG kSize = 4096;

TEST(BufferPool, KeepsReturnedBuffersUntilToldNotToThenLetsEachGoAsItComesBack)
{
    const long before = CBufferPool::BuffersAlive();
    auto pool = CBufferPool::Create(kSize, 2);
    ASSERT_TRUE(pool);
    auto first = pool->Take();
    auto second = pool->Take();
    ASSERT_TRUE(first && second);
    first.reset();
    EXPECT_EQ(CBufferPool::BuffersAlive() - before, 2) << "a returned buffer is kept";

    pool->KeepIdle(false);
    EXPECT_EQ(CBufferPool::BuffersAlive() - before, 1) << "the idle buffer goes at once";
    second.reset();
    EXPECT_EQ(CBufferPool::BuffersAlive() - before, 0) << "a buffer coming back goes";

    pool->KeepIdle(true);
    auto again = pool->Take();
    ASSERT_TRUE(again);
    again.reset();
    EXPECT_EQ(CBufferPool::BuffersAlive() - before, 1) << "kept again once told to";
}

TEST(BufferPool, BuffersLetGoCanBeMadeAgainUpToTheCountAndNoMore)
{
    auto pool = CBufferPool::Create(kSize, 2);
    ASSERT_TRUE(pool);
    pool->KeepIdle(false);
    for (int round = 0; round < 3; ++round) {
        auto first = pool->Take();
        auto second = pool->Take();
        ASSERT_TRUE(first && second) << "round " << round;
        EXPECT_EQ(*first->Data(), 0) << "a buffer made again is zero-filled";
        // A third waits until one comes back.
        auto third = std::async(std::launch::async, [&pool] { return pool->Take(); });
        EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "round " << round;
        first.reset();
        ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(third.get());
    }
}

} // namespace
