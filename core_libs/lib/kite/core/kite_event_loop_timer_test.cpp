/* Timers and the tick of the event loop, in virtual time: callbacks record the tick (relative to the
 * loop's start) at which they ran. */
#include <gtest/gtest.h>

#include "kite_event_loop.h"
#include "kite_event_loop_test_support.h"
#include "kite_memmgr.h"

namespace {

using kite_event_loop_test::record;
using kite_event_loop_test::run;
using kite_event_loop_test::trace;
using Lines = std::vector<std::string>;

KiteEventLoop* g_loop;
uint32_t g_start;

unsigned since_start() { return static_cast<unsigned>(kite_get_tick() - g_start); }

KiteEventLoopTimer* timer_alloc(KiteEventLoopTimerCallback callback, KiteEventLoopTimerType type,
                                void* context = nullptr) {
    return kite_event_loop_timer_alloc(g_loop, callback, type, context);
}

void stop_loop(void*) { kite_event_loop_stop(g_loop); }

/** Allocates the loop and notes the start tick; the loop applies requests made now at this tick. */
void loop_begin() {
    g_loop = kite_event_loop_alloc();
    g_start = kite_get_tick();
}

/** Frees the given timers and the loop; afterwards the heap must be as before the loop. */
void loop_end(std::initializer_list<KiteEventLoopTimer*> timers) {
    for(KiteEventLoopTimer* timer : timers) {
        if(kite_event_loop_timer_is_running(timer)) kite_event_loop_timer_stop(timer);
        kite_event_loop_timer_free(timer);
    }
    kite_event_loop_free(g_loop);
}

/* A request takes effect at the next iteration; a one-shot timer is inactive in its own callback and
 * may start itself again from there. */
TEST(KiteEventLoopTimer, RunningStateFollowsAppliedRequests) {
    run([] {
        static KiteEventLoopTimer* timer;
        size_t heap_before = memmgr_get_free_heap();
        loop_begin();
        timer = timer_alloc(
            [](void*) {
                record("fired at %u running %d", since_start(), kite_event_loop_timer_is_running(timer));
                if(since_start() < 20) {
                    kite_event_loop_timer_start(timer, 10);
                } else {
                    kite_event_loop_stop(g_loop);
                }
            },
            KiteEventLoopTimerTypeOnce);
        kite_event_loop_set_custom_event_callback(
            g_loop,
            [](uint32_t, void*) { record("next iteration running %d", kite_event_loop_timer_is_running(timer)); },
            nullptr);
        kite_event_loop_pend_callback(
            g_loop,
            [](void*) {
                kite_event_loop_timer_start(timer, 10);
                record("started running %d", kite_event_loop_timer_is_running(timer));
                kite_event_loop_set_custom_event(g_loop, 1);
            },
            nullptr);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Lines{"started running 0", "next iteration running 1", "fired at 10 running 0",
                                  "fired at 20 running 0"}));
        loop_end({timer});
        EXPECT_EQ(memmgr_get_free_heap(), heap_before);
    });
}

/* The loop is blocked for 350 ticks right after a 100-tick periodic timer started: it fires once late,
 * then keeps the phase of its start. */
TEST(KiteEventLoopTimer, PeriodicTimerSkipsMissedPeriodsWithoutDrift) {
    run([] {
        loop_begin();
        static int fired;
        fired = 0;
        KiteEventLoopTimer* periodic = timer_alloc(
            [](void*) {
                record("fired at %u", since_start());
                if(++fired == 3) kite_event_loop_stop(g_loop);
            },
            KiteEventLoopTimerTypePeriodic);
        kite_event_loop_timer_start(periodic, 100);
        kite_event_loop_set_custom_event_callback(
            g_loop, [](uint32_t, void*) { kite_delay_tick(350); }, nullptr);
        kite_event_loop_set_custom_event(g_loop, 1);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Lines{"fired at 350", "fired at 400", "fired at 500"}));
        loop_end({periodic});
    });
}

void record_name(void* context) {
    record("%s at %u", static_cast<const char*>(context), since_start());
    if(static_cast<const char*>(context)[0] == 'D') kite_event_loop_stop(g_loop);
}

/* Sorted by remaining time; equal ones in start order, one per iteration (the custom event raised by the
 * first of them is handled before the second fires). */
TEST(KiteEventLoopTimer, EqualTimersFireInStartOrder) {
    run([] {
        loop_begin();
        KiteEventLoopTimer* d = timer_alloc(record_name, KiteEventLoopTimerTypeOnce, const_cast<char*>("D"));
        KiteEventLoopTimer* a = timer_alloc(
            [](void* context) {
                record_name(context);
                kite_event_loop_set_custom_event(g_loop, 1);
            },
            KiteEventLoopTimerTypeOnce, const_cast<char*>("A"));
        KiteEventLoopTimer* b = timer_alloc(record_name, KiteEventLoopTimerTypeOnce, const_cast<char*>("B"));
        KiteEventLoopTimer* c = timer_alloc(record_name, KiteEventLoopTimerTypeOnce, const_cast<char*>("C"));
        kite_event_loop_set_custom_event_callback(
            g_loop, [](uint32_t, void*) { record("custom"); }, nullptr);
        kite_event_loop_timer_start(d, 20);
        kite_event_loop_timer_start(a, 10);
        kite_event_loop_timer_start(b, 10);
        kite_event_loop_timer_start(c, 10);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Lines{"A at 10", "custom", "B at 10", "C at 10", "D at 20"}));
        loop_end({a, b, c, d});
    });
}

struct ExpiredCase {
    const char* name;
    void (*request)(KiteEventLoopTimer* timer);
    Lines expected;
};
void PrintTo(const ExpiredCase& param, std::ostream* os) { *os << param.name; }

class KiteEventLoopExpiredTimer : public ::testing::TestWithParam<ExpiredCase> {};

struct Expired {
    KiteEventLoopTimer* target;
    KiteEventLoopTimer* trigger;
    void (*request)(KiteEventLoopTimer* timer);
};
Expired g_expired;

/* Two timers expire at tick 5; the first one's callback wakes a pending callback that, in the next
 * iteration, stops or frees the second one before it fired. Only a queued free keeps it from firing. */
TEST_P(KiteEventLoopExpiredTimer, QueuedStopStillFiresQueuedFreeDoesNot) {
    const ExpiredCase& param = GetParam();
    run([&param] {
        loop_begin();
        g_expired.request = param.request;
        g_expired.trigger = timer_alloc(
            [](void*) {
                record("trigger");
                kite_event_loop_pend_callback(
                    g_loop,
                    [](void*) {
                        g_expired.request(g_expired.target);
                        record("requested");
                    },
                    nullptr);
            },
            KiteEventLoopTimerTypeOnce);
        g_expired.target = timer_alloc([](void*) { record("target"); }, KiteEventLoopTimerTypeOnce);
        kite_event_loop_timer_start(g_expired.trigger, 5);
        kite_event_loop_timer_start(g_expired.target, 5);
        KiteEventLoopTimer* stop = timer_alloc(stop_loop, KiteEventLoopTimerTypeOnce);
        kite_event_loop_timer_start(stop, 10);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), param.expected);
        if(param.request == kite_event_loop_timer_stop) {
            EXPECT_FALSE(kite_event_loop_timer_is_running(g_expired.target));
            kite_event_loop_timer_free(g_expired.target);
        }
        loop_end({g_expired.trigger, stop});
    });
}

INSTANTIATE_TEST_SUITE_P(
    Requests, KiteEventLoopExpiredTimer,
    ::testing::Values(ExpiredCase{"Stop", kite_event_loop_timer_stop, {"trigger", "requested", "target"}},
                      ExpiredCase{"Free", kite_event_loop_timer_free, {"trigger", "requested"}}),
    [](const auto& info) { return std::string(info.param.name); });

/* Restarting counts the interval again from the iteration that applies it; a start replaces a stop
 * queued before it. */
TEST(KiteEventLoopTimer, StartingARunningTimerRestartsIt) {
    run([] {
        static KiteEventLoopTimer* target;
        loop_begin();
        target = timer_alloc(
            [](void*) {
                record("target at %u", since_start());
                kite_event_loop_stop(g_loop);
            },
            KiteEventLoopTimerTypeOnce);
        KiteEventLoopTimer* restarter = timer_alloc(
            [](void*) {
                kite_event_loop_timer_stop(target);
                kite_event_loop_timer_start(target, 10);
            },
            KiteEventLoopTimerTypeOnce);
        kite_event_loop_timer_start(target, 10);
        kite_event_loop_timer_start(restarter, 5);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), Lines{"target at 15"});
        loop_end({target, restarter});
    });
}

/* The tick keeps its phase from the start of the run; after a 35-tick stall it catches up one interval
 * per iteration. Turning it off stops it. */
TEST(KiteEventLoopTimer, TickKeepsItsPhaseAndCatchesUp) {
    run([] {
        static int ticks;
        ticks = 0;
        loop_begin();
        kite_event_loop_tick_set(
            g_loop, 10,
            [](void*) {
                record("tick at %u", since_start());
                if(++ticks == 1) kite_delay_tick(35);
                if(ticks == 5) kite_event_loop_tick_set(g_loop, 0, nullptr, nullptr);
            },
            nullptr);
        KiteEventLoopTimer* stop = timer_alloc(stop_loop, KiteEventLoopTimerTypeOnce);
        kite_event_loop_timer_start(stop, 100);
        kite_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Lines{"tick at 10", "tick at 45", "tick at 45", "tick at 45", "tick at 50"}));
        EXPECT_EQ(since_start(), 100u);
        loop_end({stop});
    });
}

}  // namespace
