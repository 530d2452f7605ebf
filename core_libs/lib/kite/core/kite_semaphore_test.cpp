/*
 * Checks the counts, status codes, wake-up and event loop notifications of binary and counting
 * semaphores. Most calls use timeout 0 and so never block; the timed and blocking cases compare
 * kernel ticks. A waiter of higher priority shows that release hands over the unit before it
 * returns, and a probe attached through the contract records which calls notify.
 */
#include "kite_semaphore.h"

#include <gtest/gtest.h>

#include "kite_kernel.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"

using kite_sync_test::Events;
using kite_sync_test::In;
using kite_sync_test::NotificationProbe;
using kite_sync_test::Out;
using kite_sync_test::spawn;

TEST(KiteSemaphore, BinaryGivenOnceAtStart) {
    kite_test::run_thread([] {
        KiteSemaphore* sem = kite_semaphore_alloc(1, 1);
        EXPECT_EQ(kite_semaphore_get_count(sem), 1u);
        EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusOk);
        // The same empty semaphore gives two errors: ErrorResource when the caller will not wait,
        // and ErrorTimeout below once 5 ticks have passed.
        EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusErrorResource);
        uint32_t start = kite_get_tick();
        EXPECT_EQ(kite_semaphore_acquire(sem, 5), KiteStatusErrorTimeout);
        EXPECT_EQ(kite_get_tick() - start, 5u);
        EXPECT_EQ(kite_semaphore_release(sem), KiteStatusOk);
        EXPECT_EQ(kite_semaphore_release(sem), KiteStatusErrorResource);  // a binary semaphore holds one
        kite_semaphore_free(sem);

        sem = kite_semaphore_alloc(1, 0);
        EXPECT_EQ(kite_semaphore_get_count(sem), 0u);
        EXPECT_EQ(kite_semaphore_get_space(sem), 1u);
        EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusErrorResource);
        kite_semaphore_free(sem);
    });
}

TEST(KiteSemaphore, CountingStopsAtMaximum) {
    kite_test::run_thread([] {
        KiteSemaphore* sem = kite_semaphore_alloc(3, 1);
        EXPECT_EQ(kite_semaphore_get_count(sem), 1u);
        EXPECT_EQ(kite_semaphore_get_space(sem), 2u);
        EXPECT_EQ(kite_semaphore_release(sem), KiteStatusOk);
        EXPECT_EQ(kite_semaphore_release(sem), KiteStatusOk);
        // The count went from 1 to 3 with the two releases before, so this one is refused and must
        // leave it at 3.
        EXPECT_EQ(kite_semaphore_release(sem), KiteStatusErrorResource);
        EXPECT_EQ(kite_semaphore_get_count(sem), 3u);
        EXPECT_EQ(kite_semaphore_get_space(sem), 0u);
        // No valid space for a maximum of 3 is 99, so a call that stored nothing would show.
        uint32_t masked_space = 99;
        // Masked interrupts send get_space down its other branch, which subtracts the count from
        // the length itself; it must agree with the plain call above.
        KITE_CRITICAL_SECTION { masked_space = kite_semaphore_get_space(sem); }
        EXPECT_EQ(masked_space, 0u);
        for(int i = 0; i < 3; i++) EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusOk);
        EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusErrorResource);
        KITE_CRITICAL_SECTION { masked_space = kite_semaphore_get_space(sem); }
        EXPECT_EQ(masked_space, 3u);
        kite_semaphore_free(sem);
    });
}

TEST(KiteSemaphore, ReleaseWakesBlockedAcquirer) {
    kite_test::run_thread([] {
        static KiteSemaphore* sem = kite_semaphore_alloc(2, 0);
        // Reserved marks an acquire that has not returned yet.
        static KiteStatus status = KiteStatusReserved;
        static uint32_t woke_at = 0;
        spawn("Waiter", KiteThreadPriorityHigh, [] {
            status = kite_semaphore_acquire(sem, KiteWaitForever);
            woke_at = kite_get_tick();
        });
        kite_delay_tick(20);
        EXPECT_EQ(status, KiteStatusReserved);
        uint32_t released_at = kite_get_tick();
        EXPECT_EQ(kite_semaphore_release(sem), KiteStatusOk);
        EXPECT_EQ(status, KiteStatusOk);  // the waiter outranks us: it ran before release returned
        EXPECT_EQ(woke_at, released_at);
        // The waiter took the released unit, so none is left over.
        EXPECT_EQ(kite_semaphore_get_count(sem), 0u);
    });
}

TEST(KiteSemaphore, NotifiesInOnReleaseOutOnAcquire) {
    kite_test::run_thread([] {
        KiteSemaphore* sem = kite_semaphore_alloc(2, 0);
        auto* probe = new NotificationProbe(sem, &kite_semaphore_event_loop_contract);
        // This failed acquire must not be recorded as an Out.
        EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusErrorResource);
        EXPECT_FALSE(kite_semaphore_event_loop_contract.get_level(sem, KiteEventLoopEventIn));
        EXPECT_TRUE(kite_semaphore_event_loop_contract.get_level(sem, KiteEventLoopEventOut));
        ASSERT_EQ(kite_semaphore_release(sem), KiteStatusOk);
        ASSERT_EQ(kite_semaphore_release(sem), KiteStatusOk);
        EXPECT_EQ(kite_semaphore_release(sem), KiteStatusErrorResource);
        EXPECT_TRUE(kite_semaphore_event_loop_contract.get_level(sem, KiteEventLoopEventIn));
        EXPECT_FALSE(kite_semaphore_event_loop_contract.get_level(sem, KiteEventLoopEventOut));
        ASSERT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusOk);

        // Two of the three releases and one of the two acquires succeeded after the probe was
        // attached; the failed calls add nothing.
        EXPECT_TRUE(probe->events() == (Events{In, In, Out}));
        // The probe goes first, because kite_semaphore_free checks that nothing is attached to the
        // link.
        delete probe;
        kite_semaphore_free(sem);
    });
}
