/*
 * Checks ownership, nesting, refusals and priority inheritance of the mutex on a running kernel.
 * Other threads are needed for most cases, and their priorities fix the order of events: one above
 * the test thread runs as soon as it is spawned and returns control when it blocks or ends, while
 * one below runs only when the test thread sleeps. State shared with those threads is static,
 * since their lambdas capture nothing.
 */
#include "kite_mutex.h"

#include <gtest/gtest.h>

#include "kite_kernel.h"
#include "kite_semaphore.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"
#include "rtos/rtos.h"

using kite_sync_test::Events;
using kite_sync_test::In;
using kite_sync_test::NotificationProbe;
using kite_sync_test::Out;
using kite_sync_test::spawn;

namespace {

/* Takes `mutex` in a new thread of higher priority than the test thread and reports the result. */
KiteStatus acquire_elsewhere(KiteMutex* mutex, KiteWait timeout) {
    // Shared by all calls of this helper, so only one call may be in progress at a time.
    static KiteMutex* target;
    static KiteWait wait;
    static KiteStatus status;
    target = mutex;
    wait = timeout;
    // Must be reset before the spawn: a result left from the previous call would end the polling
    // loop below at once.
    status = KiteStatusReserved;
    spawn("Taker", KiteThreadPriorityHigh, [] {
        status = kite_mutex_acquire(target, wait);
        // The status is set before the release, but the taker outranks the polling thread, so the
        // mutex is free again by the time the caller sees Ok.
        if(status == KiteStatusOk) kite_mutex_release(target);
    });
    while(status == KiteStatusReserved) kite_delay_tick(1);
    return status;
}

}  // namespace

TEST(KiteMutex, NormalOwnershipAndRelease) {
    kite_test::run_thread([] {
        KiteMutex* mutex = kite_mutex_alloc(KiteMutexTypeNormal);
        auto* probe = new NotificationProbe(mutex, &kite_sync_test::kMutexLinkContract);
        EXPECT_EQ(kite_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(kite_mutex_release(mutex), KiteStatusErrorResource);  // nobody holds it

        ASSERT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusOk);
        EXPECT_EQ(kite_mutex_get_owner(mutex), kite_thread_get_current_id());
        EXPECT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusErrorResource);  // a normal mutex does not nest
        // Tried from a second thread, since the refusal above only shows that the holder cannot
        // nest.
        EXPECT_EQ(acquire_elsewhere(mutex, 0), KiteStatusErrorResource);
        uint32_t start = kite_get_tick();
        EXPECT_EQ(acquire_elsewhere(mutex, 5), KiteStatusErrorTimeout);
        // At least 5 ticks, not exactly 5, because the helper notices the result by polling with
        // one-tick delays.
        EXPECT_GE(kite_get_tick() - start, 5u);

        EXPECT_EQ(kite_mutex_release(mutex), KiteStatusOk);
        EXPECT_EQ(kite_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(acquire_elsewhere(mutex, 0), KiteStatusOk);

        // The first Out and In come from this thread, the second pair from the taker that
        // succeeded. The release without a holder and the failed acquires add nothing.
        EXPECT_TRUE(probe->events() == (Events{Out, In, Out, In}));
        // The probe has to be removed before the free, which checks that the link is empty.
        delete probe;
        kite_mutex_free(mutex);
    });
}

TEST(KiteMutex, RecursiveNeedsAsManyReleasesAsAcquires) {
    kite_test::run_thread([] {
        KiteMutex* mutex = kite_mutex_alloc(KiteMutexTypeRecursive);
        EXPECT_EQ(kite_mutex_release(mutex), KiteStatusErrorResource);
        ASSERT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusOk);
        ASSERT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusOk);
        EXPECT_EQ(kite_mutex_release(mutex), KiteStatusOk);
        // Two acquires and one release leave a depth of 1, so this thread is still the owner and
        // the taker below is refused.
        EXPECT_EQ(kite_mutex_get_owner(mutex), kite_thread_get_current_id());
        EXPECT_EQ(acquire_elsewhere(mutex, 0), KiteStatusErrorResource);
        EXPECT_EQ(kite_mutex_release(mutex), KiteStatusOk);
        EXPECT_EQ(kite_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(acquire_elsewhere(mutex, 0), KiteStatusOk);
        kite_mutex_free(mutex);
    });
}

TEST(KiteMutex, RecursiveReleaseByNonHolderChangesNothing) {
    kite_test::run_thread([] {
        static KiteMutex* mutex = kite_mutex_alloc(KiteMutexTypeRecursive);
        static KiteStatus foreign_release = KiteStatusReserved;
        ASSERT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusOk);
        spawn("Intruder", KiteThreadPriorityHigh, [] { foreign_release = kite_mutex_release(mutex); });
        // Needs no delay: the intruder outranks this thread and its release does not block, so it
        // has finished by now.
        EXPECT_EQ(foreign_release, KiteStatusErrorResource);
        EXPECT_EQ(kite_mutex_get_owner(mutex), kite_thread_get_current_id());
        // The holder's single acquire is still matched by a single release, so the foreign attempt
        // did not use up a level.
        EXPECT_EQ(kite_mutex_release(mutex), KiteStatusOk);
        EXPECT_EQ(kite_mutex_get_owner(mutex), nullptr);
    });
}

TEST(KiteMutex, WaiterLiftsHolderPriority) {
    kite_test::run_thread([] {
        static KiteMutex* mutex = kite_mutex_alloc(KiteMutexTypeNormal);
        // Starts with nothing to take, so Low keeps the mutex until this test releases the
        // semaphore.
        static KiteSemaphore* hold = kite_semaphore_alloc(1, 0);
        static KiteThread* low;
        static KiteStatus high_status = KiteStatusReserved;
        static bool low_done = false;

        // Low takes the mutex and sleeps on `hold` while it owns it.
        low = spawn("Low", KiteThreadPriorityLowest, [] {
            EXPECT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusOk);
            kite_semaphore_acquire(hold, KiteWaitForever);
            EXPECT_EQ(kite_mutex_release(mutex), KiteStatusOk);
            low_done = true;
        });
        while(kite_mutex_get_owner(mutex) == nullptr) kite_delay_tick(1);
        TaskHandle_t low_task = (TaskHandle_t)kite_thread_get_id(low);
        // The starting point for the checks below: owning the mutex does not raise the priority
        // while nobody waits for it.
        EXPECT_EQ(uxTaskPriorityGet(low_task), (UBaseType_t)KiteThreadPriorityLowest);

        // A waiter that gives up hands the lifted priority back.
        static KiteStatus timed_status = KiteStatusReserved;
        spawn("Impatient", KiteThreadPriorityHighest, [] { timed_status = kite_mutex_acquire(mutex, 5); });
        // Impatient is already blocked on the mutex when spawn returns, so Low has inherited its
        // priority although Low itself is asleep.
        EXPECT_EQ(uxTaskPriorityGet(low_task), (UBaseType_t)KiteThreadPriorityHighest);
        while(timed_status == KiteStatusReserved) kite_delay_tick(1);
        EXPECT_EQ(timed_status, KiteStatusErrorTimeout);
        EXPECT_EQ(uxTaskPriorityGet(low_task), (UBaseType_t)KiteThreadPriorityLowest);

        spawn("High", KiteThreadPriorityHigh, [] {
            high_status = kite_mutex_acquire(mutex, KiteWaitForever);
            kite_mutex_release(mutex);
        });
        EXPECT_EQ(high_status, KiteStatusReserved);
        // The lift follows the present waiter: High this time, not the Highest of the one that
        // timed out.
        EXPECT_EQ(uxTaskPriorityGet(low_task), (UBaseType_t)KiteThreadPriorityHigh);

        // Lifted, Low outranks this thread: it releases and High takes over before release() returns here.
        kite_semaphore_release(hold);
        EXPECT_EQ(high_status, KiteStatusOk);
        // Low lost the lifted priority as it gave the mutex back.
        EXPECT_EQ(uxTaskPriorityGet(low_task), (UBaseType_t)KiteThreadPriorityLowest);
        EXPECT_FALSE(low_done);  // back below this thread
        // Low now ranks below this thread and was stopped before setting its flag; sleeping for a
        // tick lets it run on.
        kite_delay_tick(1);
        EXPECT_TRUE(low_done);
    });
}
