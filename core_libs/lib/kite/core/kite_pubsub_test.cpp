/*
 * Checks the order of calls, exact removal and locking of a publish/subscribe hub, with the kernel
 * running. The ordinary tests run their bodies in a thread through run_thread, and the fatal ones
 * give expect_halt the text of the check that must fail. The order test logs calls in one shared
 * string, while the locking test holds a callback open with two semaphores and reads flags set by
 * two other threads.
 */
#include "kite_pubsub.h"

#include <gtest/gtest.h>

#include <string>

#include "kite_kernel.h"
#include "kite_semaphore.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"

using kite_sync_test::spawn;

namespace {

// record_call only appends, so a test must clear this before each publish it wants to look at
// alone.
std::string g_calls;

/* Appends "<context>:<message>;" so a test sees who was called, with what, in which order. */
void record_call(const void* message, void* context) {
    // Both pointers are read as C strings, so a test using this callback must pass non-null text
    // as message and context.
    g_calls += static_cast<const char*>(context);
    g_calls += ":";
    g_calls += static_cast<const char*>(message);
    g_calls += ";";
}

}  // namespace

TEST(KitePubSub, NewestSubscriberFirstAndExactUnsubscribe) {
    kite_test::run_thread([] {
        KitePubSub* hub = kite_pubsub_alloc();
        kite_pubsub_publish(hub, "nobody");
        EXPECT_EQ(g_calls, "");

        KitePubSubSubscription* a = kite_pubsub_subscribe(hub, record_call, (void*)"A");
        KitePubSubSubscription* b = kite_pubsub_subscribe(hub, record_call, (void*)"B");
        KitePubSubSubscription* c = kite_pubsub_subscribe(hub, record_call, (void*)"C");
        kite_pubsub_publish(hub, "1");
        EXPECT_EQ(g_calls, "C:1;B:1;A:1;");

        // Without this the log would still begin with the calls of message 1.
        g_calls.clear();
        kite_pubsub_unsubscribe(hub, b);  // from the middle
        kite_pubsub_publish(hub, "2");
        EXPECT_EQ(g_calls, "C:2;A:2;");

        g_calls.clear();
        // With B gone, C is the newest and A the last one left. Removing both also leaves the hub
        // empty, as kite_pubsub_free requires.
        kite_pubsub_unsubscribe(hub, c);  // the head
        kite_pubsub_unsubscribe(hub, a);
        kite_pubsub_publish(hub, "3");
        EXPECT_EQ(g_calls, "");
        kite_pubsub_free(hub);
    });
}

TEST(KitePubSub, UnsubscribeWaitsForARunningPublish) {
    kite_test::run_thread([] {
        // The locals are static so that the lambdas, which capture nothing, can reach them.
        static KitePubSub* hub = kite_pubsub_alloc();
        // Both semaphores start empty: the first reports that the callback has been entered, the
        // second keeps it there.
        static KiteSemaphore* in_callback = kite_semaphore_alloc(1, 0);
        static KiteSemaphore* finish = kite_semaphore_alloc(1, 0);
        static bool publish_done = false;
        static bool unsubscribed = false;
        static KitePubSubSubscription* slow = kite_pubsub_subscribe(
            hub,
            [](const void*, void*) {
                kite_semaphore_release(in_callback);
                kite_semaphore_acquire(finish, KiteWaitForever);
            },
            nullptr);

        spawn("Publisher", KiteThreadPriorityHigh, [] {
            kite_pubsub_publish(hub, nullptr);
            publish_done = true;
        });
        ASSERT_EQ(kite_semaphore_acquire(in_callback, 100), KiteStatusOk);
        spawn("Unsubscriber", KiteThreadPriorityHigh, [] {
            kite_pubsub_unsubscribe(hub, slow);
            unsubscribed = true;
        });
        // The delay gives the unsubscriber time to run up to the hub's lock, so a false flag means
        // blocked, not merely unstarted.
        kite_delay_tick(10);
        EXPECT_FALSE(unsubscribed);

        kite_semaphore_release(finish);
        kite_delay_tick(1);
        EXPECT_TRUE(publish_done);
        EXPECT_TRUE(unsubscribed);
    });
}

TEST(KitePubSubFatal, UnsubscribeTwice) {
    kite_test::expect_halt(
        [] {
            KitePubSub* hub = kite_pubsub_alloc();
            KitePubSubSubscription* a = kite_pubsub_subscribe(hub, record_call, (void*)"A");
            // B keeps the hub non-empty, so the second removal of A must fail because its handle
            // is not found.
            kite_pubsub_subscribe(hub, record_call, (void*)"B");
            kite_pubsub_unsubscribe(hub, a);
            kite_pubsub_unsubscribe(hub, a);
        },
        "kite_check failed");
}

TEST(KitePubSubFatal, NullCallback) {
    kite_test::expect_halt([] { kite_pubsub_subscribe(kite_pubsub_alloc(), nullptr, nullptr); }, "kite_check failed");
}

TEST(KitePubSubFatal, NullHubOnUnsubscribe) {
    // The expected text names kite_assert here, unlike the kite_check of the other two fatal
    // tests.
    kite_test::expect_halt([] { kite_pubsub_unsubscribe(nullptr, nullptr); }, "kite_assert failed");
}
