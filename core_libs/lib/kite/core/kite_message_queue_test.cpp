/*
 * Exercises the message queue on a running kernel, with each test body executed in a thread by
 * run_thread. Results are checked three ways: by returned status, by count and space, and by the
 * sequence of In and Out events that a NotificationProbe collects through the queue's event loop
 * contract. The blocking test depends on thread priorities: a spawned thread that outranks the
 * test thread runs until it blocks, so its state can be checked without delays.
 */
#include "kite_message_queue.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kite_kernel.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"

using kite_sync_test::Events;
using kite_sync_test::In;
using kite_sync_test::NotificationProbe;
using kite_sync_test::Out;
using kite_sync_test::spawn;

namespace {

// Asks through the contract table, the way an event loop would, so the static level function is
// covered as well.
bool level(KiteMessageQueue* queue, KiteEventLoopEvent event) {
    return kite_message_queue_event_loop_contract.get_level(queue, event);
}

}  // namespace

// With one slot, a single put makes the queue full and a single get makes it empty, so both
// refusals can be seen for both directions: timeout 0 gives ErrorResource at once, timeout 10
// gives ErrorTimeout.
TEST(KiteMessageQueue, SingleSlotFullAndEmpty) {
    kite_test::run_thread([] {
        KiteMessageQueue* queue = kite_message_queue_alloc(1, sizeof(uint32_t));
        uint32_t msg = 7;
        EXPECT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        EXPECT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusErrorResource);
        EXPECT_EQ(kite_message_queue_get_count(queue), 1u);
        EXPECT_EQ(kite_message_queue_get_space(queue), 0u);

        uint32_t start = kite_get_tick();
        EXPECT_EQ(kite_message_queue_put(queue, &msg, 10), KiteStatusErrorTimeout);
        // The wait must last the full 10 ticks, no fewer and no more. The unsigned subtraction
        // stays right even if the tick counter wraps in between.
        EXPECT_EQ(kite_get_tick() - start, 10u);

        uint32_t out = 0;
        EXPECT_EQ(kite_message_queue_get(queue, &out, 0), KiteStatusOk);
        // `out` started at 0, so 7 can only have come from the queue.
        EXPECT_EQ(out, 7u);
        EXPECT_EQ(kite_message_queue_get(queue, &out, 0), KiteStatusErrorResource);
        start = kite_get_tick();
        EXPECT_EQ(kite_message_queue_get(queue, &out, 10), KiteStatusErrorTimeout);
        EXPECT_EQ(kite_get_tick() - start, 10u);
        kite_message_queue_free(queue);
    });
}

TEST(KiteMessageQueue, NullMessageIsRefusedWithoutTouchingTheQueue) {
    kite_test::run_thread([] {
        KiteMessageQueue* queue = kite_message_queue_alloc(2, sizeof(uint32_t));
        NotificationProbe probe(queue, &kite_message_queue_event_loop_contract);
        EXPECT_EQ(kite_message_queue_put(queue, nullptr, 0), KiteStatusErrorParameter);
        EXPECT_EQ(kite_message_queue_get_count(queue), 0u);

        uint32_t msg = 1;
        ASSERT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        // One message is waiting, so the get would succeed if the null pointer were not refused
        // first; the count of 1 below shows that the message was not consumed.
        EXPECT_EQ(kite_message_queue_get(queue, nullptr, 0), KiteStatusErrorParameter);
        EXPECT_EQ(kite_message_queue_get_count(queue), 1u);
        // The single In belongs to the valid put; neither refused call may add an event.
        EXPECT_TRUE(probe.events() == Events{In});
    });
}

TEST(KiteMessageQueue, MessagesAreCopiedInFifoOrder) {
    struct Message {
        uint32_t id;
        char text[13];
    };
    kite_test::run_thread([] {
        // The message size is not a power of two: 4 + 13 = 17 bytes, padded to 20 with 4-byte
        // alignment. Wrong slot spacing would damage the second or third message.
        KiteMessageQueue* queue = kite_message_queue_alloc(3, sizeof(Message));
        Message msg = {};
        for(uint32_t id = 1; id <= 3; id++) {
            msg.id = id;
            // The longest text, "message 3", needs 10 bytes with its terminator and fits in the 13
            // available.
            std::snprintf(msg.text, sizeof(msg.text), "message %u", id);
            ASSERT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        }
        std::memset(&msg, 0, sizeof(msg));  // the queue holds its own copies
        for(uint32_t id = 1; id <= 3; id++) {
            Message out = {};
            ASSERT_EQ(kite_message_queue_get(queue, &out, 0), KiteStatusOk);
            EXPECT_EQ(out.id, id);
            EXPECT_EQ(std::string(out.text), "message " + std::to_string(id));
        }
        kite_message_queue_free(queue);
    });
}

TEST(KiteMessageQueue, BlockedWriterAndReaderAreWoken) {
    kite_test::run_thread([] {
        // The thread bodies are lambdas without captures, so whatever they share with the test
        // must be static. KiteStatusReserved stands for a call that has not returned yet.
        static KiteMessageQueue* queue = kite_message_queue_alloc(1, sizeof(uint32_t));
        static KiteStatus writer_status = KiteStatusReserved;
        static KiteStatus reader_status = KiteStatusReserved;
        static uint32_t reader_got = 0;
        uint32_t msg = 1;
        ASSERT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);

        // The writer outranks this thread, so it runs at once and blocks on the full queue.
        spawn("Writer", KiteThreadPriorityHigh, [] {
            uint32_t second = 2;
            writer_status = kite_message_queue_put(queue, &second, KiteWaitForever);
        });
        // Still Reserved, so the writer is waiting inside put and has not failed.
        EXPECT_EQ(writer_status, KiteStatusReserved);
        uint32_t out = 0;
        // Taking message 1 frees the only slot. The writer outranks this thread, so it stores its
        // message and sets its status before this thread goes on, and the check below needs no
        // delay.
        ASSERT_EQ(kite_message_queue_get(queue, &out, 0), KiteStatusOk);
        EXPECT_EQ(out, 1u);
        EXPECT_EQ(writer_status, KiteStatusOk);

        ASSERT_EQ(kite_message_queue_get(queue, &out, 0), KiteStatusOk);
        // Shows that the woken writer really stored its message and did not merely return Ok.
        EXPECT_EQ(out, 2u);
        spawn("Reader", KiteThreadPriorityHigh,
              [] { reader_status = kite_message_queue_get(queue, &reader_got, KiteWaitForever); });
        // The queue was emptied just above, so the reader is now blocked in get.
        EXPECT_EQ(reader_status, KiteStatusReserved);
        msg = 3;
        // The roles are reversed: this put wakes the reader, which takes the message and finishes
        // before this thread checks the result.
        ASSERT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        EXPECT_EQ(reader_status, KiteStatusOk);
        EXPECT_EQ(reader_got, 3u);
    });
}

TEST(KiteMessageQueue, NotifiesInOnPutOutOnGetAndReset) {
    kite_test::run_thread([] {
        KiteMessageQueue* queue = kite_message_queue_alloc(2, sizeof(uint32_t));
        auto* probe = new NotificationProbe(queue, &kite_message_queue_event_loop_contract);
        uint32_t msg = 0;
        ASSERT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        ASSERT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        EXPECT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusErrorResource);  // no notification
        ASSERT_EQ(kite_message_queue_get(queue, &msg, 0), KiteStatusOk);
        ASSERT_EQ(kite_message_queue_put(queue, &msg, 0), KiteStatusOk);
        // The refused put left two messages, the get left one and the last put made it two again,
        // so the queue is full: In holds and Out does not.
        EXPECT_TRUE(level(queue, KiteEventLoopEventIn));
        EXPECT_FALSE(level(queue, KiteEventLoopEventOut));

        // A reset makes room: a writer's loop must hear about it.
        EXPECT_EQ(kite_message_queue_reset(queue), KiteStatusOk);
        EXPECT_EQ(kite_message_queue_get_count(queue), 0u);
        EXPECT_EQ(kite_message_queue_get_space(queue), 2u);
        EXPECT_FALSE(level(queue, KiteEventLoopEventIn));
        EXPECT_TRUE(level(queue, KiteEventLoopEventOut));
        EXPECT_EQ(kite_message_queue_get(queue, &msg, 0), KiteStatusErrorResource);  // no notification

        // In order: two puts, the get, the third successful put and the reset. The refused put and
        // the final get on an empty queue add nothing.
        EXPECT_TRUE(probe->events() == (Events{In, In, Out, In, Out}));
        // The probe must go first, because kite_message_queue_free checks that nothing is hooked
        // to the link.
        delete probe;
        kite_message_queue_free(queue);
    });
}

TEST(KiteMessageQueue, MaskedThreadMustNotBlock) {
    kite_test::run_thread([] {
        KiteMessageQueue* queue = kite_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t msg = 5;
        // Results are stored inside the critical section and compared after it, so no test macro
        // runs with interrupts masked.
        KiteStatus put_waiting, put, get_waiting, get, reset;
        uint32_t count, space;
        KITE_CRITICAL_SECTION {
            put_waiting = kite_message_queue_put(queue, &msg, 10);
            put = kite_message_queue_put(queue, &msg, 0);
            count = kite_message_queue_get_count(queue);
            space = kite_message_queue_get_space(queue);
            get_waiting = kite_message_queue_get(queue, &msg, 10);
            reset = kite_message_queue_reset(queue);
            get = kite_message_queue_get(queue, &msg, 0);
        }
        EXPECT_EQ(put_waiting, KiteStatusErrorParameter);
        EXPECT_EQ(put, KiteStatusOk);
        // Only the put with timeout 0 went in, so one of the two slots is used and one is free.
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(space, 1u);
        EXPECT_EQ(get_waiting, KiteStatusErrorParameter);
        EXPECT_EQ(reset, KiteStatusErrorISR);
        // Succeeds only because the refused waiting get and the refused reset both left the
        // message in place.
        EXPECT_EQ(get, KiteStatusOk);
        EXPECT_EQ(msg, 5u);
    });
}
