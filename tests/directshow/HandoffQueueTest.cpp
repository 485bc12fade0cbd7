// The end of a queue's stream comes after every item pushed before it, with the first word given,
// wakes a consumer that waits, refuses later items and is forgotten when the queue opens again.
#include "platform/directshow/base/HandoffQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace {

TEST(HandoffQueue, TheEndComesBehindTheItemsWithTheFirstWordGiven)
{
    const struct {
        const char* name;
        std::vector<HRESULT> words;
        HRESULT expected;
    } cases[] = {
        {"a stream that ended", {S_OK}, S_OK},
        {"a stream that failed", {E_FAIL}, E_FAIL},
        {"a failure after the end", {S_OK, E_FAIL}, S_OK},
        {"an end after a failure", {E_OUTOFMEMORY, S_OK}, E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffQueue<int> queue(4);
        queue.Open();
        ASSERT_TRUE(queue.Push(1));
        ASSERT_TRUE(queue.Push(2));
        for (const HRESULT word : c.words)
            EXPECT_TRUE(queue.Finish(word));
        EXPECT_FALSE(queue.Push(3));
        int item = 0;
        HRESULT how = S_FALSE;
        ASSERT_EQ(queue.Pop(&item, &how), Popped::Item);
        EXPECT_EQ(item, 1);
        ASSERT_EQ(queue.Pop(&item, &how), Popped::Item);
        EXPECT_EQ(item, 2);
        EXPECT_EQ(queue.Pop(&item, &how), Popped::End);
        EXPECT_EQ(how, c.expected);
        // The end stays the queue's state, for a consumer that asks again.
        how = S_FALSE;
        EXPECT_EQ(queue.Pop(&item, &how), Popped::End);
        EXPECT_EQ(how, c.expected);
    }
}

TEST(HandoffQueue, FinishWakesAWaitingConsumerAndOpenForgetsTheEnd)
{
    HandoffQueue<int> queue(2);
    queue.Open();
    auto consumer = std::async(std::launch::async, [&queue] {
        int item = 0;
        HRESULT how = S_OK;
        const Popped popped = queue.Pop(&item, &how);
        return std::make_pair(popped, how);
    });
    EXPECT_TRUE(queue.Finish(E_ABORT));
    const auto [popped, how] = consumer.get();
    EXPECT_EQ(popped, Popped::End);
    EXPECT_EQ(how, E_ABORT);

    queue.Close();
    int item = 0;
    HRESULT word = S_OK;
    EXPECT_EQ(queue.Pop(&item, &word), Popped::Closed);
    EXPECT_FALSE(queue.Finish(S_OK));
    queue.Open();
    ASSERT_TRUE(queue.Push(7));
    ASSERT_EQ(queue.Pop(&item, &word), Popped::Item);
    EXPECT_EQ(item, 7);
}

} // namespace
