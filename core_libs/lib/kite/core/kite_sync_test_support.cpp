/*
 * Gives the tests extra threads, code that runs in an interrupt handler, and a recorder of
 * event-loop notifications. A body travels as a std::function: to a new thread through a heap copy
 * that the thread deletes, to the handler through one global slot filled before the interrupt is
 * raised. The vector table is installed on the first use of run_in_isr. A probe relies on its two
 * watcher threads outranking the caller, and its destructor waits for each to finish before
 * deleting the record they share.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cpu/cpu.h"
#include "kite_event_loop.h"
#include "kite_kernel.h"
#include "kite_sync_test_support.h"
#include "kite_test_support.h"
#include "rtos/rtos.h"

namespace kite_sync_test {
namespace {

/* A line no board peripheral uses; priority 8 lets its handler call the kernel's interrupt variants. */
constexpr uint32_t kTestIrqLine = 90;
constexpr uint32_t kTestIrqPriority = 8;
constexpr uint32_t kSysTickException = 15;
/** Above every thread the tests spawn. */
constexpr KiteThreadPriority kWatcherPriority = static_cast<KiteThreadPriority>(KiteThreadPriorityHighest + 1);

// Zeroed at start; an empty slot for the test line tells run_in_isr that the table is not
// installed yet.
CpuVector g_vectors[CPU_VECTOR_COUNT];
std::function<void()> g_isr_body;

void test_irq_vector() {
    // Emptied before the body runs and set to null explicitly, since a moved-from function has an
    // unspecified value and run_in_isr tests it.
    auto body = std::move(g_isr_body);
    g_isr_body = nullptr;
    if(body) body();
}

int32_t spawned_body(void* context) {
    // Takes over the copy made by spawn and frees it when the body returns; a body that never
    // returns keeps it.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(context));
    (*body)();
    return 0;
}

// Valid only for objects whose link sits directly behind the kernel object, without padding.
template <size_t kKernelObjectSize>
KiteEventLoopLink* link_after_kernel_object(KiteEventLoopObject* object) {
    return reinterpret_cast<KiteEventLoopLink*>(static_cast<char*>(object) + kKernelObjectSize);
}

bool never_level(KiteEventLoopObject*, KiteEventLoopEvent) { return false; }

}  // namespace

const KiteEventLoopContract kMutexLinkContract = {link_after_kernel_object<sizeof(StaticSemaphore_t)>, never_level};
const KiteEventLoopContract kEventFlagLinkContract = {link_after_kernel_object<sizeof(StaticEventGroup_t)>,
                                                      never_level};

KiteThread* spawn(const char* name, KiteThreadPriority priority, std::function<void()> body) {
    auto* context = new std::function<void()>(std::move(body));
    KiteThread* thread = kite_thread_alloc_ex(name, 4096, spawned_body, context);
    // Has to come before the start, because the setter insists on a stopped thread.
    kite_thread_set_priority(thread, priority);
    kite_thread_start(thread);
    return thread;
}

void run_in_isr(std::function<void()> body) {
    if(g_vectors[16 + kTestIrqLine] == nullptr) {
        // The new table replaces the whole old one, so without this entry the kernel would lose
        // its tick.
        g_vectors[kSysTickException] = xPortSysTickHandler;
        g_vectors[16 + kTestIrqLine] = test_irq_vector;
        cpu_set_vector_table(g_vectors);
        cpu_nvic_set_priority(kTestIrqLine, kTestIrqPriority);
        cpu_nvic_enable_irq(kTestIrqLine);
    }
    g_isr_body = std::move(body);
    cpu_nvic_set_pending(kTestIrqLine);  // taken before this returns: nothing masks it
    ASSERT_EQ(g_isr_body, nullptr) << "the test interrupt did not run";
}

// Shared by the probe's thread and one watcher. The flags are volatile because one thread sets
// them while the other reads them.
struct NotificationProbe::Watcher {
    NotificationProbe* probe;
    KiteEventLoopEvent event;
    KiteEventLoop* loop = nullptr;
    volatile bool subscribed = false;
    volatile bool finished = false;
};

NotificationProbe::NotificationProbe(KiteEventLoopObject* object, const KiteEventLoopContract* contract)
    : object_(object), contract_(*contract) {
    const KiteEventLoopEvent events[2] = {KiteEventLoopEventIn, KiteEventLoopEventOut};
    for(int i = 0; i < 2; i++) {
        Watcher* watcher = new Watcher{this, events[i]};
        watchers_[i] = watcher;
        spawn("Watcher", kWatcherPriority, [watcher] {
            NotificationProbe* probe = watcher->probe;
            watcher->loop = kite_event_loop_alloc();
            kite_event_loop_subscribe(
                watcher->loop, probe->object_, &probe->contract_,
                static_cast<KiteEventLoopEvent>(watcher->event | KiteEventLoopEventFlagEdge),
                [](KiteEventLoopObject*, void* context) {
                    auto* self = static_cast<Watcher*>(context);
                    self->probe->events_.push_back(self->event);
                },
                watcher);
            watcher->subscribed = true;
            kite_event_loop_run(watcher->loop);
            // Done by the watcher itself once its loop has stopped, and before the loop is freed.
            kite_event_loop_unsubscribe(watcher->loop, probe->object_);
            kite_event_loop_free(watcher->loop);
            watcher->finished = true;
        });
        // The watcher outranks the caller, so it must have subscribed before spawn returned.
        EXPECT_TRUE(watcher->subscribed);
    }
}

NotificationProbe::~NotificationProbe() {
    for(Watcher* watcher : watchers_) {
        kite_event_loop_stop(watcher->loop);
        while(!watcher->finished) kite_delay_tick(1);
        delete watcher;
    }
}

}  // namespace kite_sync_test
