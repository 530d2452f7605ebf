/*
 * Checks duplicate detection for received counters and the limits of the sending counter. The
 * receiver cases are tables of counters with the expected verdict, fed in order through one
 * PeerMessageCounter, so each verdict rests on the steps before it. Separate tests cover Verify
 * without Commit, and what LocalMessageCounter does at the end of its range.
 */
#include <gtest/gtest.h>

#include <vector>

#include "transport/message_counter.h"

namespace {

using namespace chip;
using Mode = PeerMessageCounter::Mode;

struct Step {
    uint32_t counter;
    bool accepted;
};

// The index and counter go into the failure text because all the steps share one assertion.
void Replay(Mode mode, const char* what, const std::vector<Step>& steps) {
    PeerMessageCounter peer(mode);
    for(size_t i = 0; i < steps.size(); i++) {
        CHIP_ERROR err = peer.VerifyOrCommit(steps[i].counter);
        EXPECT_EQ(err == CHIP_NO_ERROR, steps[i].accepted) << what << ": step " << i << " counter " << steps[i].counter;
    }
}

TEST(PeerMessageCounterTest, EncryptedSessionsRefuseDuplicatesAndAnythingBehindTheWindow) {
    Replay(Mode::kEncryptedUnicast, "first message syncs, repeat is a duplicate",
           {{100, true}, {100, false}, {101, true}});
    // After 105 the old maximum 100 sits in bit 4. Then 102 is 3 behind, finds bit 2 clear and
    // sets it, so its repeat fails.
    Replay(Mode::kEncryptedUnicast, "out of order within the window",
           {{100, true}, {105, true}, {102, true}, {102, false}, {101, true}, {100, false}, {104, true}, {103, true}});
    // The jump from 100 to 132 shifts by 32 and leaves only bit 31 set. 101 is 31 behind with bit
    // 30 clear, while 99 is 33 behind and refused unseen.
    Replay(Mode::kEncryptedUnicast, "window edge",
           {{100, true},
            {132, true},
            {101, true},
            {100, false} /* 32 behind and seen */,
            {99, false} /* past the window */});
    Replay(Mode::kEncryptedUnicast, "a jump of exactly 32 keeps the old maximum at the edge",
           {{10, true}, {42, true}, {10, false}, {11, true}});
    Replay(Mode::kEncryptedUnicast, "a long jump forgets the window",
           {{10, true}, {11, true}, {100, true}, {11, false}});
    // As plain numbers 0 is 0xFFFFFFFF behind the maximum, far past the window.
    Replay(Mode::kEncryptedUnicast, "no roll-over", {{0xFFFFFFF0u, true}, {0xFFFFFFFFu, true}, {0, false}, {5, false}});
}

TEST(PeerMessageCounterTest, RollingCountersWrapAndRestart) {
    Replay(Mode::kRolling, "wrap is new", {{0xFFFFFFFFu, true}, {0, true}, {0xFFFFFFFFu, false}, {1, true}});
    // 2 is 4 ahead of 0xFFFFFFFE modulo 2^32, which leaves 0xFFFFFFFF 3 behind and still
    // acceptable once.
    Replay(Mode::kRolling, "window across the wrap",
           {{0xFFFFFFFEu, true}, {2, true}, {0xFFFFFFFFu, true}, {0xFFFFFFFFu, false}});
    // 10 is 4990 behind 5000, so it becomes the new maximum with an empty window.
    Replay(Mode::kRolling, "far behind is a restarted peer", {{5000, true}, {10, true}, {10, false}, {11, true}});
}

TEST(PeerMessageCounterTest, VerifyAloneRecordsNothing) {
    PeerMessageCounter peer;
    ASSERT_EQ(peer.VerifyOrCommit(7), CHIP_NO_ERROR);
    EXPECT_EQ(peer.Verify(8), CHIP_NO_ERROR);
    EXPECT_EQ(peer.Verify(8), CHIP_NO_ERROR) << "an unauthenticated message must not burn its counter";
    peer.Reset();
    EXPECT_EQ(peer.VerifyOrCommit(3), CHIP_NO_ERROR) << "a reset peer syncs again";
}

TEST(LocalMessageCounterTest, StartsWithinRangeAndStopsBeforeRepeating) {
    LocalMessageCounter c;
    c.Init(0xFFFFFFFFu);
    // The mask gives 0x0FFFFFFF and adding one gives the largest possible start.
    EXPECT_EQ(c.Peek(), 0x10000000u);
    uint32_t v;
    ASSERT_EQ(c.Advance(v, false), CHIP_NO_ERROR);
    EXPECT_EQ(v, 0x10000000u);

    LocalMessageCounter session;
    // The last value is still handed out; the increment to 0 then marks the counter as spent.
    session.InitAt(0xFFFFFFFFu);
    ASSERT_EQ(session.Advance(v, false), CHIP_NO_ERROR);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(session.Advance(v, false), CHIP_ERROR_INCORRECT_STATE) << "a session counter never wraps";

    LocalMessageCounter rolling;
    rolling.InitAt(0xFFFFFFFFu);
    ASSERT_EQ(rolling.Advance(v, true), CHIP_NO_ERROR);
    ASSERT_EQ(rolling.Advance(v, true), CHIP_NO_ERROR);
    EXPECT_EQ(v, 0u);
}

}  // namespace
