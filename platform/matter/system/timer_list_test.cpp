/*
 * Drives a TimerList through its public calls with literal times, so no clock is involved. It adds
 * timers out of order, pops the due ones and compares their order, then fills the pool to see Add
 * fail and recover after a Remove.
 */
#include <gtest/gtest.h>

#include <vector>

#include "system/timer_list.h"

namespace {

using namespace chip::System;

void A(Layer*, void*) {}
void B(Layer*, void*) {}

TEST(TimerListTest, KeepsOrderReplacesAndRunsOutOfNodes) {
    TimerList list;
    bool earliest = false;
    int s1, s2;
    ASSERT_NE(list.Add(100, A, &s1, earliest), nullptr);
    EXPECT_TRUE(earliest);
    ASSERT_NE(list.Add(50, B, &s1, earliest), nullptr);
    EXPECT_TRUE(earliest);
    ASSERT_NE(list.Add(100, A, &s2, earliest), nullptr);
    EXPECT_FALSE(earliest);
    EXPECT_EQ(list.Earliest()->callback, B);
    ASSERT_NE(list.Find(A, &s2), nullptr);
    EXPECT_EQ(list.Find(A, &s2)->awakenTime, 100u);

    // Due timers come off in order; equal times in the order they were added.
    std::vector<void*> order;
    // Limit 101 covers the times 50, 100 and 100, so this empties the list and returns all three
    // nodes to the pool.
    while(TimerList::Node* n = list.PopIfEarlier(101)) {
        order.push_back(n->appState);
        list.Release(n);
    }
    EXPECT_EQ(order, (std::vector<void*>{&s1, &s1, &s2}));
    EXPECT_EQ(list.Earliest(), nullptr);

    std::vector<int> states(TimerList::kPoolSize);
    for(size_t i = 0; i < TimerList::kPoolSize; i++) ASSERT_NE(list.Add(i, A, &states[i], earliest), nullptr);
    EXPECT_EQ(list.Add(7, B, &s1, earliest), nullptr) << "the pool holds 32";
    EXPECT_TRUE(list.Remove(A, &states[3]));
    EXPECT_FALSE(list.Remove(A, &states[3]));
    EXPECT_NE(list.Add(7, B, &s1, earliest), nullptr) << "a freed node is reused";
    // The earliest timer is due at exactly 0, which an exclusive limit of 0 leaves in place.
    EXPECT_EQ(list.PopIfEarlier(0), nullptr) << "nothing is due before 0";
}

}  // namespace
