// The interrupt rules of the blocking primitives, exercised from a simulated interrupt handler.
#include <gtest/gtest.h>

#include "kite_event_flag.h"
#include "kite_kernel.h"
#include "kite_message_queue.h"
#include "kite_mutex.h"
#include "kite_semaphore.h"
#include "kite_stream_buffer.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"

using kite_sync_test::run_in_isr;
using kite_sync_test::spawn;

// Walks a one-slot queue through refused, full and empty: the put with 10 ticks is refused, the
// put with 0 stores 9, a second put finds no room, and after one successful get the next finds
// nothing.
TEST(KiteSyncInInterrupt, MessageQueueTakesNoTimeout) {
    kite_test::run_thread([] {
        // Allocated in the thread because the queue allocator refuses interrupts, and static so
        // the handler's lambda needs no capture.
        static KiteMessageQueue* queue = kite_message_queue_alloc(1, sizeof(uint32_t));
        uint32_t start = kite_get_tick();
        run_in_isr([] {
            uint32_t msg = 9, out = 0;
            EXPECT_EQ(kite_message_queue_put(queue, &msg, 10), KiteStatusErrorParameter);
            // A refused put must not have stored its message, so the count is still 0.
            EXPECT_EQ(kite_message_queue_get_count(queue), 0u);
            EXPECT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
            EXPECT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusErrorResource);
            EXPECT_EQ(kite_message_queue_get_count(queue), 1u);
            EXPECT_EQ(kite_message_queue_get_space(queue), 0u);
            // The refused reset must leave the message in place. The get that returns 9 further
            // down depends on it.
            EXPECT_EQ(kite_message_queue_reset(queue), KiteStatusErrorISR);
            // A refused get must not consume the message either.
            EXPECT_EQ(kite_message_queue_get(queue, &out, 10), KiteStatusErrorParameter);
            EXPECT_EQ(kite_message_queue_get(queue, &out, 0), KiteStatusOk);
            EXPECT_EQ(out, 9u);
            EXPECT_EQ(kite_message_queue_get(queue, &out, 0), KiteStatusErrorResource);
        });
        // The tick count has not moved, so none of the calls waited out its 10 ticks.
        EXPECT_EQ(kite_get_tick(), start);
    });
}

// Starts at count 1 of 2. The refused acquire leaves 1, the next takes it to 0, and another finds
// nothing. Two releases bring it to 2, and a third is refused because the maximum is reached.
TEST(KiteSyncInInterrupt, SemaphoreAcquireOnlyWithoutTimeout) {
    kite_test::run_thread([] {
        static KiteSemaphore* sem = kite_semaphore_alloc(2, 1);
        run_in_isr([] {
            EXPECT_EQ(kite_semaphore_acquire(sem, 5), KiteStatusErrorParameter);
            // Shows that the refusal happened before a token was taken.
            EXPECT_EQ(kite_semaphore_get_count(sem), 1u);
            EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusOk);
            EXPECT_EQ(kite_semaphore_acquire(sem, 0), KiteStatusErrorResource);
            EXPECT_EQ(kite_semaphore_release(sem), KiteStatusOk);
            EXPECT_EQ(kite_semaphore_release(sem), KiteStatusOk);
            EXPECT_EQ(kite_semaphore_release(sem), KiteStatusErrorResource);
            EXPECT_EQ(kite_semaphore_get_count(sem), 2u);
            EXPECT_EQ(kite_semaphore_get_space(sem), 0u);
        });
    });
}

// Both waiters block on empty objects first. Each interrupt then satisfies one of them, and the
// counter is read straight afterwards with no delay in between, so it can only be right if the
// waiter ran before run_in_isr came back.
TEST(KiteSyncInInterrupt, WakingAHigherThreadSwitchesBeforeReturning) {
    kite_test::run_thread([] {
        static KiteSemaphore* sem = kite_semaphore_alloc(1, 0);
        static KiteMessageQueue* queue = kite_message_queue_alloc(1, sizeof(uint32_t));
        static int woken = 0;
        spawn("SemWaiter", KiteThreadPriorityHigh, [] {
            EXPECT_EQ(kite_semaphore_acquire(sem, KiteWaitForever), KiteStatusOk);
            woken++;
        });
        spawn("QueueWaiter", KiteThreadPriorityHigh, [] {
            uint32_t msg;
            EXPECT_EQ(kite_message_queue_get(queue, &msg, KiteWaitForever), KiteStatusOk);
            woken++;
        });
        run_in_isr([] { EXPECT_EQ(kite_semaphore_release(sem), KiteStatusOk); });
        // Exactly 1: the queue waiter must still be blocked, since only the semaphore was given.
        EXPECT_EQ(woken, 1);
        run_in_isr([] {
            uint32_t msg = 1;
            EXPECT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        });
        EXPECT_EQ(woken, 2);
    });
}

// Unlike the semaphore and the queue, a mutex is refused in an interrupt even with a timeout of 0,
// because ownership belongs to a thread. Only asking for the owner works.
TEST(KiteSyncInInterrupt, MutexRefusesExceptOwner) {
    kite_test::run_thread([] {
        static KiteMutex* mutex = kite_mutex_alloc(KiteMutexTypeNormal);
        // Read in the thread, so that the handler has the expected owner to compare with.
        static KiteThreadId self = kite_thread_get_current_id();
        ASSERT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusOk);
        run_in_isr([] {
            EXPECT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusErrorISR);
            EXPECT_EQ(kite_mutex_release(mutex), KiteStatusErrorISR);
            EXPECT_EQ(kite_mutex_get_owner(mutex), self);
        });
        // Succeeds only if the refused calls in the handler left the ownership untouched.
        EXPECT_EQ(kite_mutex_release(mutex), KiteStatusOk);
    });
}

// In an interrupt, set returns just the bits asked for (0x3), not the merged value, because the
// change has not been made yet. The flag still reads 0x10 there and becomes 0x10 | 0x3 = 0x13
// later.
TEST(KiteSyncInInterrupt, EventFlagChangesAreDeferred) {
    kite_test::run_thread([] {
        static KiteEventFlag* flag = kite_event_flag_alloc();
        static uint32_t set_result = 0, seen_in_isr = 0, clear_result = 0;
        kite_event_flag_set(flag, 0x10);
        run_in_isr([] {
            set_result = kite_event_flag_set(flag, 0x3);
            // Clearing no bits is used as a plain read of the current value.
            seen_in_isr = kite_event_flag_clear(flag, 0);
        });
        EXPECT_EQ(set_result, 0x3u);
        EXPECT_EQ(seen_in_isr, 0x10u);
        // The timer service applies the change; a waiter sees it.
        EXPECT_EQ(kite_event_flag_wait(flag, 0x3, KiteFlagWaitAll | KiteFlagNoClear, 10), 0x13u);

        // Clear returns the value from before the change, 0x13, while the clearing itself is still
        // pending.
        run_in_isr([] { clear_result = kite_event_flag_clear(flag, 0x1); });
        EXPECT_EQ(clear_result, 0x13u);
        // Blocking for a tick lets the timer service apply the clear, which leaves 0x13 without
        // 0x1, so 0x12.
        kite_delay_tick(1);
        EXPECT_EQ(kite_event_flag_clear(flag, 0), 0x12u);
    });
}

// The timeout of 100 is dropped, not refused: an empty buffer gives 0 bytes at once, and sending 6
// bytes into room for 4 stores "abcd" and reports 4.
TEST(KiteSyncInInterrupt, StreamBufferIgnoresTimeout) {
    kite_test::run_thread([] {
        static KiteStreamBuffer* buffer = kite_stream_buffer_alloc(4, 1);
        uint32_t start = kite_get_tick();
        run_in_isr([] {
            // Zeroed and longer than the buffer's 4 bytes, so the received text ends in a
            // terminator and can be compared as a string.
            char out[8] = {};
            EXPECT_EQ(kite_stream_buffer_receive(buffer, out, sizeof(out), 100), 0u);
            EXPECT_EQ(kite_stream_buffer_send(buffer, "abcdef", 6, 100), 4u);
            EXPECT_EQ(kite_stream_buffer_bytes_available(buffer), 4u);
            EXPECT_EQ(kite_stream_buffer_receive(buffer, out, sizeof(out), 100), 4u);
            EXPECT_EQ(std::string(out), "abcd");
        });
        // An unchanged tick count shows that neither partial transfer waited for more data or
        // room.
        EXPECT_EQ(kite_get_tick(), start);
    });
}
