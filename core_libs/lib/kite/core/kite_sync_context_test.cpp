// One call-context rule for the five primitives: a wait that a thread would
// block in is refused (or dropped) in an interrupt and in a thread with
// interrupts masked, instead of reaching the kernel, and nothing blocks there.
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

namespace {

enum Context { Thread, Masked, Interrupt };
constexpr const char* kContextNames[] = {"Thread", "Masked", "Interrupt"};

constexpr KiteWait kWait = 10;

/* One primitive: `prepare` (in the test thread) leaves it where its wait cannot succeed; `wait` makes
 * that wait of kWait ticks and returns what it returned (a status, flag value or byte count). */
struct WaitCase {
    const char* name;
    void (*prepare)();
    int64_t (*wait)();
    int64_t expected[3];  // by Context
};

KiteMutex* g_mutex;
KiteSemaphore* g_semaphore;
KiteEventFlag* g_flag;
KiteMessageQueue* g_queue;
KiteStreamBuffer* g_stream;

const WaitCase kCases[] = {
    {"Mutex",
     [] {
         g_mutex = kite_mutex_alloc(KiteMutexTypeNormal);
         // Held by a higher thread that never gives it back.
         spawn("Holder", KiteThreadPriorityHigh, [] {
             kite_mutex_acquire(g_mutex, 0);
             kite_delay_tick(KiteWaitForever);
         });
     },
     []() -> int64_t { return kite_mutex_acquire(g_mutex, kWait); },
     {KiteStatusErrorTimeout, KiteStatusErrorParameter, KiteStatusErrorISR}},
    {"Semaphore",
     [] { g_semaphore = kite_semaphore_alloc(1, 0); },
     []() -> int64_t { return kite_semaphore_acquire(g_semaphore, kWait); },
     {KiteStatusErrorTimeout, KiteStatusErrorParameter, KiteStatusErrorParameter}},
    {"EventFlag",
     [] { g_flag = kite_event_flag_alloc(); },
     []() -> int64_t { return kite_event_flag_wait(g_flag, 1, KiteFlagWaitAny, kWait); },
     {KiteFlagErrorTimeout, KiteFlagErrorParameter, -1 /* stops the system: see below */}},
    {"MessageQueue",
     [] { g_queue = kite_message_queue_alloc(1, sizeof(uint32_t)); },
     []() -> int64_t {
         uint32_t msg = 0;
         return kite_message_queue_get(g_queue, &msg, kWait);
     },
     {KiteStatusErrorTimeout, KiteStatusErrorParameter, KiteStatusErrorParameter}},
    {"StreamBuffer",
     [] { g_stream = kite_stream_buffer_alloc(16, 1); },
     []() -> int64_t {
         char bytes[4];
         return (int64_t)kite_stream_buffer_receive(g_stream, bytes, sizeof(bytes), kWait);
     },
     {0, 0, 0}},
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

int64_t g_result;
uint32_t g_ticks;

void wait_in(Context context, int64_t (*wait)()) {
    static int64_t (*op)();
    op = wait;
    uint32_t start = kite_get_tick();
    switch(context) {
        case Thread: g_result = op(); break;
        case Masked: KITE_CRITICAL_SECTION { g_result = op();
            }
            break;
        case Interrupt: run_in_isr([] { g_result = op(); }); break;
    }
    g_ticks = kite_get_tick() - start;
}

using Param = std::tuple<WaitCase, Context>;

class KiteSyncContext : public testing::TestWithParam<Param> {};

TEST_P(KiteSyncContext, AWaitBlocksOnlyInAThread) {
    static WaitCase c;
    static Context context;
    c = std::get<0>(GetParam());
    context = std::get<1>(GetParam());
    const bool stops = c.expected[context] == -1;
    if(stops) {
        // Waiting on event flags is forbidden in interrupts altogether.
        kite_test::expect_halt(
            [] {
                c.prepare();
                wait_in(context, c.wait);
            },
            "kite_check failed");
        EXPECT_TRUE(kite_test::crashed_at("kite_event_flag.cpp", "call.context != KiteKernelContextInterrupt"));
        return;
    }
    kite_test::run_thread([] {
        c.prepare();
        wait_in(context, c.wait);
    });
    EXPECT_EQ(g_result, c.expected[context]);
    // A thread waits its ticks (the timeout); elsewhere the call returns at once.
    if(context == Thread) {
        EXPECT_GE(g_ticks, kWait);
    } else {
        EXPECT_EQ(g_ticks, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Primitives, KiteSyncContext,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(Thread, Masked, Interrupt)),
                         [](const testing::TestParamInfo<Param>& info) {
                             return std::string(std::get<0>(info.param).name) + "In" +
                                    kContextNames[std::get<1>(info.param)];
                         });

}  // namespace
