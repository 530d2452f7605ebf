/* The event loop's subscriptions, custom events, deferred callbacks, stop and signal, and its misuse
 * checks, on the simulated chip in virtual time. Callbacks record what they saw; the test compares the
 * whole record once the body is done. */
#include "kite_event_loop.h"

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "kite_event_loop_test_support.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_message_queue.h"
#include "kite_semaphore.h"
#include "kite_stream_buffer.h"
#include "kite_thread.h"
#include "sim/sim.h"

namespace {

using kite_event_loop_test::expect_crash;
using kite_event_loop_test::record;
using kite_event_loop_test::run;
using kite_event_loop_test::trace;
using Lines = std::vector<std::string>;

// Short names for the two directions. A subscription takes exactly one of them, and modifier flags
// are added with the operator below.
constexpr auto In = KiteEventLoopEventIn;
constexpr auto Out = KiteEventLoopEventOut;
// Without this overload the combination of two enumerators would be a plain integer, which C++
// does not convert back to the enum parameter of the subscribe calls. The casts give `In |
// KiteEventLoopEventFlagEdge` the right type.
KiteEventLoopEvent operator|(KiteEventLoopEvent a, KiteEventLoopEvent b) {
    return static_cast<KiteEventLoopEvent>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// The loop under test. It is a global because the callbacks are C function pointers: a lambda
// converts to one only if it captures nothing, so it cannot carry the loop along. A test assigns
// it before anything that reads it can run, including helper threads and the interrupt handler.
KiteEventLoop* g_loop;

/** Stops the loop after `ticks` through a one-shot timer. */
KiteEventLoopTimer* stop_after(KiteEventLoop* loop, uint32_t ticks) {
    // The loop travels in the timer's context, so this works for a loop other than `g_loop` too.
    // The caller owns the returned timer and frees it after run() has returned.
    KiteEventLoopTimer* timer = kite_event_loop_timer_alloc(
        loop, [](void* context) { kite_event_loop_stop(static_cast<KiteEventLoop*>(context)); },
        KiteEventLoopTimerTypeOnce, loop);
    // This is a request: the ticks count from the iteration that applies it, which is the first
    // one of run() when the loop is not running yet.
    kite_event_loop_timer_start(timer, ticks);
    return timer;
}

// Puts with a zero timeout, because waiting inside a callback would stall the loop itself. The
// caller must know there is room; a full queue fails the test. ASSERT is possible here since the
// function returns void, but it leaves this helper and not the calling test body.
void put_u32(KiteMessageQueue* queue, uint32_t value) {
    ASSERT_EQ(kite_message_queue_put(queue, &value, 0), KiteStatusOk);
}

// Uses EXPECT where put_u32() uses ASSERT, because a fatal assertion needs a function returning
// void. The value starts at 0 so that the result is defined even if the get fails; the tests put
// nonzero numbers, so a recorded 0 stands out.
uint32_t get_u32(KiteMessageQueue* queue) {
    uint32_t value = 0;
    EXPECT_EQ(kite_message_queue_get(queue, &value, 0), KiteStatusOk);
    return value;
}

/* ---- Level and edge triggering ---- */

TEST(KiteEventLoop, LevelSubscriptionSeesMessageQueuedBeforeIt) {
    run([] {
        KiteMessageQueue* queue = kite_message_queue_alloc(4, sizeof(uint32_t));
        // The message is in the queue before the loop exists, so no notification from this put can
        // reach the loop. The callback can come only from the level found true when the
        // subscription is made.
        put_u32(queue, 7);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_message_queue(
            g_loop, queue, In,
            [](KiteEventLoopObject* object, void*) {
                record("got %u at %u", (unsigned)get_u32(static_cast<KiteMessageQueue*>(object)),
                       (unsigned)kite_get_tick());
                kite_event_loop_stop(g_loop);
            },
            nullptr);
        // Read right before run(): the record must carry the same tick, which shows that the loop
        // called back without sleeping first.
        uint32_t start = kite_get_tick();
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Lines{"got 7 at " + std::to_string(start)});
        // Teardown goes from the outside in: kite_event_loop_free() stops the system while an
        // object is still subscribed, and the queue must outlive its subscription.
        kite_event_loop_unsubscribe(g_loop, queue);
        kite_event_loop_free(g_loop);
        kite_message_queue_free(queue);
    });
}

// The two watched objects of the round-robin test. Its one instance is static so that the
// callbacks can use it without capturing.
struct RoundRobin {
    KiteMessageQueue* queue;
    KiteSemaphore* semaphore;
};

/* A level callback that takes one of three messages stays ready; the semaphore it releases on the way is
 * served before its second turn. */
TEST(KiteEventLoop, ReadyLevelSubscriptionsAreServedRoundRobin) {
    run([] {
        static RoundRobin rr;
        rr.queue = kite_message_queue_alloc(4, sizeof(uint32_t));
        rr.semaphore = kite_semaphore_alloc(1, 0);
        for(uint32_t i = 1; i <= 3; i++) put_u32(rr.queue, i);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_message_queue(
            g_loop, rr.queue, In,
            [](KiteEventLoopObject*, void*) {
                // Takes a single message, so after values 1 and 2 the queue is still not empty.
                // The level then still holds and the subscription has to be served again, behind
                // whatever is already waiting.
                uint32_t value = get_u32(rr.queue);
                record("queue %u", (unsigned)value);
                // The semaphore starts at 0, so its subscription becomes ready here, while the
                // queue's callback is still running. That puts it in line before the queue's
                // subscription gets its next turn.
                if(value == 1) kite_semaphore_release(rr.semaphore);
                if(value == 3) kite_event_loop_stop(g_loop);
            },
            nullptr);
        kite_event_loop_subscribe_semaphore(
            g_loop, rr.semaphore, In,
            [](KiteEventLoopObject*, void*) {
                EXPECT_EQ(kite_semaphore_acquire(rr.semaphore, 0), KiteStatusOk);
                record("semaphore");
            },
            nullptr);
        kite_event_loop_run(g_loop);
        // If a subscription that is still ready went back to the front of the line, "queue 2"
        // would come before "semaphore", and a busy queue could keep the other objects from being
        // served.
        EXPECT_EQ(trace(), (Lines{"queue 1", "semaphore", "queue 2", "queue 3"}));
        kite_event_loop_unsubscribe(g_loop, rr.queue);
        kite_event_loop_unsubscribe(g_loop, rr.semaphore);
        kite_event_loop_free(g_loop);
        kite_message_queue_free(rr.queue);
        kite_semaphore_free(rr.semaphore);
    });
}

// One trigger mode and how many callbacks three releases must produce in it.
struct TriggerCase {
    const char* name;
    KiteEventLoopEvent event;
    size_t callbacks;
};
// GoogleTest finds this function through the parameter's namespace and uses it in its messages.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const TriggerCase& param, std::ostream* os) { *os << param.name; }

// Carries no state; it ties the TEST_P below to its parameter type and gives the instantiation its
// name.
class KiteEventLoopTrigger : public ::testing::TestWithParam<TriggerCase> {};

/* Three releases before the loop runs; each callback takes one count. */
TEST_P(KiteEventLoopTrigger, ThreeSignalsBeforeTheLoopRuns) {
    const TriggerCase& param = GetParam();
    // The body may capture the parameter, unlike the loop callbacks inside it, which must stay
    // plain functions. The reference stays valid because GoogleTest keeps the parameter for the
    // whole test.
    run([&param] {
        // A maximum of 3 and a start at 0 leave room for all three releases, so no count is lost
        // before the loop runs.
        KiteSemaphore* semaphore = kite_semaphore_alloc(3, 0);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_semaphore(
            g_loop, semaphore, param.event,
            [](KiteEventLoopObject* object, void*) {
                EXPECT_EQ(kite_semaphore_acquire(static_cast<KiteSemaphore*>(object), 0), KiteStatusOk);
                record("taken");
            },
            nullptr);
        // The subscription already exists and the count was 0 when it was made, so these releases
        // are real signals. They all come before the loop looks, which makes them one burst for an
        // Edge subscription.
        for(int i = 0; i < 3; i++) kite_semaphore_release(semaphore);
        // A callback cannot end this test, since the number of callbacks is what is being
        // measured. The 10 ticks leave time for surplus callbacks to show up in the record.
        KiteEventLoopTimer* stop = stop_after(g_loop, 10);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace().size(), param.callbacks);
        // A callback takes one count, so the rest must still be there: 3 - 1 = 2 for Edge and 3 -
        // 3 = 0 for Level. This catches a callback that ran without a count to take.
        EXPECT_EQ(kite_semaphore_get_count(semaphore), 3 - param.callbacks);
        kite_event_loop_timer_free(stop);
        kite_event_loop_unsubscribe(g_loop, semaphore);
        kite_event_loop_free(g_loop);
        kite_semaphore_free(semaphore);
    });
}

// The last argument turns the case name into the suffix of the test name. GoogleTest accepts only
// letters, digits and underscores there, and the names within a suite must differ.
INSTANTIATE_TEST_SUITE_P(Triggers, KiteEventLoopTrigger,
                         ::testing::Values(TriggerCase{"Edge", In | KiteEventLoopEventFlagEdge, 1},
                                           TriggerCase{"Level", In, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

/* Out: a full queue gives no callback until a get frees room; the callback fills it again. */
TEST(KiteEventLoop, OutSubscriptionFiresWhenRoomAppears) {
    run([] {
        static KiteMessageQueue* queue;
        queue = kite_message_queue_alloc(1, sizeof(uint32_t));
        // The queue holds one message, so this put makes it full and the Out level false before
        // the subscription is made.
        put_u32(queue, 1);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_message_queue(
            g_loop, queue, Out,
            [](KiteEventLoopObject*, void*) {
                record("room at %u", (unsigned)kite_get_tick());
                // Filling the queue again ends the Out level. Without this put there would still
                // be room after the callback, and the level subscription would be called over and
                // over until the loop stops.
                put_u32(queue, 2);
            },
            nullptr);
        // The reader is a timer of the same loop, so the room appears while the loop is inside one
        // of its own callbacks, and the Out callback has to follow in a later step.
        KiteEventLoopTimer* reader = kite_event_loop_timer_alloc(
            g_loop, [](void*) { record("read %u", (unsigned)get_u32(queue)); }, KiteEventLoopTimerTypeOnce, nullptr);
        kite_event_loop_timer_start(reader, 5);
        KiteEventLoopTimer* stop = stop_after(g_loop, 10);
        uint32_t start = kite_get_tick();
        kite_event_loop_run(g_loop);
        // Both timer requests are applied at the start tick, so the read happens at start + 5 and
        // the Out callback follows in that same tick. The single "room" line also shows that
        // subscribing to the full queue gave no callback.
        EXPECT_EQ(trace(), (Lines{"read 1", "room at " + std::to_string(start + 5)}));
        kite_event_loop_timer_free(reader);
        kite_event_loop_timer_free(stop);
        kite_event_loop_unsubscribe(g_loop, queue);
        kite_event_loop_free(g_loop);
        kite_message_queue_free(queue);
    });
}

TEST(KiteEventLoop, StreamBufferInFiresOnceTriggerLevelIsReached) {
    run([] {
        static KiteStreamBuffer* buffer;
        // A buffer of 16 bytes with a trigger level of 4: fewer than 4 bytes do not count as
        // readable for the loop.
        buffer = kite_stream_buffer_alloc(16, 4);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_stream_buffer(
            g_loop, buffer, In,
            [](KiteEventLoopObject*, void*) {
                // Large enough for the whole buffer, so one receive empties it and the level falls
                // back below the trigger.
                uint8_t data[16];
                record("read %u at %u", (unsigned)kite_stream_buffer_receive(buffer, data, sizeof(data), 0),
                       (unsigned)kite_get_tick());
            },
            nullptr);
        // Sends 2 bytes every 5 ticks. At start + 5 the buffer holds 2 bytes, below the trigger
        // level; at start + 10 it holds 4, and the callback reads them all.
        KiteEventLoopTimer* writer = kite_event_loop_timer_alloc(
            g_loop, [](void*) { kite_stream_buffer_send(buffer, "ab", 2, 0); }, KiteEventLoopTimerTypePeriodic,
            nullptr);
        kite_event_loop_timer_start(writer, 5);
        // Stops at start + 12, after the second write and before the third at start + 15, so
        // exactly one read is expected.
        KiteEventLoopTimer* stop = stop_after(g_loop, 12);
        uint32_t start = kite_get_tick();
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Lines{"read 4 at " + std::to_string(start + 10)});
        // A periodic timer is still active when run() returns. Stop and free are requests, and
        // kite_event_loop_free() applies them before it requires that no timer is active, so the
        // loop need not run again.
        kite_event_loop_timer_stop(writer);
        kite_event_loop_timer_free(writer);
        kite_event_loop_timer_free(stop);
        kite_event_loop_unsubscribe(g_loop, buffer);
        kite_event_loop_free(g_loop);
        kite_stream_buffer_free(buffer);
    });
}

/* ---- Unsubscribing and Once ---- */

struct Pair {
    // The queue whose callback does the unsubscribing, and the one that loses its subscription
    // while it waits for its turn.
    KiteMessageQueue* first;
    KiteMessageQueue* second;
};

/* A callback removes its own subscription and that of a waiting one; neither is called again although
 * both queues stay non-empty and get more messages, and no memory is left behind. */
TEST(KiteEventLoop, UnsubscribeFromInsideACallback) {
    run([] {
        static Pair pair;
        // Taken before the first allocation and compared after the last release, so a subscription
        // record left behind by either way of unsubscribing would show up as missing heap.
        size_t heap_before = memmgr_get_free_heap();
        pair.first = kite_message_queue_alloc(4, sizeof(uint32_t));
        pair.second = kite_message_queue_alloc(4, sizeof(uint32_t));
        // Both queues have a message before they are subscribed, so both subscriptions are ready
        // when the loop starts. The first one subscribed is served first, while the second is
        // still waiting.
        put_u32(pair.first, 1);
        put_u32(pair.second, 2);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_message_queue(
            g_loop, pair.first, In,
            [](KiteEventLoopObject* object, void*) {
                record("first");
                // Removes the subscription whose callback is running. Its record is still in use
                // by the loop at this point, so its release has to wait until the callback has
                // returned.
                kite_event_loop_unsubscribe(g_loop, object);
                // The second subscription is ready and waiting for its turn here, so removing it
                // must also take it out of the waiting list; otherwise the loop would go on to a
                // record that no longer exists.
                kite_event_loop_unsubscribe(g_loop, pair.second);
                // Both must read as unsubscribed at once, even the one whose callback has not
                // returned yet.
                record("subscribed %d %d", kite_event_loop_is_subscribed(g_loop, pair.first),
                       kite_event_loop_is_subscribed(g_loop, pair.second));
            },
            nullptr);
        kite_event_loop_subscribe_message_queue(
            g_loop, pair.second, In, [](KiteEventLoopObject*, void*) { record("second"); }, nullptr);
        // Puts another message into both queues at 5 ticks, when the loop is otherwise idle. This
        // checks that the queues no longer notify the loop either, and not just that the first
        // wait was cancelled.
        KiteEventLoopTimer* more = kite_event_loop_timer_alloc(
            g_loop,
            [](void*) {
                put_u32(pair.first, 3);
                put_u32(pair.second, 4);
            },
            KiteEventLoopTimerTypeOnce, nullptr);
        kite_event_loop_timer_start(more, 5);
        KiteEventLoopTimer* stop = stop_after(g_loop, 10);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Lines{"first", "subscribed 0 0"}));
        // No unsubscribe calls here: the callback has already removed both subscriptions, and
        // removing an unknown object stops the system.
        kite_event_loop_timer_free(more);
        kite_event_loop_timer_free(stop);
        kite_event_loop_free(g_loop);
        kite_message_queue_free(pair.first);
        kite_message_queue_free(pair.second);
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    });
}

/* A Once subscription is consumed by the first event it delivers, not by a signal whose data was taken
 * by someone else before the loop got to it. */
TEST(KiteEventLoop, OnceSubscriptionEndsWithItsFirstDeliveredEvent) {
    run([] {
        static KiteMessageQueue* queue;
        queue = kite_message_queue_alloc(4, sizeof(uint32_t));
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_message_queue(
            g_loop, queue, In | KiteEventLoopEventFlagOnce,
            [](KiteEventLoopObject*, void*) {
                // Records 0 for the subscription state, so a Once subscription is already removed
                // when its callback runs. The callback could therefore subscribe the object again.
                record("got %u subscribed %d", (unsigned)get_u32(queue), kite_event_loop_is_subscribed(g_loop, queue));
            },
            nullptr);
        // This put signals the subscription, and the get below takes the message away before the
        // loop runs. The loop then finds a signal without a level, which must neither call back
        // nor use up the Once subscription.
        put_u32(queue, 1);
        get_u32(queue); /* signalled, but empty again when the loop looks */
        KiteEventLoopTimer* writer = kite_event_loop_timer_alloc(
            g_loop,
            [](void*) {
                record("still subscribed %d", kite_event_loop_is_subscribed(g_loop, queue));
                // With two messages the queue stays readable after the callback has taken the
                // first. A plain level subscription would be called again for the 3; Once leaves
                // it in the queue, hence the count of 1 checked after the run.
                put_u32(queue, 2);
                put_u32(queue, 3);
            },
            KiteEventLoopTimerTypeOnce, nullptr);
        kite_event_loop_timer_start(writer, 5);
        KiteEventLoopTimer* stop = stop_after(g_loop, 10);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Lines{"still subscribed 1", "got 2 subscribed 0"}));
        EXPECT_EQ(kite_message_queue_get_count(queue), 1u);
        kite_event_loop_timer_free(writer);
        kite_event_loop_timer_free(stop);
        // The queue needs no unsubscribe, because its Once subscription ended with the delivered
        // event.
        kite_event_loop_free(g_loop);
        kite_message_queue_free(queue);
    });
}

/* ---- Stop ---- */

struct StopIteration {
    // Its release, made from the custom event callback, leads to the callback that stops the loop.
    KiteSemaphore* semaphore;
    // Three one-shot timers with the same interval. The index of a timer is the number it records.
    KiteEventLoopTimer* timers[3];
};

/* The callback that stops the loop returns normally and its iteration still fires one expired timer;
 * the next expired timer waits for the next run. */
TEST(KiteEventLoop, StopFromCallbackFinishesTheIteration) {
    run([] {
        static StopIteration s;
        s.semaphore = kite_semaphore_alloc(1, 0);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_subscribe_semaphore(
            g_loop, s.semaphore, In,
            [](KiteEventLoopObject*, void*) {
                kite_semaphore_acquire(s.semaphore, 0);
                kite_event_loop_stop(g_loop);
                record("stopped");
            },
            nullptr);
        // The index is passed by value inside the context pointer, so there is no storage to keep
        // alive. All three timers get 5 ticks; with equal expiry they are expected to fire in the
        // order they were started.
        for(intptr_t i = 0; i < 3; i++) {
            s.timers[i] = kite_event_loop_timer_alloc(
                g_loop, [](void* context) { record("timer %d", (int)(intptr_t)context); }, KiteEventLoopTimerTypeOnce,
                reinterpret_cast<void*>(i));
            kite_event_loop_timer_start(s.timers[i], 5);
        }
        kite_event_loop_set_custom_event_callback(
            g_loop,
            [](uint32_t, void*) {
                // Makes the semaphore subscription ready during this callback, so that the stop
                // comes while expired timers are still waiting.
                kite_semaphore_release(s.semaphore);
                kite_delay_tick(20); /* all three timers expire meanwhile */
                record("custom");
            },
            nullptr);
        // Set before run(), so the custom callback comes first, and with it the delay that lets
        // the timers expire.
        kite_event_loop_set_custom_event(g_loop, 1);
        kite_event_loop_run(g_loop);
        // Expired timers fire one per iteration and take turns with other work. Timer 0 fires
        // between the custom callback and the one that stops; timer 1 still fires in the stopping
        // iteration; timer 2 is left over.
        EXPECT_EQ(trace(), (Lines{"custom", "timer 0", "stopped", "timer 1"}));
        // Timer 2 has expired but has not fired, so it must still be active: stopping the loop
        // does not drop it.
        EXPECT_TRUE(kite_event_loop_timer_is_running(s.timers[2]));

        // The record keeps growing across runs, so it is emptied to let the next comparison see
        // the second run alone.
        trace().clear();
        // Timer 2 expired long ago and so comes before this new timer, which still has a tick to
        // go.
        KiteEventLoopTimer* stop = stop_after(g_loop, 1);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Lines{"timer 2"});
        for(KiteEventLoopTimer* timer : s.timers) kite_event_loop_timer_free(timer);
        kite_event_loop_timer_free(stop);
        kite_event_loop_unsubscribe(g_loop, s.semaphore);
        kite_event_loop_free(g_loop);
        kite_semaphore_free(s.semaphore);
    });
}

/* Work that was signalled together with Stop is not lost: the next run handles it. */
TEST(KiteEventLoop, WorkSignalledWithStopIsHandledByTheNextRun) {
    run([] {
        g_loop = kite_event_loop_alloc();
        kite_event_loop_set_custom_event_callback(
            g_loop,
            [](uint32_t events, void*) {
                record("custom 0x%x", (unsigned)events);
                // Ends the second run. During the first run this callback must not be reached at
                // all.
                kite_event_loop_stop(g_loop);
            },
            nullptr);
        kite_event_loop_pend_callback(
            g_loop,
            [](void*) {
                // Stop and the custom event are both raised before this callback returns, so the
                // loop finds them together at its next wait. Stop wins, and the custom flag and
                // its bits must survive the return from run().
                kite_event_loop_stop(g_loop);
                kite_event_loop_set_custom_event(g_loop, 0x4);
                record("pending");
            },
            nullptr);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Lines{"pending"});
        // Nothing new is signalled between the two runs, so whatever this one delivers was kept
        // from the first.
        kite_event_loop_run(g_loop);
        // The record was not cleared, so it holds the line of the first run followed by that of
        // the second.
        EXPECT_EQ(trace(), (Lines{"pending", "custom 0x4"}));
        kite_event_loop_free(g_loop);
    });
}

/* ---- Signal callback ---- */

KiteThread* g_loop_thread;

// Runs on its own thread and signals the loop's thread. The result of a signal tells whether it
// was handled: the custom signal must report 0, as the loop does not act on it, and the exit
// signal 1.
int32_t signal_sender(void*) {
    record("custom signal %d", kite_thread_signal(g_loop_thread, KiteSignalCustom, nullptr));
    bool stopped = kite_thread_signal(g_loop_thread, KiteSignalExit, nullptr);
    record("exit signal %d", stopped);
    return 0;
}

TEST(KiteEventLoop, ExitSignalStopsTheLoop) {
    run([] {
        g_loop_thread = kite_thread_get_current();
        g_loop = kite_event_loop_alloc();
        KiteThread* sender = kite_thread_alloc_ex("Sender", 2048, signal_sender, nullptr);
        kite_thread_start(sender);
        kite_event_loop_run(g_loop);
        record("returned");
        EXPECT_EQ(trace(), (Lines{"custom signal 0", "exit signal 1", "returned"}));
        // Once run() has returned, the loop leaves no signal callback of its own on the thread, so
        // a later signal cannot reach a freed loop.
        EXPECT_EQ(kite_thread_get_signal_callback(g_loop_thread), nullptr);
        kite_event_loop_free(g_loop);
    });
}

TEST(KiteEventLoop, ThreadsOwnSignalCallbackIsKept) {
    run([] {
        // Stands for a signal callback the thread had before the loop. It reports the signal as
        // handled but does not stop the loop.
        static KiteThreadSignalCallback own;
        own = [](uint32_t signal, void*, void*) {
            record("own %u", (unsigned)signal);
            return true;
        };
        g_loop_thread = kite_thread_get_current();
        // Installed before the loop is allocated, so the loop finds the thread's callback already
        // in place and has to leave it there.
        kite_thread_set_signal_callback(g_loop_thread, own, nullptr);
        g_loop = kite_event_loop_alloc();
        // The exit signal goes to the thread's own callback and does not end run(), so a timer has
        // to. It fires at 5 ticks, well after the signal at 1.
        KiteEventLoopTimer* stop = stop_after(g_loop, 5);
        KiteEventLoopTimer* signal = kite_event_loop_timer_alloc(
            g_loop, [](void*) { kite_thread_signal(g_loop_thread, KiteSignalExit, nullptr); },
            KiteEventLoopTimerTypeOnce, nullptr);
        kite_event_loop_timer_start(signal, 1);
        kite_event_loop_run(g_loop);
        // The one line shows that the exit signal, number 0, reached the thread's own callback and
        // was delivered once.
        EXPECT_EQ(trace(), Lines{"own 0"});
        EXPECT_EQ(kite_thread_get_signal_callback(g_loop_thread), own);
        kite_event_loop_timer_free(stop);
        kite_event_loop_timer_free(signal);
        kite_event_loop_free(g_loop);
    });
}

/* ---- Custom events ---- */

TEST(KiteEventLoop, CustomEventsSetTwiceAreDeliveredOredOnce) {
    run([] {
        g_loop = kite_event_loop_alloc();
        kite_event_loop_set_custom_event_callback(
            g_loop, [](uint32_t events, void*) { record("custom 0x%x", (unsigned)events); }, nullptr);
        // Both calls come before the loop looks at the bits, so they merge: 0x1 | 0x4 = 0x5,
        // delivered in one callback. Custom events are therefore flags and not a count; setting
        // the same bit twice would not give two calls.
        kite_event_loop_set_custom_event(g_loop, 0x1);
        kite_event_loop_set_custom_event(g_loop, 0x4);
        KiteEventLoopTimer* stop = stop_after(g_loop, 5);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Lines{"custom 0x5"});
        kite_event_loop_timer_free(stop);
        kite_event_loop_free(g_loop);
    });
}

TEST(KiteEventLoop, CustomEventsWaitForTheirCallback) {
    run([] {
        g_loop = kite_event_loop_alloc();
        // No callback is registered yet. The bits must neither be lost nor keep the loop busy
        // until there is one.
        kite_event_loop_set_custom_event(g_loop, 0x2);
        KiteEventLoopTimer* late = kite_event_loop_timer_alloc(
            g_loop,
            [](void*) {
                // Registering the callback is what makes the loop look at the old bits again,
                // since no further event is set afterwards.
                kite_event_loop_set_custom_event_callback(
                    g_loop,
                    [](uint32_t events, void*) {
                        record("custom 0x%x at %u", (unsigned)events, (unsigned)kite_get_tick());
                    },
                    nullptr);
            },
            KiteEventLoopTimerTypeOnce, nullptr);
        kite_event_loop_timer_start(late, 5);
        KiteEventLoopTimer* stop = stop_after(g_loop, 10);
        uint32_t start = kite_get_tick();
        kite_event_loop_run(g_loop);
        // The bits set before the run arrive in the tick in which the callback was registered,
        // start + 5, without waiting for other work.
        EXPECT_EQ(trace(), Lines{"custom 0x2 at " + std::to_string(start + 5)});
        kite_event_loop_timer_free(late);
        kite_event_loop_timer_free(stop);
        kite_event_loop_free(g_loop);
    });
}

/* ---- Other threads ---- */

KiteMessageQueue* g_queue;
// True from just before the loop runs until its thread has released everything. The starting
// thread reads it to tell how far the loop's thread has got.
bool g_loop_ready;

// A complete loop life on one thread: allocation, subscription, run, unsubscribe and free all have
// to happen on the thread that owns the loop.
int32_t high_priority_loop(void*) {
    g_loop = kite_event_loop_alloc();
    kite_event_loop_subscribe_message_queue(
        g_loop, g_queue, In,
        [](KiteEventLoopObject*, void*) {
            record("loop got %u", (unsigned)get_u32(g_queue));
            kite_event_loop_stop(g_loop);
        },
        nullptr);
    g_loop_ready = true;
    kite_event_loop_run(g_loop);
    kite_event_loop_unsubscribe(g_loop, g_queue);
    kite_event_loop_free(g_loop);
    // Cleared last, so reading false after the put means that the loop's thread has finished its
    // whole teardown.
    g_loop_ready = false;
    return 0;
}

/* A put from a lower-priority thread hands the CPU to the loop's thread before the put returns. */
TEST(KiteEventLoop, PutFromLowerPriorityThreadPreempts) {
    run([] {
        g_queue = kite_message_queue_alloc(2, sizeof(uint32_t));
        KiteThread* thread = kite_thread_alloc_ex("Loop", 4096, high_priority_loop, nullptr);
        // Set before the start, so the thread takes the CPU as soon as it is started.
        kite_thread_set_priority(thread, KiteThreadPriorityHigh);
        kite_thread_start(thread);
        // Holds because the higher-priority thread runs from the start call until its loop waits
        // for the first message. If it failed, the put below would say nothing about preemption.
        ASSERT_TRUE(g_loop_ready);
        // Before this call returns, the loop's thread must wake, take the 5, stop its loop and
        // clean up. The record shows that order, with the ready flag already back to 0.
        put_u32(g_queue, 5);
        record("put returned, loop running %d", g_loop_ready);
        EXPECT_EQ(trace(), (Lines{"loop got 5", "put returned, loop running 0"}));
    });
}

/* ---- Interrupts ---- */

constexpr uint32_t kTestIrq = 20;
// The watched object that the interrupt handler releases; a global because the handler takes no
// arguments.
KiteSemaphore* g_isr_semaphore;
// Tells the test code outside the simulated thread that the loop is about to run.
bool g_loop_waiting;
CpuVector g_vectors[CPU_VECTOR_COUNT]; /* empty entries: the simulator's defaults (kernel tick) */

// Runs in interrupt context, so it is limited to calls that an interrupt may make. It raises two
// kinds of work at once, a custom event and a watched object.
void test_irq_handler() {
    kite_event_loop_set_custom_event(g_loop, 0x8);
    EXPECT_EQ(kite_semaphore_release(g_isr_semaphore), KiteStatusOk);
}

/* An interrupt sets a custom event and releases a watched semaphore; both reach the loop's thread. */
TEST(KiteEventLoop, InterruptWakesTheLoop) {
    // Uses boot() and advances the simulation by hand, because the interrupt has to be raised from
    // outside while the body sits in the loop.
    kite_event_loop_test::boot([] {
        // On Cortex-M the first 16 vectors belong to the core's own exceptions, so interrupt 20
        // has entry 16 + 20 = 36. The handler and table are in place before the interrupt is
        // enabled.
        g_vectors[16 + kTestIrq] = test_irq_handler;
        cpu_set_vector_table(g_vectors);
        cpu_nvic_set_priority(kTestIrq, 10); /* below the kernel's system-call level, as kernel calls need */
        cpu_nvic_enable_irq(kTestIrq);
        g_loop_thread = kite_thread_get_current();
        g_isr_semaphore = kite_semaphore_alloc(1, 0);
        g_loop = kite_event_loop_alloc();
        kite_event_loop_set_custom_event_callback(
            g_loop,
            [](uint32_t events, void*) {
                record("custom 0x%x on loop thread %d", (unsigned)events, kite_thread_get_current() == g_loop_thread);
            },
            nullptr);
        kite_event_loop_subscribe_semaphore(
            g_loop, g_isr_semaphore, In,
            [](KiteEventLoopObject*, void*) {
                kite_semaphore_acquire(g_isr_semaphore, 0);
                record("semaphore");
                kite_event_loop_stop(g_loop);
            },
            nullptr);
        // Set before run(), as there is no chance to do it once the loop is waiting. True
        // therefore means "about to wait"; the 3 ms the test lets pass below cover the remaining
        // steps.
        g_loop_waiting = true;
        kite_event_loop_run(g_loop);
        kite_event_loop_unsubscribe(g_loop, g_isr_semaphore);
        kite_event_loop_free(g_loop);
        kite_semaphore_free(g_isr_semaphore);
    });
    kite_test::run_until([] { return g_loop_waiting; });
    ASSERT_TRUE(g_loop_waiting);
    kite_test::run_for(3 * kite_test::kMs);
    // Without the interrupt nothing may have been delivered, so the lines checked later are due to
    // it.
    EXPECT_TRUE(trace().empty());
    sim::raise_irq(kTestIrq);
    // Also ends when the system has halted, so a crash in the body does not keep the test waiting;
    // the assertion after it then shows the log.
    kite_test::run_until([] { return kite_event_loop_test::body_done() || kite_test::halted(); });
    ASSERT_FALSE(kite_test::halted()) << kite_test::log();
    // The semaphore callback comes first and stops the loop, yet the custom bits from the same
    // interrupt are still delivered before run() returns. The 1 confirms that the callback ran on
    // the loop's thread and not in the interrupt.
    EXPECT_EQ(trace(), (Lines{"semaphore", "custom 0x8 on loop thread 1"}));
}

/* ---- Deferred callbacks ---- */

int32_t pending_from_other_thread(void*) {
    // Queues from a thread that does not own the loop, which is allowed for deferred callbacks.
    // The callback itself must run on the loop's thread, and so it may stop the loop and end the
    // test.
    kite_event_loop_pend_callback(
        g_loop,
        [](void*) {
            record("from other thread, run on loop thread %d", kite_thread_get_current() == g_loop_thread);
            kite_event_loop_stop(g_loop);
        },
        nullptr);
    return 0;
}

/* Deferred callbacks run oldest first; one queued by a deferred callback waits for the next iteration,
 * after those queued before it. Other threads may queue too. */
TEST(KiteEventLoop, DeferredCallbacksRunInOrder) {
    run([] {
        // Static so that the lambda can name it without a capture and queue itself again.
        static KiteEventLoopPendingCallback named;
        named = [](void* context) {
            record("pending %s", static_cast<const char*>(context));
            // Just the callback labelled "2" queues another one, so "4" is added while "3" is
            // still waiting in the same batch.
            if(static_cast<const char*>(context)[0] == '2') {
                kite_event_loop_pend_callback(g_loop, named, const_cast<char*>("4"));
            }
        };
        g_loop_thread = kite_thread_get_current();
        g_loop = kite_event_loop_alloc();
        kite_event_loop_pend_callback(g_loop, named, const_cast<char*>("1"));
        kite_event_loop_pend_callback(g_loop, named, const_cast<char*>("2"));
        kite_event_loop_pend_callback(g_loop, named, const_cast<char*>("3"));
        // The thread is created here but started by the timer callback, so its deferred callback
        // cannot get in before the first three. It travels as the timer's context.
        KiteEventLoopTimer* spawn = kite_event_loop_timer_alloc(
            g_loop,
            [](void* context) {
                record("spawn");
                kite_thread_start(static_cast<KiteThread*>(context));
            },
            KiteEventLoopTimerTypeOnce, kite_thread_alloc_ex("Pender", 2048, pending_from_other_thread, nullptr));
        // An interval of 0 is allowed for a one-shot timer: it has expired as soon as the request
        // is applied.
        kite_event_loop_timer_start(spawn, 0);
        kite_event_loop_run(g_loop);
        // "spawn" between 3 and 4 marks the end of an iteration: the batch 1, 2, 3 runs, then the
        // expired timer fires, and 4 has to wait for the next iteration. If the loop drained the
        // queue until it was empty, 4 would directly follow 3.
        EXPECT_EQ(trace(), (Lines{"pending 1", "pending 2", "pending 3", "spawn", "pending 4",
                                  "from other thread, run on loop thread 1"}));
        kite_event_loop_timer_free(spawn);
        kite_event_loop_free(g_loop);
    });
}

/* ---- Free ---- */

struct FreeCase {
    const char* name;
    // Brings a fresh loop into the state in which it is freed. It runs on the owning thread and
    // must leave no active timer and no subscription.
    void (*before_free)(KiteEventLoop* loop);
    const char* line; /**< expected Debug line, or null for none */
};
// Lets GoogleTest print a case by its name instead of its bytes.
void PrintTo(const FreeCase& param, std::ostream* os) { *os << param.name; }

class KiteEventLoopFree : public ::testing::TestWithParam<FreeCase> {};

TEST_P(KiteEventLoopFree, ReportsFlagsNobodyProcessed) {
    const FreeCase& param = GetParam();
    run([&param] {
        // The report of unprocessed flags is logged at Debug level, so it would not appear at a
        // lower setting and the cases that expect it would fail.
        kite_log_set_level(KiteLogLevelDebug);
        size_t heap_before = memmgr_get_free_heap();
        KiteEventLoop* loop = kite_event_loop_alloc();
        param.before_free(loop);
        kite_event_loop_free(loop);
        // Holds for the deferred callback that was never run as well, so freeing the loop must
        // release the entries still in its queue.
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    });
    if(param.line != nullptr) {
        EXPECT_TRUE(kite_test::log_contains("[KiteEventLoop]")) << kite_test::log();
        EXPECT_TRUE(kite_test::log_contains(param.line)) << kite_test::log();
    } else {
        // Looks for the fixed start of the report, so a report with any flag value fails the case.
        EXPECT_FALSE(kite_test::log_contains("Some events were not processed")) << kite_test::log();
    }
}

// The stop is raised before the run, so run() returns at its first wait and uses up the Stop flag.
// This gives a loop that has run once without dispatching for any length of time.
void stop_and_run(KiteEventLoop* loop) {
    kite_event_loop_stop(loop);
    kite_event_loop_run(loop);
}

// The expected number is the set of loop flags still raised: 0x10 is Custom, 0x2 is Stop, and 0x18
// is Pending (8) plus Custom (16). It is not the custom bits, which are 3 and 1 in these cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, KiteEventLoopFree,
    ::testing::Values(FreeCase{"CustomBitsNeverDelivered",
                               [](KiteEventLoop* loop) { kite_event_loop_set_custom_event(loop, 3); },
                               "Some events were not processed: 0x10"},
                      FreeCase{"StopNeverSeen", [](KiteEventLoop* loop) { kite_event_loop_stop(loop); },
                               "Some events were not processed: 0x2"},
                      FreeCase{"DeferredAndCustomNeverRun",
                               [](KiteEventLoop* loop) {
                                   kite_event_loop_pend_callback(
                                       loop, [](void*) {}, nullptr);
                                   kite_event_loop_set_custom_event(loop, 1);
                               },
                               "Some events were not processed: 0x18"},
                      FreeCase{"CleanRun", stop_and_run, nullptr},
                      FreeCase{"TimerFreedAfterRun",
                               [](KiteEventLoop* loop) {
                                   KiteEventLoopTimer* timer = kite_event_loop_timer_alloc(
                                       loop, [](void*) {}, KiteEventLoopTimerTypePeriodic, nullptr);
                                   kite_event_loop_timer_start(timer, 10);
                                   stop_and_run(loop);
                                   // These requests are queued after the run, so no iteration will
                                   // apply them. kite_event_loop_free() does so itself, and the
                                   // timer request flag must then not be reported as unprocessed
                                   // work.
                                   kite_event_loop_timer_stop(timer);
                                   kite_event_loop_timer_free(timer);
                               },
                               nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

/* ---- Misuse ---- */

struct MisuseCase {
    const char* name;
    // It must reach the wrong call in a valid state, so that the expected stop comes from the rule
    // under test and not from the setup.
    void (*body)(); /**< calls misuse() right before the wrong call */
    const char* message;
};
void PrintTo(const MisuseCase& param, std::ostream* os) { *os << param.name; }

// Stateless fixture that binds the cases to the one test below.
class KiteEventLoopMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(KiteEventLoopMisuse, StopsTheSystem) { expect_crash(GetParam().body, GetParam().message); }

using kite_event_loop_test::misuse;
// Callbacks that do nothing, for cases that need a valid function pointer so that a null callback
// is not what stops the system.
void ignore_event(KiteEventLoopObject*, void*) {}
void ignore_timer(void*) {}
// The two texts tell which kind of check stopped the system, so a case fails if the stop comes
// from the other kind.
constexpr const char* kCheck = "kite_check failed";
constexpr const char* kAssert = "kite_assert failed";

// The misuse bodies do not free what they allocate, since the system stops before they could.
KiteMessageQueue* new_queue() { return kite_message_queue_alloc(1, 4); }

// Calls misuse() itself, because the wrong call happens on this thread and not in the body of the
// case.
int32_t subscribe_to_g_loop(void* queue) {
    misuse();
    kite_event_loop_subscribe_message_queue(g_loop, static_cast<KiteMessageQueue*>(queue), In, ignore_event, nullptr);
    return 0;
}

void subscribe(KiteEventLoop* loop, KiteMessageQueue* queue, KiteEventLoopEvent event) {
    kite_event_loop_subscribe_message_queue(loop, queue, event, ignore_event, nullptr);
}

KiteEventLoopTimer* new_timer(KiteEventLoop* loop, KiteEventLoopTimerType type) {
    return kite_event_loop_timer_alloc(loop, ignore_timer, type, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KiteEventLoopMisuse,
    ::testing::Values(MisuseCase{"SubscribeFromOtherThread",
                                 [] {
                                     g_loop = kite_event_loop_alloc();
                                     KiteThread* other =
                                         kite_thread_alloc_ex("Other", 2048, subscribe_to_g_loop, new_queue());
                                     kite_thread_start(other);
                                     // Gives the other thread time to run and make its wrong call
                                     // before the body ends.
                                     kite_delay_tick(10);
                                 },
                                 kCheck},
                      MisuseCase{"SubscribeTwiceToOneLoop",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     KiteMessageQueue* queue = new_queue();
                                     subscribe(loop, queue, In);
                                     misuse();
                                     // Asks for Out where the first subscription has In, so the
                                     // two directions do not collide. What is left to break is the
                                     // rule that an object may be subscribed to a loop once.
                                     subscribe(loop, queue, Out);
                                 },
                                 kCheck},
                      MisuseCase{"SecondInSubscriberInAnotherLoop",
                                 [] {
                                     KiteMessageQueue* queue = new_queue();
                                     subscribe(kite_event_loop_alloc(), queue, In);
                                     KiteEventLoop* other = kite_event_loop_alloc();
                                     misuse();
                                     // The reverse of the case above: the loops differ, so the one
                                     // thing taken twice is the queue's In subscriber. Both loops
                                     // belong to this thread, so ownership is not at fault.
                                     subscribe(other, queue, In);
                                 },
                                 kCheck},
                      MisuseCase{"EventNeitherInNorOut",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     KiteMessageQueue* queue = new_queue();
                                     misuse();
                                     // Edge modifies a direction and is not one itself, so on its
                                     // own it does not say what to watch.
                                     subscribe(loop, queue, KiteEventLoopEventFlagEdge);
                                 },
                                 kCheck},
                      MisuseCase{"EventBothInAndOut",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     KiteMessageQueue* queue = new_queue();
                                     misuse();
                                     subscribe(loop, queue, KiteEventLoopEventMask);
                                 },
                                 kCheck},
                      MisuseCase{"NullEventCallback",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     KiteMessageQueue* queue = new_queue();
                                     misuse();
                                     // Calls the function directly, as the subscribe() helper
                                     // passes a valid callback.
                                     kite_event_loop_subscribe_message_queue(loop, queue, In, nullptr, nullptr);
                                 },
                                 kCheck},
                      MisuseCase{"UnsubscribeUnknownObject",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     KiteMessageQueue* queue = new_queue();
                                     misuse();
                                     kite_event_loop_unsubscribe(loop, queue);
                                 },
                                 kCheck},
                      MisuseCase{"NotifyWithUnknownEvent",
                                 [] {
                                     // An empty link has no subscribers, so the event argument is
                                     // the one thing wrong with the call.
                                     KiteEventLoopLink link = {};
                                     misuse();
                                     kite_event_loop_link_notify(&link, KiteEventLoopEventFlagEdge);
                                 },
                                 kCheck},
                      MisuseCase{"NullCustomCallback",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     misuse();
                                     kite_event_loop_set_custom_event_callback(loop, nullptr, nullptr);
                                 },
                                 kCheck},
                      MisuseCase{"TickWithZeroInterval",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     misuse();
                                     // The callback must not be null here: a null callback means
                                     // turning the tick off, which is a valid request.
                                     kite_event_loop_tick_set(loop, 0, ignore_timer, nullptr);
                                 },
                                 kCheck},
                      MisuseCase{"TimerOfUnknownType",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     misuse();
                                     // 2 is the first value after Periodic (1).
                                     new_timer(loop, static_cast<KiteEventLoopTimerType>(2));
                                 },
                                 kCheck},
                      MisuseCase{"PeriodicTimerWithZeroInterval",
                                 [] {
                                     KiteEventLoopTimer* timer =
                                         new_timer(kite_event_loop_alloc(), KiteEventLoopTimerTypePeriodic);
                                     misuse();
                                     // A periodic timer with interval 0 would be due again at
                                     // once, without end. For a one-shot timer the same interval
                                     // is valid.
                                     kite_event_loop_timer_start(timer, 0);
                                 },
                                 kCheck},
                      MisuseCase{"TimerRequestAfterFree",
                                 [] {
                                     KiteEventLoopTimer* timer =
                                         new_timer(kite_event_loop_alloc(), KiteEventLoopTimerTypeOnce);
                                     kite_event_loop_timer_free(timer);
                                     misuse();
                                     // The free above is a request that no iteration has applied
                                     // yet, so the timer's memory still exists and the call can
                                     // detect the pending free.
                                     kite_event_loop_timer_start(timer, 1);
                                 },
                                 kCheck},
                      MisuseCase{"FreeWithActiveTimer",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     // The start is still a queued request when the loop is freed.
                                     // kite_event_loop_free() applies it first and then finds the
                                     // timer active, so a timer that has not begun to count is
                                     // caught too.
                                     kite_event_loop_timer_start(new_timer(loop, KiteEventLoopTimerTypeOnce), 10);
                                     misuse();
                                     kite_event_loop_free(loop);
                                 },
                                 kCheck},
                      MisuseCase{"FreeWithSubscriptionLeft",
                                 [] {
                                     KiteEventLoop* loop = kite_event_loop_alloc();
                                     subscribe(loop, new_queue(), Out);
                                     misuse();
                                     kite_event_loop_free(loop);
                                 },
                                 kCheck},
                      MisuseCase{"FreeWhileRunning",
                                 [] {
                                     g_loop = kite_event_loop_alloc();
                                     // A deferred callback brings the call onto the owning thread
                                     // while the loop runs. With no timer and no subscription
                                     // left, the running state is the one rule broken.
                                     kite_event_loop_pend_callback(
                                         g_loop,
                                         [](void*) {
                                             misuse();
                                             kite_event_loop_free(g_loop);
                                         },
                                         nullptr);
                                     kite_event_loop_run(g_loop);
                                 },
                                 kCheck},
                      MisuseCase{"NullLoop",
                                 [] {
                                     misuse();
                                     // Setting a custom event is allowed from any thread, so the
                                     // null loop itself has to be caught, not a wrong caller.
                                     kite_event_loop_set_custom_event(nullptr, 1);
                                 },
                                 kCheck},
                      MisuseCase{"NullLink",
                                 [] {
                                     misuse();
                                     // The one case here that expects the assert text instead of
                                     // the check text.
                                     kite_event_loop_link_notify(nullptr, In);
                                 },
                                 kAssert}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
