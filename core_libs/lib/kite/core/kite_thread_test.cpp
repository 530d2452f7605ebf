/*
 * Runs kite threads in a simulated kernel and checks their life cycle, redirected input and
 * output, flags, delays, application ids, the thread list and the checks that halt the system.
 * Typically a test passes its body to kite_test::boot_thread, and run_until advances the
 * simulation until a flag set by the body becomes true. The body stores its results in captured
 * variables, which are compared after the simulation has stopped. Callbacks and nested thread
 * bodies are plain function pointers that cannot capture, so they report through globals or static
 * variables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kite_kernel.h"
#include "kite_memmgr.h"
#include "kite_semaphore.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "rtos/rtos.h"

namespace {

using kite_test::kMs;

// Hands the context back as the return code, so a context of 7 must come out as 7 and nullptr as
// 0.
int32_t return_at_once(void* context) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(context)); }

// Filled in the order of the callbacks, so the test can compare the whole sequence and not just
// the last state.
std::vector<KiteThreadState> g_states;
void record_state(KiteThread*, KiteThreadState state, void*) { g_states.push_back(state); }

// Covers the shortest life a thread can have, and also the join of a thread that was never
// started, which must return true at once instead of waiting for an end that will not come.
TEST(KiteThread, BodyThatReturnsAtOncePassesThroughEveryState) {
    bool joined = false, never_started_joined = false;
    int32_t ret = 0;
    kite_test::boot_thread([&] {
        KiteThread* idle = kite_thread_alloc_ex("Never", 1024, return_at_once, nullptr);
        never_started_joined = kite_thread_join(idle);
        kite_thread_free(idle);

        KiteThread* t = kite_thread_alloc_ex("Quick", 1024, return_at_once, reinterpret_cast<void*>(7));
        // Has to come before the start, because the setters require a Stopped thread; this way the
        // Starting state is recorded too.
        kite_thread_set_state_callback(t, record_state);
        kite_thread_start(t);
        joined = kite_thread_join(t);
        // The return code lives in the thread object, so it is read before the free.
        ret = kite_thread_get_return_code(t);
        kite_thread_free(t);
    });
    ASSERT_EQ(kite_test::run_until([&] { return joined; }), sim::RunResult::Done);
    EXPECT_TRUE(never_started_joined);
    EXPECT_EQ(ret, 7);
    // Stopped must already be in the list when join has returned, and no state may be repeated or
    // skipped.
    EXPECT_EQ(g_states, (std::vector<KiteThreadState>{KiteThreadStateStarting, KiteThreadStateRunning,
                                                      KiteThreadStateStopping, KiteThreadStateStopped}));
}

TEST(KiteThread, JoinReturnsInTheTickTheThreadIsReclaimed) {
    // The reclaimer wakes the joiner; it does not find out by polling later.
    static uint32_t started = 0, joined_at = 0;
    // The body captures nothing, which is why both tick values are static.
    kite_test::run_thread([] {
        KiteThread* t = kite_thread_alloc_ex(
            "Sleeper", 1024,
            [](void*) -> int32_t {
                kite_delay_tick(5);
                return 0;
            },
            nullptr);
        kite_thread_set_priority(t, KiteThreadPriorityHigh);
        // Taken before the start, so the measured span covers the whole sleep of the thread plus
        // whatever join adds.
        started = kite_get_tick();
        kite_thread_start(t);
        kite_thread_join(t);
        joined_at = kite_get_tick();
        kite_thread_free(t);
    });
    // The thread sleeps for 5 ticks, and join may add none. A joiner that polled would notice the
    // end in a later tick and give a larger difference.
    EXPECT_EQ(joined_at - started, 5u);
}

KiteSemaphore* g_freed;

// The earlier states are ignored, since a thread may be freed only once it is Stopped. The
// semaphore is released after the free, so whoever it wakes measures the heap with the memory
// already returned.
void free_on_stopped(KiteThread* thread, KiteThreadState state, void*) {
    if(state != KiteThreadStateStopped) return;
    kite_thread_free(thread);
    kite_semaphore_release(g_freed);
}

// Nobody joins here: the state callback owns the thread and frees it, and the semaphore takes the
// place of join.
TEST(KiteThread, ThreadFreedByItsStateCallbackLeavesNothingBehind) {
    size_t before = 0, after = 0;
    bool done = false;
    kite_test::boot_thread([&] {
        // Allocated ahead of the first measurement and kept, so it does not affect the comparison.
        g_freed = kite_semaphore_alloc(1, 0);
        for(int round = 0; round < 3; round++) {
            // Round 0 is a warm-up that absorbs allocations made only once. The heap is measured
            // before round 1 and again after round 2, so two full rounds must leave the free size
            // unchanged.
            if(round == 1) before = memmgr_get_free_heap();
            KiteThread* t = kite_thread_alloc_ex("SelfFree", 1024, return_at_once, nullptr);
            kite_thread_set_state_callback(t, free_on_stopped);
            kite_thread_start(t);
            // The reclaimer runs it to Stopped, where its callback frees it.
            ASSERT_EQ(kite_semaphore_acquire(g_freed, KiteWaitForever), KiteStatusOk);
        }
        after = memmgr_get_free_heap();
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(before, after);
}

/* ---- Standard output buffering ---- */

std::vector<std::string> g_writes;
// Stores each callback call as its own string, so the tests see where the output was split and not
// only the joined text.
void collect(const char* data, size_t size, void*) { g_writes.emplace_back(data, size); }

// One scenario: the writes made in order, whether a flush follows them, and the exact pieces the
// callback must have received by then.
struct StdoutCase {
    const char* name;
    std::vector<std::string> writes;
    bool flush_at_end;
    std::vector<std::string> expected;
};

class KiteThreadStdout : public ::testing::TestWithParam<StdoutCase> {};

// Writes every piece through the calling thread's own standard output and compares what was
// delivered while that thread is still alive.
TEST_P(KiteThreadStdout, DeliversWholeLines) {
    const StdoutCase& c = GetParam();
    bool done = false;
    std::vector<std::string> delivered;
    kite_test::boot_thread([&] {
        // Applies to the calling thread, so it is set inside the body and not by the test
        // function.
        kite_thread_set_stdout_callback(collect, nullptr);
        for(const auto& w : c.writes) kite_thread_stdout_write(w.data(), w.size());
        if(c.flush_at_end) kite_thread_stdout_flush();
        delivered = g_writes;  // before the thread's end flushes the rest
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(delivered, c.expected);
}

// A newline releases what is pending: "abc" goes out as its own piece, followed by "defg\n",
// without being merged. In "x\ny" only "x\n" is sent and "y" waits until a flush. A write of
// length zero acts as a flush, so "ab" appears without a newline.
INSTANTIATE_TEST_SUITE_P(Cases, KiteThreadStdout,
                         ::testing::Values(StdoutCase{"PartialThenLine", {"abc", "defg\n"}, false, {"abc", "defg\n"}},
                                           StdoutCase{"LineThenByteKeepsByte", {"x\ny"}, false, {"x\n"}},
                                           StdoutCase{"FlushSendsRest", {"x\ny"}, true, {"x\n", "y"}},
                                           StdoutCase{"EmptyWriteFlushes", {"ab", ""}, false, {"ab"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The text has no newline and nobody flushes it, so only the end of the thread can deliver it, and
// it must have done so by the time join returns.
TEST(KiteThread, PendingOutputIsFlushedWhenTheThreadEnds) {
    bool done = false;
    kite_test::boot_thread([&] {
        KiteThread* t = kite_thread_alloc_ex(
            "Writer", 1024,
            [](void*) -> int32_t {
                kite_thread_set_stdout_callback(collect, nullptr);
                kite_thread_stdout_write("tail", 4);
                return 0;
            },
            nullptr);
        kite_thread_start(t);
        kite_thread_join(t);
        kite_thread_free(t);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(g_writes, std::vector<std::string>{"tail"});
}

/* ---- Standard input ---- */

size_t feed_two(char* buffer, size_t size, KiteWait, void*) {
    // Gives at most two bytes however large the buffer is, and fewer when the buffer is smaller.
    size_t n = size < 2 ? size : 2;
    for(size_t i = 0; i < n; i++) buffer[i] = 'A' + static_cast<char>(i);
    return n;
}

// The reader asks for 8 bytes and the callback supplies 2. The read must return that short count
// and not wait for a full buffer, even with an endless timeout.
TEST(KiteThread, StdinReadTakesFromTheCallback) {
    std::string got;
    bool done = false;
    kite_test::boot_thread([&] {
        char buffer[8] = {};
        EXPECT_EQ(kite_thread_stdin_read(buffer, sizeof(buffer), 0), 0u);  // no callback
        kite_thread_set_stdin_callback(feed_two, nullptr);
        size_t n = kite_thread_stdin_read(buffer, sizeof(buffer), KiteWaitForever);
        got.assign(buffer, n);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(got, "AB");
}

/* ---- Thread flags ---- */

TEST(KiteThreadFlags, WaitResults) {
    uint32_t all = 0, after = 0, none = 0, bad = 0, bad_wait = 0, timeout = 0, set_result = 0;
    uint32_t waited_ticks = 0;
    bool done = false;
    kite_test::boot_thread([&] {
        // The thread sets flags on itself, so the waits with timeout 0 find their answer without a
        // second thread.
        KiteThreadId self = kite_thread_get_current_id();
        // The result of the set is the flag word after the change, here 0x3.
        set_result = kite_thread_flags_set(self, 0x3);
        all = kite_thread_flags_wait(0x3, KiteFlagWaitAll, 0);
        after = kite_thread_flags_wait(0x3, KiteFlagWaitAny, 0);
        // A timeout of 0 reports missing flags as a resource error; the timeout error is kept for
        // waits that really waited, as the 25-tick one below.
        none = kite_thread_flags_wait(0x1, KiteFlagWaitAny, 0);
        // Bit 31 is outside the 31 usable flags. Bit 0 alone would be valid, but one bad bit
        // rejects the whole call.
        bad = kite_thread_flags_set(self, 0x80000001u);
        bad_wait = kite_thread_flags_wait(0x80000000u, KiteFlagWaitAny, 0);
        uint32_t start = kite_get_tick();
        // Nobody sets 0x4, so this wait has to run its full length.
        timeout = kite_thread_flags_wait(0x4, KiteFlagWaitAny, 25);
        waited_ticks = kite_get_tick() - start;
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(set_result, 0x3u);
    // Masked so that only the two awaited bits decide.
    EXPECT_EQ(all & 0x3u, 0x3u);
    EXPECT_EQ(after, KiteFlagErrorResource);  // both bits were cleared by the first wait
    EXPECT_EQ(none, KiteFlagErrorResource);
    EXPECT_EQ(bad, KiteFlagErrorParameter);
    EXPECT_EQ(bad_wait, KiteFlagErrorParameter);
    EXPECT_EQ(timeout, KiteFlagErrorTimeout);
    EXPECT_EQ(waited_ticks, 25u);
}

// The first bit wakes the waiter too early, so the wait must remember it and go on until the
// second one arrives.
TEST(KiteThreadFlags, WaitAllCollectsBitsSetAtDifferentTimes) {
    uint32_t result = 0;
    uint32_t woke_at = 0;
    bool done = false;
    // Static because the setter's body cannot capture; it is assigned before the setter starts.
    static KiteThreadId waiter;
    kite_test::boot_thread([&] {
        waiter = kite_thread_get_current_id();
        KiteThread* setter = kite_thread_alloc_ex(
            "Setter", 1024,
            [](void*) -> int32_t {
                kite_delay_tick(10);
                kite_thread_flags_set(waiter, 0x1);
                kite_delay_tick(10);
                kite_thread_flags_set(waiter, 0x2);
                return 0;
            },
            nullptr);
        kite_thread_start(setter);
        result = kite_thread_flags_wait(0x3, KiteFlagWaitAll, KiteWaitForever);
        woke_at = kite_get_tick();
        kite_thread_join(setter);
        kite_thread_free(setter);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(result & 0x3u, 0x3u);
    // Bit 0 arrives at tick 10 and bit 1 at tick 20. Waking at 10 would mean that one bit was
    // enough. The value is an absolute tick, so it also relies on the body starting at tick 0.
    EXPECT_EQ(woke_at, 20u);
}

/* ---- Delays ---- */

TEST(KiteDelay, MillisecondsRoundUpToWholeTicks) {
    uint32_t zero = 99, ten = 0;
    bool done = false;
    kite_test::boot_thread([&] {
        uint32_t t0 = kite_get_tick();
        kite_delay_ms(0);
        zero = kite_get_tick() - t0;
        t0 = kite_get_tick();
        kite_delay_ms(10);
        ten = kite_get_tick() - t0;
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(zero, 0u);
    // A delay of 10 ms spans 11 ticks while 0 ms spans none, so the extra tick is added only to a
    // delay that is not zero.
    EXPECT_EQ(ten, 11u);
}

/* ---- Application ids ---- */

std::string g_early_appid, g_child_appid;

// Copies the text into a std::string, so the result does not depend on the thread that owned it.
int32_t record_own_appid(void* out) {
    *static_cast<std::string*>(out) = kite_thread_get_appid(kite_thread_get_current_id());
    return 0;
}

// Checks where an application id comes from: the default before the scheduler runs, inheritance
// from the allocating thread, and the fallback for anything that is not a kite thread.
TEST(KiteThread, ApplicationIds) {
    static KiteThread* early;
    static KiteThread* parent;
    kite_test::boot([&] {
        // Allocated in the boot function, where there is no current kite thread to inherit from.
        early = kite_thread_alloc_ex("Early", 1024, record_own_appid, &g_early_appid);
        kite_thread_start(early);
        parent = kite_thread_alloc_ex(
            "Parent", 1024,
            [](void*) -> int32_t {
                KiteThread* child = kite_thread_alloc_ex("Child", 1024, record_own_appid, &g_child_appid);
                kite_thread_start(child);
                kite_thread_join(child);
                kite_thread_free(child);
                return 0;
            },
            nullptr);
        // Set before the start, so it is in place when the parent's body allocates the child that
        // inherits it.
        kite_thread_set_appid(parent, "myapp");
        kite_thread_start(parent);
    });
    // The null test keeps the predicate from asking for a state before the boot function has
    // allocated the parent.
    ASSERT_EQ(kite_test::run_until(
                  [&] { return parent != nullptr && kite_thread_get_state(parent) == KiteThreadStateStopped; }),
              sim::RunResult::Done);
    EXPECT_EQ(g_early_appid, "driver");  // allocated before the scheduler ran
    EXPECT_EQ(g_child_appid, "myapp");   // inherited from the allocating thread
    EXPECT_STREQ(kite_thread_get_appid(nullptr), "system");
    // The idle task belongs to the kernel and has no KiteThread around it, so its handle must not
    // be read as one.
    EXPECT_STREQ(kite_thread_get_appid(xTaskGetIdleTaskHandle()), "system");
}

/* ---- Thread list ---- */

TEST(KiteThreadList, SnapshotsFollowTasksComingAndGoing) {
    bool done = false;
    float first_cpu = -1;
    bool seen_in_first = false, gone_in_second = false;
    size_t kernel_tasks = 0;
    kite_test::boot_thread([&] {
        KiteThreadList* list = kite_thread_list_alloc();
        KiteThread* t = kite_thread_alloc_ex(
            "Sleeper", 1024,
            [](void*) -> int32_t {
                kite_delay_ms(50);
                return 0;
            },
            nullptr);
        // The thread sleeps for 50 ms, so it still exists when the first snapshot is taken right
        // after the start.
        kite_thread_start(t);
        kite_thread_enumerate(list);
        for(size_t i = 0; i < kite_thread_list_size(list); i++) {
            KiteThreadListItem* item = kite_thread_list_get_at(list, i);
            if(std::string(item->name) == "Sleeper") {
                seen_in_first = true;
                first_cpu = item->cpu;
            }
            // Both names must turn up exactly once in the first snapshot, which shows that tasks
            // not created by the test are listed too.
            if(std::string(item->name) == "(-_-)" || std::string(item->name) == "TimersSrv") kernel_tasks++;
        }
        // Join and free come before the second snapshot, so the kernel no longer reports the task
        // and its item must be dropped.
        kite_thread_join(t);
        kite_thread_free(t);
        kite_thread_enumerate(list);
        // Assumed gone until the loop finds the name.
        gone_in_second = true;
        for(size_t i = 0; i < kite_thread_list_size(list); i++) {
            if(std::string(kite_thread_list_get_at(list, i)->name) == "Sleeper") gone_in_second = false;
        }
        kite_thread_list_free(list);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_TRUE(seen_in_first);
    // One reading gives no period to compare with, so the share is 0 and not the run time since
    // the task began.
    EXPECT_EQ(first_cpu, 0.0f);
    EXPECT_TRUE(gone_in_second);
    EXPECT_EQ(kernel_tasks, 2u);
}

// Three snapshots are needed: Busy does not exist at the first, gets its first counter at the
// second, and has two readings to compare at the third.
TEST(KiteThreadList, CpuPercentagesComeFromMeasuredRunTime) {
    bool done = false;
    float busy_cpu = -1, sleeper_cpu = -1;  // -1: not in the list
    kite_test::boot_thread([&] {
        KiteThreadList* list = kite_thread_list_alloc();
        KiteThread* busy = kite_thread_alloc_ex(
            "Busy", 1024,
            [](void*) -> int32_t {
                // 200 ms of spinning: still busy at the last snapshot
                for(int i = 0; i < 400; i++) kite_delay_us(500);
                return 0;
            },
            nullptr);
        // Below the priority of a normal thread, so the spinner does not keep the test thread from
        // waking for its snapshots.
        kite_thread_set_priority(busy, KiteThreadPriorityLow);
        kite_thread_enumerate(list);
        kite_thread_start(busy);
        kite_delay_ms(50);
        kite_thread_enumerate(list);
        kite_delay_ms(50);
        // Taken about 100 ms after the start, halfway through the 200 ms of spinning (400 times
        // 500 us).
        kite_thread_enumerate(list);
        for(size_t i = 0; i < kite_thread_list_size(list); i++) {
            KiteThreadListItem* item = kite_thread_list_get_at(list, i);
            if(std::string(item->name) == "Busy") busy_cpu = item->cpu;
            if(std::string(item->name) == "Test") sleeper_cpu = item->cpu;
        }
        kite_thread_join(busy);
        kite_thread_free(busy);
        kite_thread_list_free(list);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_GT(busy_cpu, 0.0f);
    // 200 is the largest share the list reports; anything above it becomes 0, which the check
    // before this one would catch.
    EXPECT_LE(busy_cpu, 200.0f);
    // The test thread slept through both periods: listed, and far below the spinner.
    EXPECT_GE(sleeper_cpu, 0.0f);
    EXPECT_LT(sleeper_cpu, busy_cpu);
}

/* ---- Fatal misuse ---- */

struct FatalCase {
    const char* name;
    // A plain function pointer, so the bodies below are lambdas without captures.
    void (*body)();
    const char* message;
    const char* condition;  // of the check in kite_thread.cpp that fires ("" for a crash with a message)
};

class KiteThreadFatal : public ::testing::TestWithParam<FatalCase> {};

// Each body breaks one rule of the thread interface. The test passes only if the system halts,
// logs a crash with the expected message, and stops at the expected condition, so a different
// check firing first counts as a failure.
TEST_P(KiteThreadFatal, StopsTheSystemWithTheReport) {
    const FatalCase& c = GetParam();
    kite_test::boot_thread([&] { c.body(); });
    // The predicate is never true, so the run ends only by a halt or at the limit of 5 simulated
    // seconds.
    ASSERT_EQ(kite_test::run_until([] { return false; }, 5 * kite_test::kSecond), sim::RunResult::Halted);
    EXPECT_TRUE(kite_test::log_contains("[CRASH]"));
    EXPECT_TRUE(kite_test::log_contains(c.message)) << kite_test::log();
    EXPECT_TRUE(kite_test::crashed_at("kite_thread.cpp", c.condition)) << kite_test::log();
}

// Each case breaks a single rule. 1022 is within the size limit but leaves 2 when divided by 4;
// 262144 is divisible by 4, so only the upper bound can reject it.
INSTANTIATE_TEST_SUITE_P(
    Cases, KiteThreadFatal,
    ::testing::Values(
        FatalCase{"StackNotMultipleOfFour", [] { kite_thread_alloc_ex("Bad", 1022, return_at_once, nullptr); },
                  "kite_check failed", "size != 0 && size <= KITE_THREAD_STACK_SIZE_MAX && size % 4 == 0"},
        FatalCase{"StackTooLarge", [] { kite_thread_alloc_ex("Bad", 262144, return_at_once, nullptr); },
                  "kite_check failed", "size != 0 && size <= KITE_THREAD_STACK_SIZE_MAX && size % 4 == 0"},
        FatalCase{"SetterWhileRunning",
                  [] {
                      KiteThread* t = kite_thread_alloc_ex(
                          "Runner", 1024,
                          [](void*) -> int32_t {
                              kite_delay_ms(100);
                              return 0;
                          },
                          nullptr);
                      kite_thread_start(t);
                      // The runner sleeps for 100 ms, so it has left the Stopped state but not
                      // ended when the setter is called.
                      kite_thread_set_name(t, "Renamed");
                  },
                  "kite_check failed", "thread->state == KiteThreadStateStopped"},
        FatalCase{"JoinSelf", [] { kite_thread_join(kite_thread_get_current()); }, "kite_check failed",
                  "thread != kite_thread_get_current()"},
        FatalCase{"ServiceReturns",
                  [] {
                      // Uses the body that returns immediately, which a service thread must not
                      // do; the crash comes from the end of the body, not from the allocation or
                      // the start.
                      KiteThread* s = kite_thread_alloc_service("Svc", 1024, return_at_once, nullptr);
                      kite_thread_start(s);
                  },
                  "Service threads MUST NOT return", ""},
        FatalCase{"FreeService",
                  [] { kite_thread_free(kite_thread_alloc_service("Svc", 1024, return_at_once, nullptr)); },
                  "kite_check failed", "!thread->is_service"},
        FatalCase{"PriorityAbove31",
                  [] {
                      KiteThread* t = kite_thread_alloc_ex("Bad", 1024, return_at_once, nullptr);
                      // The first value out of range, since the highest priority is 31; the cast
                      // gets it past the enum type.
                      kite_thread_set_priority(t, static_cast<KiteThreadPriority>(32));
                  },
                  "kite_check failed", "(unsigned)priority < configMAX_PRIORITIES"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
