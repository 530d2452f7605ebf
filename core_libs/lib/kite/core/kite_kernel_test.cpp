// Scheduling guarantees of the simulated core as the kite core sees them.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "kite_kernel.h"
#include "kite_mutex.h"
#include "kite_semaphore.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "rtos/rtos.h"

namespace {

using kite_test::kMs;
using kite_test::kSecond;

// The value is used both as the line number given to the NVIC calls and, offset by 16, as an index
// into g_vectors.
constexpr uint32_t kTestIrq = 10;  // a free line of the simulated NVIC
// Threads and the interrupt handler append here in the order they really run. Nothing in these
// tests clears it, so each exact comparison needs the list to be empty when the test begins.
std::vector<std::string> g_events;
CpuVector g_vectors[CPU_VECTOR_COUNT];
std::string g_isr_appid;

// Recording the app id inside the handler shows which identity code has while it interrupts a
// thread.
void test_isr() {
    g_events.push_back("isr");
    g_isr_appid = kite_thread_get_appid(kite_thread_get_current_id());
}

void install_test_irq(uint32_t priority) {
    g_vectors[16 + kTestIrq] = test_isr;
    cpu_set_vector_table(g_vectors);
    // On Cortex-M a lower number is more urgent. The tests pass 10 for an interrupt that a
    // critical section masks and 4 for one that it does not.
    cpu_nvic_set_priority(kTestIrq, priority);
    cpu_nvic_enable_irq(kTestIrq);
}

// The priority is set before the start, so the thread competes at that level from its first
// instruction. With a high priority the body may run, or even finish, before this function
// returns. The caller has to join and free the result.
KiteThread* start_thread(const char* name, KiteThreadPriority priority, KiteThreadCallback body, void* ctx = nullptr) {
    KiteThread* t = kite_thread_alloc_ex(name, 1024, body, ctx);
    kite_thread_set_priority(t, priority);
    kite_thread_start(t);
    return t;
}

TEST(KiteKernel, HigherPriorityThreadRunsAtOnce) {
    bool done = false;
    kite_test::boot_thread([&] {
        g_events.push_back("before start");
        KiteThread* t = start_thread("High", KiteThreadPriorityHigh, [](void*) -> int32_t {
            g_events.push_back("high runs");
            return 0;
        });
        // The start call only returns here once the more urgent thread has finished or blocked, so
        // "high runs" must already be in the list.
        g_events.push_back("after start");
        kite_thread_join(t);
        kite_thread_free(t);
        // Set last, because the predicate below reads it on the host side and stops the simulation
        // as soon as it holds.
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(g_events, (std::vector<std::string>{"before start", "high runs", "after start"}));
}

std::vector<std::pair<int, uint32_t>> g_slices;  // (thread, tick) whenever the running thread changes
// Busy loop for six ticks, counted from the tick at which this thread first runs. It never blocks,
// so only the tick interrupt can hand the core to the other spinner.
int32_t spinner(void* ctx) {
    // The id travels in the pointer value itself, so no object has to outlive the thread.
    int id = static_cast<int>(reinterpret_cast<intptr_t>(ctx));
    uint32_t end = kite_get_tick() + 6;
    while(kite_get_tick() < end) {
        // Only a change of thread adds an entry. If thread 1 loops many times in tick 100 and
        // thread 2 takes over, the list gains (1, 100) and then (2, 101).
        if(g_slices.empty() || g_slices.back().first != id) g_slices.emplace_back(id, kite_get_tick());
        kite_delay_us(50);
    }
    return 0;
}

TEST(KiteKernel, EqualPrioritiesAlternateEveryTick) {
    bool done = false;
    kite_test::boot_thread([&] {
        KiteThread* a = start_thread("A", KiteThreadPriorityLow, spinner, reinterpret_cast<void*>(1));
        KiteThread* b = start_thread("B", KiteThreadPriorityLow, spinner, reinterpret_cast<void*>(2));
        // Blocking here leaves the core to the two spinners, so they compete only with each other.
        kite_thread_join(a);
        kite_thread_join(b);
        kite_thread_free(a);
        kite_thread_free(b);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    // Without a minimum length, an empty or one-entry list would pass the loop below without
    // checking anything.
    ASSERT_GE(g_slices.size(), 6u);
    for(size_t i = 1; i < g_slices.size(); i++) {
        EXPECT_NE(g_slices[i].first, g_slices[i - 1].first);
        // A gap of exactly one tick means that no thread kept the core for two ticks. Entries at
        // 100, 101, 102 pass, while 100, 102 would mean that a switch was missed.
        EXPECT_EQ(g_slices[i].second, g_slices[i - 1].second + 1) << "slice " << i;
    }
}

TEST(KiteKernel, CriticalSectionHoldsBackAnInterrupt) {
    bool done = false;
    kite_test::boot_thread([&] {
        install_test_irq(10);
        // The returned info has to go back to the matching exit, which uses it to undo this entry.
        __KiteCriticalInfo info = __kite_critical_enter();
        cpu_nvic_set_pending(kTestIrq);
        kite_delay_us(100);  // register reads and spins are interrupt points
        g_events.push_back("leaving critical");
        // The pending interrupt is taken as the mask is lifted, within this call, which puts "isr"
        // between the two thread events.
        __kite_critical_exit(info);
        g_events.push_back("after critical");
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(g_events, (std::vector<std::string>{"leaving critical", "isr", "after critical"}));
    EXPECT_EQ(g_isr_appid, "system");
}

TEST(KiteKernel, UrgentInterruptIsNotHeldBackByTheKernelMask) {
    bool done = false;
    kite_test::boot_thread([&] {
        install_test_irq(4);  // above the kernel's mask level
        __KiteCriticalInfo info = __kite_critical_enter();
        cpu_nvic_set_pending(kTestIrq);
        // No delay is needed before this line. The interrupt is taken during the set-pending call
        // itself, so "isr" comes first although the critical section is still open.
        g_events.push_back("leaving critical");
        __kite_critical_exit(info);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(g_events, (std::vector<std::string>{"isr", "leaving critical"}));
}

// A global, because a lambda without captures is needed to convert to the plain thread callback.
KiteSemaphore* g_sem;
TEST(KiteKernel, SchedulerSuspensionHoldsBackOtherThreads) {
    bool done = false;
    kite_test::boot_thread([&] {
        // The semaphore starts empty, so the high thread blocks in its acquire and is already
        // waiting when the scheduler is locked.
        g_sem = kite_semaphore_alloc(1, 0);
        KiteThread* high = start_thread("High", KiteThreadPriorityHigh, [](void*) -> int32_t {
            kite_semaphore_acquire(g_sem, KiteWaitForever);
            g_events.push_back("high runs");
            return 0;
        });
        kite_kernel_lock();
        // This makes the high thread ready, but the switch to it has to wait until the lock is
        // lifted.
        kite_semaphore_release(g_sem);
        // A spinning delay is used because a blocking one needs the suspended scheduler.
        kite_delay_us(2000);  // two tick boundaries pass while locked
        g_events.push_back("unlocking");
        // Restoring the unlocked state lets the high thread in before this call returns, hence
        // "high runs" ahead of "unlocked".
        kite_kernel_restore_lock(0);
        g_events.push_back("unlocked");
        kite_thread_join(high);
        kite_thread_free(high);
        kite_semaphore_free(g_sem);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(g_events, (std::vector<std::string>{"unlocking", "high runs", "unlocked"}));
}

KiteMutex* g_mutex;
UBaseType_t g_holder_priority_while_contended = 0;
UBaseType_t g_holder_priority_after_release = 0;
TEST(KiteKernel, PriorityInheritanceLiftsAMutexHolder) {
    bool done = false;
    kite_test::boot_thread([&] {
        g_mutex = kite_mutex_alloc(KiteMutexTypeNormal);
        KiteThread* low = start_thread("Low", KiteThreadPriorityLow, [](void*) -> int32_t {
            kite_mutex_acquire(g_mutex, KiteWaitForever);
            kite_delay_ms(10);  // the high thread blocks on the mutex meanwhile
            // A null handle means the calling task. The thread started as Low, so reading High
            // here shows the priority inherited from the waiter.
            g_holder_priority_while_contended = uxTaskPriorityGet(nullptr);
            kite_mutex_release(g_mutex);
            g_holder_priority_after_release = uxTaskPriorityGet(nullptr);
            return 0;
        });
        // Gives Low time to take the mutex first. High then arrives at about 2 ms and waits until
        // Low releases at about 10 ms. Without this delay High could find the mutex free and
        // nothing would be inherited.
        kite_delay_ms(2);
        KiteThread* high = start_thread("High", KiteThreadPriorityHigh, [](void*) -> int32_t {
            kite_mutex_acquire(g_mutex, KiteWaitForever);
            kite_mutex_release(g_mutex);
            return 0;
        });
        kite_thread_join(low);
        kite_thread_join(high);
        kite_thread_free(low);
        kite_thread_free(high);
        kite_mutex_free(g_mutex);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(g_holder_priority_while_contended, static_cast<UBaseType_t>(KiteThreadPriorityHigh));
    EXPECT_EQ(g_holder_priority_after_release, static_cast<UBaseType_t>(KiteThreadPriorityLow));
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(KiteKernel, SixtySecondDelayCostsNothingInVirtualTime) {
    bool done = false;
    uint32_t slept = 0;
    kite_test::boot_thread([&] {
        uint32_t t0 = kite_get_tick();
        kite_delay_ms(60000);
        slept = kite_get_tick() - t0;
        done = true;
    });
    double cpu_before = process_cpu_seconds();
    // The limit of 120 simulated seconds leaves ample room for the 60 second sleep.
    ASSERT_EQ(kite_test::run_until([&] { return done; }, 120 * kSecond), sim::RunResult::Done);
    double cpu_used = process_cpu_seconds() - cpu_before;
    // A tick is one millisecond, and the delay adds one because the current tick is already partly
    // over: 60000 + 1.
    EXPECT_EQ(slept, 60001u);
    // Host CPU time, not wall time: a loaded machine cannot make this fail.
    EXPECT_LT(cpu_used, 1.0);
}

uint64_t host_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widening before the multiplication keeps the sum in 64 bits; 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

TEST(KiteKernel, RealTimeModeTracksTheHostClock) {
    sim::Options options;
    options.clock = sim::ClockMode::RealTime;
    uint32_t slept = 0;
    kite_test::boot(
        [&] {
            // The boot function runs before the scheduler starts and so cannot sleep itself. The
            // result in slept doubles as the finished flag, since a completed delay never measures
            // zero ticks.
            KiteThread* t = kite_thread_alloc_ex(
                "Sleeper", 1024,
                [](void* ctx) -> int32_t {
                    uint32_t t0 = kite_get_tick();
                    kite_delay_ms(30);
                    *static_cast<uint32_t*>(ctx) = kite_get_tick() - t0;
                    return 0;
                },
                &slept);
            kite_thread_start(t);
        },
        options);
    uint64_t host_start = host_ns();
    uint64_t sim_start = sim::now_ns();
    ASSERT_EQ(sim::run_until([&] { return slept != 0; }, sim::kForever), sim::RunResult::Done);
    uint64_t host_elapsed = host_ns() - host_start;
    uint64_t sim_elapsed = sim::now_ns() - sim_start;
    EXPECT_GE(slept, 31u);  // a loaded host may wake the thread late, never early
    // Simulated time is the host's: at least the ticks slept have passed on the host clock,
    // and the simulation never runs ahead of it.
    EXPECT_GE(host_elapsed, 30 * kMs);
    EXPECT_GE(sim_elapsed, 30 * kMs);
    // The simulated clock is read after the host clock at the end, so up to a millisecond of
    // difference is allowed.
    EXPECT_LE(sim_elapsed, host_elapsed + kMs);
}

TEST(KiteKernel, LockStates) {
    // The value 9 is none of the expected results, so a call that never ran would show up.
    int32_t first = 9, nested = 9, restore_bad = 9, restore_zero = 9;
    bool done = false;
    int32_t before_start = kite_kernel_lock();  // host side, before power-on: not started
    kite_test::boot_thread([&] {
        // The return value is the state before the call: 0 for unlocked here, then 1 for the
        // nested call.
        first = kite_kernel_lock();
        nested = kite_kernel_lock();
        // 5 is not a lock state, so it is refused with -1; the valid 0 that follows unlocks and is
        // returned.
        restore_bad = kite_kernel_restore_lock(5);
        restore_zero = kite_kernel_restore_lock(0);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_EQ(before_start, -1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(restore_bad, -1);
    EXPECT_EQ(restore_zero, 0);
}

}  // namespace
