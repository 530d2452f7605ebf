// Misuse of the blocking primitives stops the system with a crash report.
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

// Report texts for the three ways a row can stop: a failed check, a failed assert, or an explicit
// crash with its own message.
constexpr const char* kCheck = "kite_check failed";
constexpr const char* kAssert = "kite_assert failed";
constexpr const char* kFatal = "Fatal Error";
constexpr const char* kNotInOrOut = "Event loop event neither In nor Out";

// One row is one test. The body is a lambda without captures, so it converts to a plain function
// pointer. The name becomes part of the test name, so it has to be unique and made of letters and
// digits. The condition repeats the text of the check that fires, so rewording a check in a
// primitive means updating its rows here.
struct FatalCase {
    const char* name;
    void (*body)();
    const char* report;
    const char* file;       // where the check that fires is
    const char* condition;  // its condition ("" for a crash with a message)
};

// A made-up non-null address that marks a link as occupied. It is stored and compared with NULL,
// and must not be dereferenced.
KiteEventLoopItem* const kSomeItem = reinterpret_cast<KiteEventLoopItem*>(0x1000);

// Each body has to pass every check that comes before the one it names, because the test also
// compares the place of the crash. That is why the other arguments are valid:
// StreamTriggerAboveSize uses a legal size of 4 with trigger 5, and SemaphoreInitialAboveMaximum a
// legal maximum of 2 with count 3.
const FatalCase kFatalCases[] = {
    {"EventFlagSetBit24", [] { kite_event_flag_set(kite_event_flag_alloc(), 1u << 24); }, kCheck, "kite_event_flag.cpp",
     "(flags & KITE_EVENT_FLAG_INVALID_BITS) == 0"},
    {"EventFlagClearBit24", [] { kite_event_flag_clear(kite_event_flag_alloc(), 1u << 24); }, kCheck,
     "kite_event_flag.cpp", "(flags & KITE_EVENT_FLAG_INVALID_BITS) == 0"},
    {"EventFlagWaitBit24", [] { kite_event_flag_wait(kite_event_flag_alloc(), 1u << 24, 0, 0); }, kCheck,
     "kite_event_flag.cpp", "flags != 0 && (flags & KITE_EVENT_FLAG_INVALID_BITS) == 0"},
    {"EventFlagWaitForNoBit", [] { kite_event_flag_wait(kite_event_flag_alloc(), 0, 0, 0); }, kCheck,
     "kite_event_flag.cpp", "flags != 0 && (flags & KITE_EVENT_FLAG_INVALID_BITS) == 0"},
    {"EventFlagWaitInInterrupt",
     [] {
         // Allocated in the thread, before the interrupt is raised, so the wait is what stops the
         // system. Being static lets the inner lambda use it without a capture.
         static KiteEventFlag* flag = kite_event_flag_alloc();
         run_in_isr([] { kite_event_flag_wait(flag, 1, 0, 0); });
     },
     kCheck, "kite_event_flag.cpp", "call.context != KiteKernelContextInterrupt"},
    {"EventFlagNull", [] { kite_event_flag_set(nullptr, 1); }, kCheck, "kite_event_flag.cpp", "flag"},
    {"MutexUnknownType", [] { kite_mutex_alloc(static_cast<KiteMutexType>(2)); }, kFatal, "kite_mutex.cpp", ""},
    {"MutexNull", [] { kite_mutex_acquire(nullptr, 0); }, kCheck, "kite_mutex.cpp", "mutex"},
    {"MutexAllocInInterrupt", [] { run_in_isr([] { kite_mutex_alloc(KiteMutexTypeNormal); }); }, kCheck,
     "kite_mutex.cpp", "cpu_get_ipsr() == 0"},
    {"SemaphoreZeroMaximum", [] { kite_semaphore_alloc(0, 0); }, kCheck, "kite_semaphore.cpp",
     "max_count >= 1 && initial_count <= max_count"},
    {"SemaphoreInitialAboveMaximum", [] { kite_semaphore_alloc(2, 3); }, kCheck, "kite_semaphore.cpp",
     "max_count >= 1 && initial_count <= max_count"},
    {"SemaphoreFreeWatched",
     [] {
         KiteSemaphore* sem = kite_semaphore_alloc(1, 0);
         // Occupies the Out side alone. The check wants both sides NULL, so one is enough to make
         // the free stop.
         kite_semaphore_event_loop_contract.get_link(sem)->item_out = kSomeItem;
         kite_semaphore_free(sem);
     },
     kCheck, "kite_semaphore.cpp", "sem->event_loop_link.item_in == NULL && sem->event_loop_link.item_out == NULL"},
    {"SemaphoreNull", [] { kite_semaphore_release(nullptr); }, kCheck, "kite_semaphore.cpp", "sem"},
    {"QueueZeroCount", [] { kite_message_queue_alloc(0, 4); }, kCheck, "kite_message_queue.cpp",
     "msg_count > 0 && msg_size > 0"},
    {"QueueZeroSize", [] { kite_message_queue_alloc(4, 0); }, kCheck, "kite_message_queue.cpp",
     "msg_count > 0 && msg_size > 0"},
    {"QueueAllocMasked",
     [] {
         // The critical section masks interrupts while the code is still in a thread, which a test
         // of the interrupt number alone would miss.
         KITE_CRITICAL_SECTION { kite_message_queue_alloc(1, 1); }
     },
     kCheck, "kite_message_queue.cpp", "!kite_kernel_is_irq_or_masked()"},
    {"QueueFreeInInterrupt",
     [] {
         // The allocation has to happen out here, since it refuses to run in an interrupt itself.
         static KiteMessageQueue* queue = kite_message_queue_alloc(1, 1);
         run_in_isr([] { kite_message_queue_free(queue); });
     },
     kCheck, "kite_message_queue.cpp", "cpu_get_ipsr() == 0"},
    {"QueueFreeWatched",
     [] {
         KiteMessageQueue* queue = kite_message_queue_alloc(1, 1);
         // Uses the In side, where the semaphore row uses Out.
         kite_message_queue_event_loop_contract.get_link(queue)->item_in = kSomeItem;
         kite_message_queue_free(queue);
     },
     kCheck, "kite_message_queue.cpp",
     "queue->event_loop_link.item_in == NULL && queue->event_loop_link.item_out == NULL"},
    {"QueueLevelOfUnknownEvent",
     [] { kite_message_queue_event_loop_contract.get_level(kite_message_queue_alloc(1, 1), KiteEventLoopEventMask); },
     kNotInOrOut, "kite_message_queue.cpp", ""},
    {"QueueLinkOfNull", [] { kite_message_queue_event_loop_contract.get_link(nullptr); }, kAssert,
     "kite_message_queue.cpp", "object"},
    {"QueueNull", [] { kite_message_queue_get_count(nullptr); }, kCheck, "kite_message_queue.cpp", "queue"},
    {"StreamZeroSize", [] { kite_stream_buffer_alloc(0, 0); }, kCheck, "kite_stream_buffer.cpp",
     "size > 0 && size < SIZE_MAX - sizeof(KiteStreamBuffer)"},
    {"StreamTriggerAboveSize", [] { kite_stream_buffer_alloc(4, 5); }, kCheck, "kite_stream_buffer.cpp",
     "trigger_level <= size"},
    {"StreamNullData", [] { kite_stream_buffer_send(kite_stream_buffer_alloc(4, 1), nullptr, 2, 0); }, kCheck,
     "kite_stream_buffer.cpp", "data != NULL || length == 0"},
    {"StreamLevelOfNull", [] { kite_stream_buffer_event_loop_contract.get_level(nullptr, KiteEventLoopEventIn); },
     kAssert, "kite_stream_buffer.cpp", "object"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class KiteSyncFatal : public ::testing::TestWithParam<FatalCase> {};

}  // namespace

TEST_P(KiteSyncFatal, StopsTheSystem) {
    // Static so that the lambda given to expect_halt can reach the body without capturing
    // anything.
    static void (*body)();
    body = GetParam().body;
    kite_test::expect_halt([] { body(); }, GetParam().report);
    // Comes after expect_halt because it inspects the crash that call produced. The log is added
    // to a failure message to show what was really reported.
    EXPECT_TRUE(kite_test::crashed_at(GetParam().file, GetParam().condition)) << kite_test::log();
}

// The prefix registers these as Misuse/KiteSyncFatal, which keeps them apart from the plain TEST
// below that uses the same suite name.
INSTANTIATE_TEST_SUITE_P(Misuse, KiteSyncFatal, ::testing::ValuesIn(kFatalCases),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// Only the holder may release a normal mutex: the kernel stops the system.
TEST(KiteSyncFatal, NormalMutexReleasedByAnotherThread) {
    kite_test::expect_halt(
        [] {
            // The mutex is static because both lambdas, here and in the second thread, use it
            // without captures.
            static KiteMutex* mutex = kite_mutex_alloc(KiteMutexTypeNormal);
            // The test thread has to own the mutex first, otherwise the release below would not be
            // one by a non-holder.
            ASSERT_EQ(kite_mutex_acquire(mutex, 0), KiteStatusOk);
            spawn("Intruder", KiteThreadPriorityHigh, [] { kite_mutex_release(mutex); });
            // Gives up the processor for a tick, so the second thread gets to run its release even
            // if it did not do so on being spawned.
            kite_delay_tick(1);
        },
        "");
}
