/**
 * @file kernel_task.cpp
 * Tasks and the scheduler of the simulated kernel: priority preemption with
 * round-robin among equals at the tick, blocking with time-outs, scheduler
 * suspension, thread-local pointers, indexed notifications and enumeration.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include "cpu/cpu.h"
#include "kernel_internal.h"

namespace sim::kernel {
namespace {

// Four fill bytes as create_task writes them. check_stack and the high water mark compare against
// this word, so it must stay in step with tskSTACK_FILL_BYTE.
constexpr uint32_t kStackWord = 0xA5A5A5A5u;
constexpr uint32_t kOverflowGuardWords = 4;

// The running task is in none of the ready lists: reschedule takes it out when it is chosen and
// puts it back when it loses the CPU while still runnable. Its state stays eReady meanwhile, and
// eRunning is only worked out for callers that ask.
struct Kernel {
    std::vector<Tcb*> tasks;  // creation order
    std::deque<Tcb*> ready[configMAX_PRIORITIES];
    // Keyed by absolute wake tick, so the first entry is the next one due. Several tasks may share
    // a tick.
    std::multimap<uint64_t, Tcb*> delayed;
    std::vector<Tcb*> pending_ready;  // readied while the scheduler was suspended
    std::vector<Tcb*> graveyard;      // deleted tasks whose stack may still be in use
    Tcb* current = nullptr;
    Tcb* idle = nullptr;
    // Kept in 64 bits so that wake ticks compare correctly without wrap handling; the public calls
    // cut it down to TickType_t.
    uint64_t tick = 0;
    // Ticks that arrived while the scheduler was suspended; xTaskResumeAll replays them.
    uint64_t pended_ticks = 0;
    bool started = false;
    UBaseType_t suspended = 0;
    UBaseType_t critical_nesting = 0;
    UBaseType_t next_number = 1;
};

Kernel& kernel_state() {
    // Created on first use and never destroyed, so it is usable during static initialisation and
    // until the process ends.
    static Kernel* kernel = new Kernel;
    return *kernel;
}

// Returns -1 when no list has a task. The running task is not counted.
int top_ready_priority() {
    for(int p = configMAX_PRIORITIES - 1; p >= 0; p--) {
        if(!kernel_state().ready[p].empty()) return p;
    }
    return -1;
}

void remove_from_ready(Tcb* task) {
    // The list is found through the task's current priority, so this must run before that priority
    // is changed. A task that is in neither list is left as it is.
    auto& list = kernel_state().ready[task->priority];
    list.erase(std::remove(list.begin(), list.end(), task), list.end());
    auto& pending = kernel_state().pending_ready;
    pending.erase(std::remove(pending.begin(), pending.end(), task), pending.end());
}

void remove_from_delayed(Tcb* task) {
    if(task->wake_tick == UINT64_MAX) return;
    auto range = kernel_state().delayed.equal_range(task->wake_tick);
    // Tasks with the same wake tick share a key, so the entry must be matched by task. Erasing by
    // key would drop the time-outs of the others too.
    for(auto it = range.first; it != range.second; ++it) {
        if(it->second == task) {
            kernel_state().delayed.erase(it);
            break;
        }
    }
    // UINT64_MAX marks a task without a time-out, which makes a second call harmless.
    task->wake_tick = UINT64_MAX;
}

void check_stack(Tcb* task) {
    if(task->stack == nullptr) return;
    // The stack grows down towards stack[0], so its lowest words are the last to be used. The
    // check runs when a task leaves the CPU, so an overflow is reported at the next switch and not
    // at the write that caused it.
    for(uint32_t i = 0; i < kOverflowGuardWords; i++) {
        if(task->stack[i] != kStackWord) {
            std::fprintf(stderr, "sim: stack overflow in task \"%s\" (its %u-byte stack is exhausted)\n", task->name,
                         static_cast<unsigned>(task->depth * 4));
            std::abort();
        }
    }
}

void bury_dead() {
    Kernel& kernel = kernel_state();
    for(auto it = kernel.graveyard.begin(); it != kernel.graveyard.end();) {
        // A task that deletes itself is still running on its stack, so its control block must stay
        // until another task is current.
        if(*it != kernel.current) {
#if defined(__SANITIZE_ADDRESS__)
            // Frames of a deleted task never return and may leave their stack areas poisoned. The
            // memory belongs to the creator and may be reused, which would then raise false
            // reports.
            ASAN_UNPOISON_MEMORY_REGION((*it)->stack, static_cast<size_t>((*it)->depth) * sizeof(StackType_t));
#endif
            delete *it;
            it = kernel.graveyard.erase(it);
        } else {
            ++it;
        }
    }
}

/* Switches from the running task to the best ready one; `prev` goes back to the ready list if still runnable. */
void reschedule() {
    Kernel& kernel = kernel_state();
    Tcb* prev = kernel.current;
    int top = top_ready_priority();
    bool prev_runnable = prev != nullptr && prev->state == eReady;
    // An equal priority does not return here. With the running task at 3, a best ready task at 2
    // changes nothing, while one at 3 takes over and the running one goes to the back of that
    // list.
    if(prev_runnable && top < static_cast<int>(prev->priority)) return;
    // Reached only if the running task cannot go on either, as a runnable one has already returned
    // above.
    if(top < 0) {
        std::fprintf(stderr, "sim: no task can run (the idle task is missing)\n");
        std::abort();
    }
    // A task leaving the CPU, preempted or yielding, goes behind its equals: the next of them
    // runs when its priority is served again (round-robin across preemptions too).
    if(prev_runnable) kernel.ready[prev->priority].push_back(prev);
    Tcb* next = kernel.ready[top].front();
    kernel.ready[top].pop_front();
    if(next == prev) return;
    if(prev != nullptr) check_stack(prev);
    core::runtime_charge(prev != nullptr ? &prev->runtime : nullptr);
    kernel.current = next;
    core::cpu().running = &next->ctx;
    // The start-up context and a deleted task are never resumed, so there is nothing to save for
    // them.
    if(prev == nullptr || prev->state == eDeleted) {
        core::context_switch_final(&next->ctx);
    }
    // Returns only when prev is chosen again, possibly much later. By then other tasks may have
    // died, hence the clean-up right after it.
    core::context_switch(&prev->ctx, &next->ctx);
    bury_dead();
}

void task_entry(void* arg) {
    auto* task = static_cast<Tcb*>(arg);
    // A first run starts here and not behind context_switch in reschedule, so the task that just
    // deleted itself has to be freed here as well.
    bury_dead();
    task->code(task->arg);
    // Task functions must never return.
    rtos_assert_failed(__FILE__, __LINE__);
}

void idle_task_main(void*) {
    for(;;) {
        core::poll();
        // Other tasks at idle priority get their turn through the yield. Only when there are none
        // does the processor wait for an interrupt.
        if(!kernel_state().ready[tskIDLE_PRIORITY].empty()) {
            vPortYield();
        } else {
            cpu_wfi();
        }
    }
}

void notify_receiver(Tcb* task, UBaseType_t index, uint8_t previous) {
    // The earlier state tells a task blocked in xTaskNotifyWaitIndexed from one that is merely
    // delayed, which also has no wait list. Without that test a notification would cut vTaskDelay
    // short.
    if(previous == kWaiting && task->waiting_on == nullptr && task->state == eBlocked) unblock(task, Wake::Event);
    (void)index;
}

// Hands back the state from before the call, because the slot is marked received here and
// notify_receiver needs to know whether the task was waiting.
BaseType_t apply_notify(Tcb* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint8_t* previous) {
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    *previous = task->notify_state[index];
    task->notify_state[index] = kReceived;
    switch(action) {
        case eSetBits: task->notify_value[index] |= value; break;
        case eIncrement: task->notify_value[index]++; break;
        case eSetValueWithOverwrite: task->notify_value[index] = value; break;
        case eSetValueWithoutOverwrite:
            // The first unread value wins: sending 7 and then 9 without a read in between keeps 7,
            // and the second call fails.
            if(*previous == kReceived) return pdFAIL;
            task->notify_value[index] = value;
            break;
        case eNoAction: break;
    }
    return pdPASS;
}

Tcb* create_task(TaskFunction_t code, const char* name, uint32_t depth, void* parameters, UBaseType_t priority,
                 StackType_t* stack, StaticTask_t* handle) {
    // The lowest words serve as the overflow guard, so a stack of 8 words or fewer is rejected.
    KERNEL_ASSERT(stack != nullptr && handle != nullptr && depth > kOverflowGuardWords * 2);
    KERNEL_ASSERT(priority < configMAX_PRIORITIES);
    auto* task = new Tcb;
    task->handle = handle;
    std::memset(handle, 0, sizeof(*handle));
    handle->opaque[0] = reinterpret_cast<uintptr_t>(task);
    if(name != nullptr) std::strncpy(task->name, name, configMAX_TASK_NAME_LEN - 1);
    task->priority = task->base_priority = priority;
    task->code = code;
    task->arg = parameters;
    task->stack = stack;
    task->depth = depth;
    task->number = kernel_state().next_number++;
    // The fill comes before context_make, since it would wipe anything set up on the stack. Later
    // checks read how much of it is left.
    std::memset(stack, tskSTACK_FILL_BYTE, static_cast<size_t>(depth) * sizeof(StackType_t));
    core::context_make(&task->ctx, stack, static_cast<size_t>(depth) * sizeof(StackType_t), task_entry, task);
    kernel_state().tasks.push_back(task);
    task->state = eBlocked;  // not yet in any list
    make_ready(task);
    return task;
}

}  // namespace

/* ---- Shared with the object modules ---- */

Tcb* tcb_of(TaskHandle_t handle) {
    KERNEL_ASSERT(handle != nullptr);
    auto* task = reinterpret_cast<Tcb*>(handle->opaque[0]);
    KERNEL_ASSERT(task != nullptr && task->handle == handle);
    return task;
}

Tcb* current() { return kernel_state().current; }
uint64_t tick() { return kernel_state().tick; }
// IPSR holds the number of the active exception and is 0 in thread mode.
bool in_isr() { return core::cpu().ipsr != 0; }

// Keeps the list sorted by falling priority, first come first served among equals, because the
// search stops only at a strictly lower priority. Adding a 3 to 5, 3, 1 gives 5, 3, 3, 1 with the
// new task third.
void wait_list_insert(WaitList* list, Tcb* task) {
    auto it = std::find_if(list->tasks.begin(), list->tasks.end(),
                           [&](Tcb* other) { return other->priority < task->priority; });
    list->tasks.insert(it, task);
    task->waiting_on = list;
}

void wait_list_remove(WaitList* list, Tcb* task) {
    list->tasks.erase(std::remove(list->tasks.begin(), list->tasks.end(), task), list->tasks.end());
    if(task->waiting_on == list) task->waiting_on = nullptr;
}

// Puts the task in a list but does not switch. A higher priority than the running task's only sets
// pendsv, and the switch follows when that request is served. The caller must have taken the task
// out of its wait and delay lists.
void make_ready(Tcb* task) {
    Kernel& kernel = kernel_state();
    task->state = eReady;
    if(kernel.suspended > 0) {
        kernel.pending_ready.push_back(task);
    } else {
        kernel.ready[task->priority].push_back(task);
    }
    if(kernel.started && kernel.current != nullptr && task->priority > kernel.current->priority)
        core::cpu().pendsv = true;
}

// Takes the task out of both the wait list and the delay list, so that an event and a time-out
// cannot both wake it. A task that is not blocked is not queued again.
void unblock(Tcb* task, Wake reason) {
    if(task->waiting_on != nullptr) wait_list_remove(task->waiting_on, task);
    remove_from_delayed(task);
    task->wake = reason;
    if(task->state == eBlocked) make_ready(task);
}

// Returns once the task is scheduled again, with the reason that unblock stored. If it was
// suspended and resumed in the meantime, the wait is gone and the result is Wake::None, so callers
// must not take every return for an event.
Wake block_current(WaitList* list, TickType_t ticks) {
    Kernel& kernel = kernel_state();
    KERNEL_THREAD_ONLY();
    KERNEL_ASSERT(kernel.started && kernel.suspended == 0 && kernel.current != nullptr && kernel.critical_nesting == 0);
    Tcb* self = kernel.current;
    self->wake = Wake::None;
    // Must be set before reschedule, which would otherwise put the task back in the ready list.
    self->state = eBlocked;
    if(list != nullptr) wait_list_insert(list, self);
    // With portMAX_DELAY there is no delay entry, so no tick can end the wait. Otherwise, 5 ticks
    // from tick 100 give wake tick 105.
    if(ticks != portMAX_DELAY) {
        self->wake_tick = kernel.tick + ticks;
        kernel.delayed.emplace(self->wake_tick, self);
    }
    reschedule();
    return self->wake;
}

void yield_if_requested() {
    if(core::cpu().pendsv) core::poll();
}

// Works out the effective priority afresh as the highest of the base priority and the top waiter
// of each held mutex, so it both raises and lowers. A base of 2 with a waiter at 5 gives 5, and 2
// again once that mutex is no longer held.
void update_priority(Tcb* task) {
    UBaseType_t effective = task->base_priority;
    for(Queue* mutex : task->held_mutexes) {
        effective = std::max(effective, queue_top_waiter_priority(mutex));
    }
    if(effective == task->priority) return;
    Kernel& kernel = kernel_state();
    // The running task is in no ready list, so only its priority field has to change.
    bool queued_ready = task->state == eReady && task != kernel.current;
    bool in_pending =
        std::find(kernel.pending_ready.begin(), kernel.pending_ready.end(), task) != kernel.pending_ready.end();
    // The ready lists are indexed by priority, so the task has to leave its old list before the
    // field changes. A pending task stays put, because xTaskResumeAll reads its priority only when
    // it moves it.
    if(queued_ready && !in_pending) remove_from_ready(task);
    task->priority = effective;
    if(queued_ready && !in_pending) kernel.ready[effective].push_back(task);
    if(task->waiting_on != nullptr) {
        WaitList* list = task->waiting_on;
        // The wait list is sorted by priority, so the task is inserted again at its new place.
        // Removal clears waiting_on, which is why the list is saved first.
        wait_list_remove(list, task);
        wait_list_insert(list, task);
    }
    if(kernel.started && kernel.current != nullptr) {
        int top = top_ready_priority();
        if(top > static_cast<int>(kernel.current->priority)) core::cpu().pendsv = true;
    }
}

/* ---- Hooks for the CPU model ---- */

void tick_handler() {
    Kernel& kernel = kernel_state();
    // Time stands still for the tasks while the scheduler is suspended, so no time-out can expire
    // in that span.
    if(kernel.suspended > 0) {
        kernel.pended_ticks++;
        return;
    }
    kernel.tick++;
    // unblock erases the entry it is given, so the first entry moves on and the loop ends.
    while(!kernel.delayed.empty() && kernel.delayed.begin()->first <= kernel.tick)
        unblock(kernel.delayed.begin()->second, Wake::Timeout);
    // Time slicing: an equal that is ready gets the CPU after this tick. Higher priorities have
    // already been requested by make_ready.
    if(kernel.current != nullptr && !kernel.ready[kernel.current->priority].empty()) core::cpu().pendsv = true;
}

}  // namespace sim::kernel

namespace sim::core::kernel {
using namespace sim::kernel;
void tick_handler() { sim::kernel::tick_handler(); }
// Advances in one jump, and tasks wake only after it. Going from 100 to 110 wakes a task due at
// 105 when the tick already reads 110. No time slice is requested here.
void step_ticks(uint64_t ticks) {
    Kernel& kernel = kernel_state();
    if(kernel.suspended > 0) {
        kernel.pended_ticks += ticks;
        return;
    }
    kernel.tick += ticks;
    while(!kernel.delayed.empty() && kernel.delayed.begin()->first <= kernel.tick)
        unblock(kernel.delayed.begin()->second, Wake::Timeout);
}
// Includes the ticks still held back, so the count does not stall during a suspension.
uint64_t processed_ticks() { return kernel_state().tick + kernel_state().pended_ticks; }
// An absolute tick and not a distance; UINT64_MAX means that no task has a time-out.
uint64_t next_wake_tick() {
    return kernel_state().delayed.empty() ? UINT64_MAX : kernel_state().delayed.begin()->first;
}
void switch_context() { reschedule(); }
bool scheduler_started() { return kernel_state().started; }
// Tasks readied during a suspension count too, although they cannot be chosen until xTaskResumeAll
// moves them.
bool has_ready_task() { return top_ready_priority() >= 0 || !kernel_state().pending_ready.empty(); }
bool scheduler_suspended() { return kernel_state().suspended > 0; }
uint32_t* current_runtime_counter() {
    return kernel_state().current != nullptr ? &kernel_state().current->runtime : nullptr;
}
uint32_t* idle_runtime_counter() { return kernel_state().idle != nullptr ? &kernel_state().idle->runtime : nullptr; }
}  // namespace sim::core::kernel

/* ======================================================================== */
/* Kernel interface                                                         */
/* ======================================================================== */

using namespace sim::kernel;
using sim::core::poll;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* tcb) {
    poll();
    create_task(code, name, stack_depth, parameters, priority, stack, tcb);
    // A new task of higher priority may run before this call returns, so it must not rely on the
    // creator having stored the handle. In a handler the request simply stays pending.
    if(!in_isr()) yield_if_requested();
    return tcb;
}

void vTaskDelete(TaskHandle_t handle) {
    poll();
    Kernel& kernel = kernel_state();
    Tcb* task = handle == nullptr ? kernel.current : tcb_of(handle);
    KERNEL_ASSERT(task != nullptr);
    // This has to happen while the task still has the priority it was queued under.
    remove_from_ready(task);
    if(task->waiting_on != nullptr) wait_list_remove(task->waiting_on, task);
    remove_from_delayed(task);
    kernel.tasks.erase(std::remove(kernel.tasks.begin(), kernel.tasks.end(), task), kernel.tasks.end());
    task->state = eDeleted;
    // From here on tcb_of asserts for this handle, while eTaskGetState reports eDeleted.
    task->handle->opaque[0] = 0;
    kernel.graveyard.push_back(task);
    if(task == kernel.current) {
        // Does not return for a task that deletes itself. The next task to run frees the control
        // block, which is why it was put in the graveyard first.
        reschedule();
    } else {
        bury_dead();
    }
}

// A blocked task loses its wait and its time-out for good; after vTaskResume it runs on as if
// woken, without a reason recorded. A task that suspends itself stops in reschedule and returns
// from there when resumed.
void vTaskSuspend(TaskHandle_t handle) {
    poll();
    Kernel& kernel = kernel_state();
    Tcb* task = handle == nullptr ? kernel.current : tcb_of(handle);
    remove_from_ready(task);
    if(task->waiting_on != nullptr) wait_list_remove(task->waiting_on, task);
    remove_from_delayed(task);
    task->state = eSuspended;
    if(task == kernel.current) reschedule();
}

void vTaskResume(TaskHandle_t handle) {
    poll();
    Tcb* task = tcb_of(handle);
    // Resuming a ready or blocked task must do nothing, or it would be queued twice or lose its
    // wait.
    if(task->state != eSuspended) return;
    make_ready(task);
    yield_if_requested();
}

void vTaskDelay(TickType_t ticks) {
    poll();
    // No delay entry is made for 0 ticks; the task only lets its equals go first.
    if(ticks == 0) {
        vPortYield();
        return;
    }
    block_current(nullptr, ticks);
}

void vTaskPrioritySet(TaskHandle_t handle, UBaseType_t priority) {
    poll();
    KERNEL_ASSERT(priority < configMAX_PRIORITIES);
    Tcb* task = handle == nullptr ? kernel_state().current : tcb_of(handle);
    // Only the base changes directly. If a held mutex has a waiter at 3, lowering the base from 4
    // to 1 leaves the task running at 3.
    task->base_priority = priority;
    UBaseType_t old = task->priority;
    update_priority(task);
    if(task == kernel_state().current && task->priority < old &&
       top_ready_priority() > static_cast<int>(task->priority)) {
        sim::core::cpu().pendsv = true;
    }
    if(!in_isr()) yield_if_requested();
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t handle) {
    return handle == nullptr ? kernel_state().current->priority : tcb_of(handle)->priority;
}

eTaskState eTaskGetState(TaskHandle_t handle) {
    // The link is tested before tcb_of, which would assert on a deleted task.
    if(handle == nullptr || handle->opaque[0] == 0) return eDeleted;
    Tcb* task = tcb_of(handle);
    if(task == kernel_state().current) return eRunning;
    return task->state;
}

char* pcTaskGetName(TaskHandle_t handle) { return (handle == nullptr ? kernel_state().current : tcb_of(handle))->name; }

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return kernel_state().current != nullptr ? kernel_state().current->handle : nullptr;
}
TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return kernel_state().idle != nullptr ? kernel_state().idle->handle : nullptr;
}

void vTaskStartScheduler(void) {
    poll();
    Kernel& kernel = kernel_state();
    KERNEL_ASSERT(!kernel.started);
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &depth);
    // The idle task guarantees that reschedule finds something to run when all others block. The
    // first task chosen is the highest ready one, and among equals the one created first.
    kernel.idle = create_task(idle_task_main, "(-_-)", depth, nullptr, tskIDLE_PRIORITY, stack, tcb);
    timer_service_start();
    kernel.started = true;
    // The direct call below does the first switch, so an earlier request must not cause a second
    // one.
    sim::core::cpu().pendsv = false;
    reschedule();  // the reset context is left for good
}

void vTaskSuspendAll(void) {
    poll();
    kernel_state().suspended++;
}

BaseType_t xTaskResumeAll(void) {
    Kernel& kernel = kernel_state();
    KERNEL_ASSERT(kernel.suspended > 0);
    // Suspensions nest, and only the outermost call releases the held-back tasks and ticks.
    if(--kernel.suspended > 0) return pdFALSE;
    // Pending tasks join the ready lists before the ticks are replayed, so they stand ahead of
    // equals that those ticks wake.
    for(Tcb* task : kernel.pending_ready) {
        kernel.ready[task->priority].push_back(task);
        if(kernel.current != nullptr && task->priority > kernel.current->priority) sim::core::cpu().pendsv = true;
    }
    kernel.pending_ready.clear();
    if(kernel.pended_ticks > 0) {
        uint64_t n = kernel.pended_ticks;
        kernel.pended_ticks = 0;
        // Replayed one at a time so that each time-out expires at its own tick: three ticks held
        // back at 100 run as 101, 102 and 103.
        for(uint64_t i = 0; i < n; i++) tick_handler();
    }
    // pdTRUE tells the caller that a requested switch was handed to poll here, so no further yield
    // is needed.
    if(!kernel.started || in_isr() || !sim::core::cpu().pendsv) return pdFALSE;
    poll();
    return pdTRUE;
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!kernel_state().started) return taskSCHEDULER_NOT_STARTED;
    return kernel_state().suspended > 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
    poll();
    return static_cast<TickType_t>(kernel_state().tick);
}
TickType_t xTaskGetTickCountFromISR(void) { return static_cast<TickType_t>(kernel_state().tick); }

void vTaskSetTimeOutState(TimeOut_t* timeout) {
    // The 64-bit tick is split over the two fields: 0x100000005 is stored as count 1 and time 5.
    // xTaskCheckForTimeOut joins them again, so a wrap of the low half does no harm.
    timeout->xOverflowCount = static_cast<BaseType_t>(kernel_state().tick >> 32);
    timeout->xTimeOnEntering = static_cast<TickType_t>(kernel_state().tick);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* remaining) {
    if(*remaining == portMAX_DELAY) return pdFALSE;
    uint64_t entered = (static_cast<uint64_t>(timeout->xOverflowCount) << 32) | timeout->xTimeOnEntering;
    uint64_t elapsed = kernel_state().tick - entered;
    if(elapsed >= *remaining) {
        *remaining = 0;
        return pdTRUE;
    }
    *remaining -= static_cast<TickType_t>(elapsed);
    // Restarts the measurement, so that the next call does not subtract the same ticks again. With
    // 10 left and 4 elapsed, 6 remain, and the time-out comes after 6 more.
    vTaskSetTimeOutState(timeout);
    return pdFALSE;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index) {
    Tcb* task = handle == nullptr ? kernel_state().current : tcb_of(handle);
    // A bad index, or a call before any task runs, yields null here, whereas the setter asserts.
    if(task == nullptr || index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    return task->tls[index];
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index, void* value) {
    Tcb* task = handle == nullptr ? kernel_state().current : tcb_of(handle);
    KERNEL_ASSERT(task != nullptr && index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    task->tls[index] = value;
}

BaseType_t xTaskNotifyIndexed(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action) {
    poll();
    Tcb* task = tcb_of(handle);
    uint8_t previous = 0;
    BaseType_t result = apply_notify(task, index, value, action, &previous);
    notify_receiver(task, index, previous);
    // If the notified task has a higher priority, it may run before this call returns.
    if(!in_isr()) yield_if_requested();
    return result;
}

BaseType_t xTaskNotifyIndexedFromISR(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     BaseType_t* woken) {
    Tcb* task = tcb_of(handle);
    uint8_t previous = 0;
    BaseType_t result = apply_notify(task, index, value, action, &previous);
    // Taken before notify_receiver so that an actual change from blocked to ready can be seen.
    bool was_blocked = task->state == eBlocked;
    notify_receiver(task, index, previous);
    // Only ever set to pdTRUE, so the caller has to start it at pdFALSE and may share it between
    // several calls.
    if(woken != nullptr && was_blocked && task->state == eReady && kernel_state().current != nullptr &&
       task->priority > kernel_state().current->priority) {
        *woken = pdTRUE;
    }
    return result;
}

BaseType_t xTaskNotifyWaitIndexed(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                                  TickType_t ticks) {
    poll();
    KERNEL_THREAD_ONLY();
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* self = kernel_state().current;
    // A notification that is already there is consumed at once: no blocking, and clear_on_entry is
    // not applied.
    if(self->notify_state[index] != kReceived) {
        self->notify_value[index] &= ~clear_on_entry;
        // Must be set before blocking, because a sender wakes only a task whose slot it found
        // waiting.
        self->notify_state[index] = kWaiting;
        if(ticks > 0) block_current(nullptr, ticks);
    }
    // The caller sees the value before clear_on_exit. With 0x5 in the slot and 0x1 to clear, it
    // gets 0x5 and 0x4 stays.
    if(value != nullptr) *value = self->notify_value[index];
    BaseType_t result = pdFALSE;
    // After a time-out the slot still reads kWaiting, so the result is pdFALSE and the exit bits
    // are left alone.
    if(self->notify_state[index] == kReceived) {
        self->notify_value[index] &= ~clear_on_exit;
        result = pdTRUE;
    }
    self->notify_state[index] = kNotWaiting;
    return result;
}

// Drops an unread notification but keeps its value. A slot in the waiting state is not touched, so
// a blocked task can still be woken.
BaseType_t xTaskNotifyStateClearIndexed(TaskHandle_t handle, UBaseType_t index) {
    Tcb* task = handle == nullptr ? kernel_state().current : tcb_of(handle);
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if(task->notify_state[index] != kReceived) return pdFAIL;
    task->notify_state[index] = kNotWaiting;
    return pdPASS;
}

// Returns the value from before the clearing and leaves the state alone, so an unread notification
// stays unread.
uint32_t ulTaskNotifyValueClearIndexed(TaskHandle_t handle, UBaseType_t index, uint32_t bits_to_clear) {
    Tcb* task = handle == nullptr ? kernel_state().current : tcb_of(handle);
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    uint32_t old = task->notify_value[index];
    task->notify_value[index] &= ~bits_to_clear;
    return old;
}

// Deleted tasks leave this list at once, even while their control block waits in the graveyard.
UBaseType_t uxTaskGetNumberOfTasks(void) { return kernel_state().tasks.size(); }

// Counts the fill words still intact from the low end, which is the least free space the stack has
// ever had, in words and not bytes.
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t handle) {
    Tcb* task = handle == nullptr ? kernel_state().current : tcb_of(handle);
    uint32_t free_words = 0;
    while(free_words < task->depth && task->stack[free_words] == kStackWord) free_words++;
    return free_words;
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* status, UBaseType_t size, uint32_t* total_run_time) {
    Kernel& kernel = kernel_state();
    UBaseType_t n = 0;
    for(Tcb* task : kernel.tasks) {
        // Extra tasks are dropped without an error, so size should be at least
        // uxTaskGetNumberOfTasks. The list is in creation order.
        if(n >= size) break;
        TaskStatus_t& st = status[n++];
        st.xHandle = task->handle;
        st.pcTaskName = task->name;
        st.xTaskNumber = task->number;
        st.eCurrentState = task == kernel.current ? eRunning : task->state;
        st.uxCurrentPriority = task->priority;
        st.uxBasePriority = task->base_priority;
        // The running task's latest stretch is charged first, or its counter would lack the time
        // since the last switch.
        if(task == kernel.current) sim::core::runtime_charge(&task->runtime);
        st.ulRunTimeCounter = task->runtime;
        st.pxStackBase = task->stack;
        st.pxEndOfStack = task->stack + task->depth - 1;
        st.usStackHighWaterMark = static_cast<uint32_t>(uxTaskGetStackHighWaterMark(task->handle));
    }
    if(total_run_time != nullptr) *total_run_time = sim::core::runtime_total();
    return n;
}

/* ---- Port ---- */

void vPortEnterCritical(void) {
    Kernel& kernel = kernel_state();
    sim::core::cpu().basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    kernel.critical_nesting++;
}

void vPortExitCritical(void) {
    Kernel& kernel = kernel_state();
    KERNEL_ASSERT(kernel.critical_nesting > 0);
    // Only the outermost exit opens the mask: after two entries, the first exit leaves interrupts
    // masked.
    if(--kernel.critical_nesting == 0) cpu_set_basepri(0);
}

// Returns the old mask, which the caller gives back through vPortSetBASEPRI. This pair is not
// counted in critical_nesting.
UBaseType_t ulPortRaiseBASEPRI(void) {
    UBaseType_t old = cpu_get_basepri();
    sim::core::cpu().basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    return old;
}

void vPortSetBASEPRI(UBaseType_t basepri) { cpu_set_basepri(static_cast<uint32_t>(basepri)); }

BaseType_t xPortIsInsideInterrupt(void) { return in_isr() ? pdTRUE : pdFALSE; }

void vPortYield(void) {
    // Without a started scheduler there is no task to switch from, so the call does nothing.
    if(!kernel_state().started) return;
    sim::core::cpu().pendsv = true;
    poll();
}

// Only records the request, so the handler runs on and the switch is taken later.
void vPortYieldFromISR(BaseType_t woken) {
    if(woken != pdFALSE) sim::core::cpu().pendsv = true;
}

void xPortSysTickHandler(void) { tick_handler(); }

}  // extern "C"
