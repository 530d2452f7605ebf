/*
 * Checks the capacity, trigger level, blocking and event loop notifications of the byte stream.
 * The plain cases fill and drain a buffer with timeout 0 in one thread. The blocking cases spawn a
 * reader or writer that outranks the test thread, so it blocks at once and resumes inside the call
 * that unblocks it. A probe records the notifications, to tell them apart from the level the
 * contract reports.
 */
#include "kite_stream_buffer.h"

#include <gtest/gtest.h>

#include "kite_kernel.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"

using kite_sync_test::Events;
using kite_sync_test::In;
using kite_sync_test::NotificationProbe;
using kite_sync_test::Out;
using kite_sync_test::spawn;

TEST(KiteStreamBuffer, HoldsExactlyItsSize) {
    kite_test::run_thread([] {
        KiteStreamBuffer* buffer = kite_stream_buffer_alloc(16, 1);
        const char text[] = "0123456789abcdefXYZ";
        EXPECT_EQ(kite_stream_buffer_spaces_available(buffer), 16u);
        EXPECT_EQ(kite_stream_buffer_send(buffer, text, 10, 0), 10u);
        // Ten of 16 bytes are taken, so 6 of the 9 offered are expected to go in and XYZ is left
        // out.
        EXPECT_EQ(kite_stream_buffer_send(buffer, text + 10, 9, 0), 6u);  // only what fits
        EXPECT_EQ(kite_stream_buffer_send(buffer, text, 1, 0), 0u);
        EXPECT_EQ(kite_stream_buffer_bytes_available(buffer), 16u);
        EXPECT_EQ(kite_stream_buffer_spaces_available(buffer), 0u);
        EXPECT_FALSE(kite_stream_buffer_event_loop_contract.get_level(buffer, KiteEventLoopEventOut));

        char out[20] = {};
        EXPECT_EQ(kite_stream_buffer_receive(buffer, out, sizeof(out), 0), 16u);
        // The two sends come back as one run of bytes: a stream keeps order but no message
        // boundaries.
        EXPECT_EQ(std::string(out, 16), "0123456789abcdef");
        EXPECT_FALSE(kite_stream_buffer_event_loop_contract.get_level(buffer, KiteEventLoopEventIn));

        uint32_t start = kite_get_tick();
        // On an empty stream the reader gives up with 0 bytes after the full 8 ticks.
        EXPECT_EQ(kite_stream_buffer_receive(buffer, out, sizeof(out), 8), 0u);
        EXPECT_EQ(kite_get_tick() - start, 8u);
        kite_stream_buffer_free(buffer);
    });
}

TEST(KiteStreamBuffer, ReaderWakesAtTriggerLevel) {
    kite_test::run_thread([] {
        static KiteStreamBuffer* buffer = kite_stream_buffer_alloc(16, 4);
        static size_t received = 0;
        static char out[16];
        spawn("Reader", KiteThreadPriorityHigh,
              [] { received = kite_stream_buffer_receive(buffer, out, sizeof(out), KiteWaitForever); });
        EXPECT_EQ(kite_stream_buffer_send(buffer, "ab", 2, 0), 2u);
        // Two bytes are below the level of 4, so the reader must still be blocked although there
        // is data.
        EXPECT_EQ(received, 0u);
        EXPECT_EQ(kite_stream_buffer_send(buffer, "cd", 2, 0), 2u);
        // The second send brings the total to 4; the reader wakes and drains the stream before
        // send returns.
        EXPECT_EQ(received, 4u);
        EXPECT_EQ(std::string(out, 4), "abcd");
    });
}

TEST(KiteStreamBuffer, NotifiesInOnlyFromTheTriggerLevel) {
    kite_test::run_thread([] {
        KiteStreamBuffer* buffer = kite_stream_buffer_alloc(16, 4);
        auto* probe = new NotificationProbe(buffer, &kite_stream_buffer_event_loop_contract);
        char out[16];
        EXPECT_EQ(kite_stream_buffer_send(buffer, "ab", 2, 0), 2u);
        EXPECT_TRUE(probe->events().empty());
        // The level is already true with 2 bytes, while the notification waits for 4.
        EXPECT_TRUE(kite_stream_buffer_event_loop_contract.get_level(buffer, KiteEventLoopEventIn));
        EXPECT_EQ(kite_stream_buffer_send(buffer, "cd", 2, 0), 2u);
        // The fifth byte notifies again: every send that ends at or above the level does, not just
        // the one that crosses it.
        EXPECT_EQ(kite_stream_buffer_send(buffer, "e", 1, 0), 1u);
        EXPECT_EQ(kite_stream_buffer_receive(buffer, out, 1, 0), 1u);
        EXPECT_EQ(kite_stream_buffer_receive(buffer, out, sizeof(out), 0), 4u);
        EXPECT_EQ(kite_stream_buffer_receive(buffer, out, sizeof(out), 0), 0u);  // nothing taken: no Out
        // The sends ending at 4 and 5 bytes give the two Ins; the receives of 1 and 4 bytes give
        // the two Outs.
        EXPECT_TRUE(probe->events() == (Events{In, In, Out, Out}));
        // The probe must be gone before the free, which checks the link.
        delete probe;
        kite_stream_buffer_free(buffer);
    });
}

TEST(KiteStreamBuffer, BlockedWriterWaitsForRoom) {
    kite_test::run_thread([] {
        static KiteStreamBuffer* buffer = kite_stream_buffer_alloc(4, 1);
        static size_t sent = 0;
        // The buffer is filled first so that the writer finds no room and has to block.
        ASSERT_EQ(kite_stream_buffer_send(buffer, "wxyz", 4, 0), 4u);
        spawn("Writer", KiteThreadPriorityHigh,
              [] { sent = kite_stream_buffer_send(buffer, "12", 2, KiteWaitForever); });
        EXPECT_EQ(sent, 0u);
        char out[4];
        ASSERT_EQ(kite_stream_buffer_receive(buffer, out, 2, 0), 2u);
        // Taking "wx" frees the 2 bytes the writer needs, and it stores "12" before receive
        // returns.
        EXPECT_EQ(sent, 2u);
        ASSERT_EQ(kite_stream_buffer_receive(buffer, out, 4, 0), 4u);
        // The late bytes follow the two that were still unread.
        EXPECT_EQ(std::string(out, 4), "yz12");
    });
}
