/*
 * Checks the event flag's return values, its wait options and the events it signals to an event
 * loop link. Each body runs inside a kite thread, because alloc, free and blocking waits need
 * thread context. Blocking cases spawn a high-priority waiter and check its effects straight after
 * the set, without a delay, so they depend on the waiter preempting the setting thread. The
 * remaining bits are read through a clear of no bits, which leaves the flag as it was and signals
 * nothing.
 */
#include "kite_event_flag.h"

#include <gtest/gtest.h>

#include "kite_kernel.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"
#include "rtos/rtos.h"

using kite_sync_test::Events;
using kite_sync_test::In;
using kite_sync_test::NotificationProbe;
using kite_sync_test::Out;
using kite_sync_test::spawn;

namespace {

/* The bits now, without changing them. */
uint32_t peek(KiteEventFlag* flag) { return kite_event_flag_clear(flag, 0); }

// One waiter scenario, always awaiting 0x3; `options` decides whether one of the two bits is
// enough and whether they are cleared.
struct WaitCase {
    const char* name;
    uint32_t options;
    uint32_t set_first;   // set before the waiter must still be waiting
    uint32_t set_second;  // the set that releases the waiter
    uint32_t left_after;  // bits left once the waiter returned
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class KiteEventFlagWait : public ::testing::TestWithParam<WaitCase> {};

}  // namespace

TEST_P(KiteEventFlagWait, ReturnsOnceSatisfied) {
    // Static so that the captureless lambdas can read it, and assigned separately because a static
    // initializer would run for the first parameter only.
    static WaitCase c;
    c = GetParam();
    kite_test::run_thread([] {
        static KiteEventFlag* flag = kite_event_flag_alloc();
        static uint32_t result = 0;
        static bool returned = false;
        spawn("Waiter", KiteThreadPriorityHigh, [] {
            result = kite_event_flag_wait(flag, 0x3, c.options, KiteWaitForever);
            returned = true;
        });
        // Cases that wait for any bit skip this step, since any awaited bit set here would already
        // release the waiter.
        if(c.set_first != 0) {
            kite_event_flag_set(flag, c.set_first);
            EXPECT_FALSE(returned);
        }
        kite_event_flag_set(flag, c.set_second);
        ASSERT_TRUE(returned);
        // The mask drops bits nobody awaited: in AnyClearsOnlyAwaited 0x12 is set, and both sides
        // reduce to 0x2.
        EXPECT_EQ(result & 0x3, (c.set_first | c.set_second) & 0x3);
        // In AnyClearsOnlyAwaited the kernel removes 0x3 from 0x12, so 0x10 is left.
        EXPECT_EQ(peek(flag), c.left_after);
    });
}

INSTANTIATE_TEST_SUITE_P(Options, KiteEventFlagWait,
                         ::testing::Values(WaitCase{"AllClears", KiteFlagWaitAll, 0x1, 0x2, 0x0},
                                           WaitCase{"AllNoClear", KiteFlagWaitAll | KiteFlagNoClear, 0x1, 0x2, 0x3},
                                           // Only the awaited bits are cleared; others stay for other waiters.
                                           WaitCase{"AnyClearsOnlyAwaited", KiteFlagWaitAny, 0x0, 0x2 | 0x10, 0x10},
                                           WaitCase{"AnyNoClear", KiteFlagWaitAny | KiteFlagNoClear, 0x0, 0x1, 0x1}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(KiteEventFlag, SetAndClearReturnTheBits) {
    kite_test::run_thread([] {
        KiteEventFlag* flag = kite_event_flag_alloc();
        EXPECT_EQ(kite_event_flag_set(flag, 0x5), 0x5u);
        EXPECT_EQ(kite_event_flag_set(flag, 0x800000), 0x800005u);  // bit 23 is the last usable one
        EXPECT_EQ(kite_event_flag_clear(flag, 0x4), 0x800005u);     // before clearing
        EXPECT_EQ(peek(flag), 0x800001u);
        kite_event_flag_free(flag);
    });
}

TEST(KiteEventFlag, UnsatisfiedWaitFails) {
    kite_test::run_thread([] {
        KiteEventFlag* flag = kite_event_flag_alloc();
        kite_event_flag_set(flag, 0x1);
        // Only bit 0 of 0x3 is set, and timeout 0 reports a resource error rather than a timeout.
        EXPECT_EQ(kite_event_flag_wait(flag, 0x3, KiteFlagWaitAll, 0), KiteFlagErrorResource);
        uint32_t start = kite_get_tick();
        // Bit 0 lies outside 0x6, so nothing satisfies the wait and it lasts the full 7 ticks.
        EXPECT_EQ(kite_event_flag_wait(flag, 0x6, KiteFlagWaitAny, 7), KiteFlagErrorTimeout);
        EXPECT_EQ(kite_get_tick() - start, 7u);
        EXPECT_EQ(peek(flag), 0x1u);  // a failed wait clears nothing
        kite_event_flag_free(flag);
    });
}

TEST(KiteEventFlag, Notifications) {
    kite_test::run_thread([] {
        static KiteEventFlag* flag = kite_event_flag_alloc();
        NotificationProbe probe(flag, &kite_sync_test::kEventFlagLinkContract);
        kite_event_flag_set(flag, 0x1);                                           // In
        kite_event_flag_clear(flag, 0x2);                                         // nothing was set: none
        kite_event_flag_clear(flag, 0x3);                                         // Out
        EXPECT_EQ(kite_event_flag_wait(flag, 0x1, 0, 0), KiteFlagErrorResource);  // none
        kite_event_flag_set(flag, 0x1);                                           // In
        // Options 0 means any bit, cleared on return, so this wait takes bit 0 and signals Out.
        EXPECT_EQ(kite_event_flag_wait(flag, 0x1, 0, 0), 0x1u);                   // Out
        EXPECT_TRUE(probe.events() == (Events{In, Out, In, Out}));

        // A waiter that clears what it awaited leaves nothing of the set behind: no In for it.
        probe.clear();
        spawn("Waiter", KiteThreadPriorityHigh, [] { kite_event_flag_wait(flag, 0x4, 0, KiteWaitForever); });
        // The result is 0 because the waiter's bit is cleared before the set returns. The In test
        // in set therefore fails, and the single Out comes from the waiter's own successful wait.
        EXPECT_EQ(kite_event_flag_set(flag, 0x4), 0x0u);
        EXPECT_TRUE(probe.events() == Events{Out});
    });
}
