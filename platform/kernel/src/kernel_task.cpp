/**
 * @file kernel_task.cpp
 * Tasks and the scheduler: priority preemption with round-robin among equals
 * at the tick, blocking with time-outs, scheduler suspension, thread-local
 * pointers, indexed notifications and enumeration. Task control blocks live in
 * the callers' StaticTask_t blocks; the kernel never allocates.
 *
 * Locking: every change runs under kernel_port_lock. Switches are only ever
 * requested (kernel_port_request_switch); the port performs them once the lock
 * is released, calling kernel_switch_context to pick the next task. Single-word
 * reads (tick, priority, state) take no lock.
 */
#include <string.h>

#include "kernel_internal.h"

// Must equal tskSTACK_FILL_BYTE repeated in every byte: new stacks are filled bytewise but checked
// word by word against this value.
#define KERNEL_STACK_WORD 0xA5A5A5A5u
/** Words at the low end of every stack that must keep the fill pattern. */
#define KERNEL_STACK_GUARD_WORDS 4u

// A task handle is the address of the caller's StaticTask_t, used directly as a KernelTask.
static_assert(sizeof(KernelTask) <= sizeof(StaticTask_t), "the task block must fit in StaticTask_t");
static_assert(sizeof(void*) != 4 || sizeof(StaticTask_t) == 136, "the chip's task block is 136 bytes");
static_assert(offsetof(KernelTask, saved_sp) == 0, "the switch handler finds the stack pointer at offset 0");

// kernel_switch_context takes the task it picks off its ready list, so a non-empty list at the
// running task's priority means that an equal is waiting. The running task's stored state stays
// eReady. Each ready list is served from the head and refilled at the tail; the delayed lists are
// sorted by wake-up tick.
typedef struct {
    KernelList ready[configMAX_PRIORITIES];
    KernelList delayed[2];    /**< [delayed_index]: wakes before the tick wraps; the other: after */
    KernelList pending_ready; /**< readied while the scheduler was suspended */
    KernelTask* first_task;   /**< creation order */
    KernelTask* last_task;
    KernelTask* idle;
    UBaseType_t task_count;
    TickType_t tick;
    BaseType_t overflows;
    // Ticks that arrived while the scheduler was suspended; xTaskResumeAll replays them.
    uint32_t pended_ticks;
    uint32_t next_number;
    // Nesting depth of vTaskSuspendAll; switching is possible again only at 0.
    UBaseType_t suspended;
    uint8_t delayed_index;
    bool started;
    bool switch_pending; /**< a switch was requested and not yet evaluated */
} Kernel;

static Kernel kernel;
void* volatile kernel_current_task;

#define CURRENT ((KernelTask*)kernel_current_task)

static KernelList* kernel_delayed_list(void) { return &kernel.delayed[kernel.delayed_index]; }
// Flipping the index swaps the roles of the two lists when the tick wraps, without moving any
// task.
static KernelList* kernel_overflow_list(void) { return &kernel.delayed[kernel.delayed_index ^ 1u]; }
static bool kernel_is_delayed_list(const KernelList* list) {
    return list == &kernel.delayed[0] || list == &kernel.delayed[1];
}

static int kernel_top_ready_priority(void) {
    for(int p = configMAX_PRIORITIES - 1; p >= 0; p--) {
        if(!kernel_list_empty(&kernel.ready[p])) return p;
    }
    return -1;
}

static void kernel_request_switch(void) {
    kernel.switch_pending = true;
    kernel_port_request_switch();
}

// Runs when a task is switched out. Stacks are used from the high end downwards, so the lowest
// words are the last to be overwritten and a changed one shows that the stack was used up.
static void kernel_check_stack(const KernelTask* task) {
    for(uint32_t i = 0; i < KERNEL_STACK_GUARD_WORDS; i++) {
        if(task->stack[i] != KERNEL_STACK_WORD) kernel_port_stack_overflow(task->name, task->depth * 4u);
    }
}

/** A task that switches itself away (block, suspend, delete) must not hold the scheduler or a critical section. */
static void kernel_assert_may_switch_away(uint32_t lock) {
    // While suspended, kernel_switch_context returns without switching, so a task that had just
    // marked itself blocked would run on.
    KERNEL_ASSERT(kernel.suspended == 0);
    KERNEL_ASSERT(kernel_port_critical_nesting == 0 && lock == 0);
}

// The task's state_item must already be off every other list. While the scheduler is suspended the
// task is parked in pending_ready, and xTaskResumeAll later moves it to the list of the priority
// it has by then.
static void kernel_make_ready(KernelTask* task) {
    task->state = eReady;
    kernel_list_push_back(kernel.suspended > 0 ? &kernel.pending_ready : &kernel.ready[task->priority],
                          &task->state_item);
    kernel_preempt_for(task);
}

static void kernel_add_to_delayed(KernelTask* task, TickType_t ticks) {
    TickType_t wake = kernel.tick + ticks;
    task->state_item.value = wake;
    // A sum smaller than the current tick has wrapped. At tick 0xFFFFFFF0 a delay of 0x20 gives
    // wake 0x10, which belongs in the overflow list; in the current list it would count as due at
    // the very next tick.
    kernel_list_insert_by_value(wake < kernel.tick ? kernel_overflow_list() : kernel_delayed_list(), &task->state_item);
}

/** Advances the tick by one and wakes the tasks whose time has come. */
static void kernel_advance_tick(void) {
    kernel.tick++;
    if(kernel.tick == 0) {
        kernel.delayed_index ^= 1u;  // every wake-up of the old list was due by now
        kernel.overflows++;
    }
    KernelList* delayed = kernel_delayed_list();
    // The head has the earliest wake-up, so the loop can stop at the first task that is not due.
    // kernel_unblock takes the item off this list, which is what moves the loop on.
    while(!kernel_list_empty(delayed) && delayed->head->value <= kernel.tick) {
        kernel_unblock(KERNEL_TASK_OF_STATE(delayed->head), KernelWakeTimeout);
    }
}

static void kernel_tick_locked(void) {
    if(kernel.suspended > 0) {
        kernel.pended_ticks++;
        return;
    }
    kernel_advance_tick();
    KernelTask* self = CURRENT;
    // The time slice: an equal waiting in the ready list gets its turn at every tick. Higher
    // priorities need no test here, as kernel_make_ready requests their switch.
    if(self != NULL && !kernel_list_empty(&kernel.ready[self->priority])) kernel_request_switch();
}

static void kernel_idle_task(void* argument) {
    (void)argument;
    for(;;) {
        uint32_t lock = kernel_port_lock();
        // The idle task is running here and thus not in this list, so any entry is another task of
        // idle priority. It gets the CPU before the port is allowed to wait for an interrupt.
        bool peer = !kernel_list_empty(&kernel.ready[tskIDLE_PRIORITY]);
        if(peer) kernel_request_switch();
        kernel_port_unlock(lock);
        if(!peer) kernel_port_idle_wait();
    }
}

static KernelTask* kernel_create_task(TaskFunction_t code, const char* name, uint32_t depth, void* parameters,
                                      UBaseType_t priority, StackType_t* stack, StaticTask_t* block) {
    KERNEL_ASSERT(stack != NULL && block != NULL && depth > KERNEL_STACK_GUARD_WORDS * 2);
    KERNEL_ASSERT(priority < configMAX_PRIORITIES);
    KernelTask* task = (KernelTask*)block;
    memset(block, 0, sizeof(*block));
    task->magic = KERNEL_TASK_MAGIC;
    // The block was zeroed above and at most configMAX_TASK_NAME_LEN - 1 characters are copied, so
    // a longer name is cut but still terminated.
    if(name != NULL) strncpy(task->name, name, configMAX_TASK_NAME_LEN - 1);
    task->priority = task->base_priority = (uint8_t)priority;
    task->stack = stack;
    task->depth = depth;
    task->number = ++kernel.next_number;
    // The fill has to come before kernel_port_stack_init, whose initial frame it would otherwise
    // overwrite.
    memset(stack, tskSTACK_FILL_BYTE, (size_t)depth * sizeof(StackType_t));
    task->saved_sp = kernel_port_stack_init(stack, depth, code, parameters);
    if(kernel.last_task != NULL) {
        kernel.last_task->next_created = task;
    } else {
        kernel.first_task = task;
    }
    kernel.last_task = task;
    kernel.task_count++;
    task->state = eBlocked;  // in no list yet
    kernel_make_ready(task);
    return task;
}

static void kernel_forget_task(KernelTask* task) {
    // link points at whichever pointer leads to the task, first_task or a next_created, so
    // removing the first task needs no special case. previous is tracked only to repair last_task.
    KernelTask** link = &kernel.first_task;
    KernelTask* previous = NULL;
    while(*link != NULL && *link != task) {
        previous = *link;
        link = &(*link)->next_created;
    }
    if(*link == NULL) return;
    *link = task->next_created;
    if(kernel.last_task == task) kernel.last_task = previous;
    kernel.task_count--;
}

// Counts untouched words from the low end, which gives the smallest free space the stack has ever
// had, in words: a stack of 256 whose lowest 100 still hold the pattern yields 100.
static uint32_t kernel_free_stack_words(const KernelTask* task) {
    uint32_t words = 0;
    while(words < task->depth && task->stack[words] == KERNEL_STACK_WORD) words++;
    return words;
}

/* ---- Shared with the object modules ---- */

KernelTask* kernel_task_of(TaskHandle_t handle) {
    KERNEL_ASSERT(handle != NULL);
    KernelTask* task = (KernelTask*)handle;
    KERNEL_ASSERT(task->magic == KERNEL_TASK_MAGIC);
    return task;
}

// NULL stands for the running task; before the first switch there is none and the result is NULL.
KernelTask* kernel_task_or_self(TaskHandle_t handle) { return handle == NULL ? CURRENT : kernel_task_of(handle); }
KernelTask* kernel_current(void) { return CURRENT; }
bool kernel_started(void) { return kernel.started; }

// Keeps the list in falling priority and, among equals, in order of arrival, so the head is the
// waiter to serve first. Inserting priority 3 into 5, 3, 1 passes the existing 3 and lands before
// the 1.
void kernel_wait_list_insert(KernelList* list, KernelTask* task) {
    KernelListItem* before = list->head;
    while(before != NULL && KERNEL_TASK_OF_EVENT(before)->priority >= task->priority) before = before->next;
    kernel_list_insert_before(list, before, &task->event_item);
}

// Only a strictly higher priority preempts; an equal waits for the tick or for a yield.
void kernel_preempt_for(KernelTask* task) {
    if(kernel.started && CURRENT != NULL && task->priority > CURRENT->priority) kernel_request_switch();
}

// Ends a wait for either cause, event or time-out, by taking the task off both the object's list
// and the delayed list; otherwise the other cause could wake it a second time. The state test
// leaves a suspended task suspended.
void kernel_unblock(KernelTask* task, KernelWake reason) {
    kernel_list_remove(&task->event_item);
    if(kernel_is_delayed_list(task->state_item.list)) kernel_list_remove(&task->state_item);
    task->wake = (uint8_t)reason;
    if(task->state == eBlocked) kernel_make_ready(task);
}

// Call with the lock held; it is released while the task sleeps and held again on return, so
// anything read before the call may have changed. A NULL list means no object is waited for, and
// portMAX_DELAY sets no time-out. The result is KernelWakeNone if the task was suspended during
// the wait and then resumed.
KernelWake kernel_block_current(KernelList* list, TickType_t ticks, uint32_t* lock) {
    KERNEL_THREAD_ONLY();
    KernelTask* self = CURRENT;
    KERNEL_ASSERT(kernel.started && self != NULL);
    kernel_assert_may_switch_away(*lock);
    self->wake = KernelWakeNone;
    self->state = eBlocked;
    if(list != NULL) kernel_wait_list_insert(list, self);
    if(ticks != portMAX_DELAY) kernel_add_to_delayed(self, ticks);
    kernel_request_switch();
    kernel_port_unlock(*lock);  // switched out here until woken
    *lock = kernel_port_lock();
    return (KernelWake)self->wake;
}

// Recomputes the effective priority as the highest of the base priority and the top waiters of all
// held mutexes. With base 2 and top waiters 5 and 3 the task runs at 5; once the first mutex is
// gone from the list it drops to 3, not to 2.
void kernel_update_priority(KernelTask* task) {
    UBaseType_t effective = task->base_priority;
    for(struct KernelQueue* mutex = task->held_mutexes; mutex != NULL; mutex = kernel_mutex_next_held(mutex)) {
        UBaseType_t waiter = kernel_mutex_top_waiter_priority(mutex);
        if(waiter > effective) effective = waiter;
    }
    if(effective == task->priority) return;
    // Tested before the priority changes, because the old priority names the list the task is in.
    // A task in pending_ready or a delayed list stays there, as neither is ordered by priority.
    bool queued_ready = task->state_item.list == &kernel.ready[task->priority];
    if(queued_ready) kernel_list_remove(&task->state_item);
    task->priority = (uint8_t)effective;
    if(queued_ready) kernel_list_push_back(&kernel.ready[effective], &task->state_item);
    KernelList* waiting_on = task->event_item.list;
    if(waiting_on != NULL) {
        // The wait list is sorted by priority, so the task has to be inserted afresh at its new
        // place.
        kernel_list_remove(&task->event_item);
        kernel_wait_list_insert(waiting_on, task);
    }
    // Looks at all ready tasks rather than just this one: lowering the running task can let a
    // third task outrank it.
    if(kernel.started && CURRENT != NULL && kernel_top_ready_priority() > (int)CURRENT->priority) {
        kernel_request_switch();
    }
}

/* ---- Called by the ports ---- */

void kernel_switch_context(void) {
    if(kernel.suspended > 0) return;  // taken when the scheduler resumes
    kernel.switch_pending = false;
    KernelTask* prev = CURRENT;
    int top = kernel_top_ready_priority();
    bool prev_runnable = prev != NULL && prev->state == eReady;
    // The comparison is strict so that equals take turns. With the running task at 3 and the best
    // ready task at 2 nothing changes; with the best at 3, the running task goes to the back and
    // the other one runs.
    if(prev_runnable && top < (int)prev->priority) return;
    KERNEL_ASSERT(top >= 0);  // the idle task is always ready
    // A task leaving the CPU, preempted or yielding, goes behind its equals: round-robin across
    // preemptions too.
    if(prev_runnable) kernel_list_push_back(&kernel.ready[prev->priority], &prev->state_item);
    KernelListItem* head = kernel.ready[top].head;
    kernel_list_remove(head);
    KernelTask* next = KERNEL_TASK_OF_STATE(head);
    if(next == prev) return;
    if(prev != NULL) {
        kernel_check_stack(prev);
        // Critical nesting belongs to a task, not to the CPU: the outgoing count is stored here
        // and the incoming task's own count restored below.
        prev->critical_nesting = (uint16_t)kernel_port_critical_nesting;
    }
    kernel_port_charge_runtime(prev != NULL ? &prev->runtime : NULL);
    kernel_port_critical_nesting = next->critical_nesting;
    kernel_current_task = next;
}

void kernel_tick(void) {
    uint32_t lock = kernel_port_lock();
    kernel_tick_locked();
    kernel_port_unlock(lock);
}

// Has the effect of many ticks without looping over each one, except that it requests no time
// slices. From tick 100 with a wake-up at 150, stepping 70 jumps to 149 with 21 left, advances to
// 150 and wakes the task, then adds the last 20 to reach 170.
void kernel_step_ticks(uint32_t ticks) {
    uint32_t lock = kernel_port_lock();
    if(kernel.suspended > 0) {
        kernel.pended_ticks += ticks;
        ticks = 0;
    }
    while(ticks > 0) {
        // Jump straight to the tick before the next event: a wake-up, or the wrap of the count.
        KernelList* delayed = kernel_delayed_list();
        // Held in 64 bits because the distance to the wrap is a full 2^32 when the tick is 0. The
        // distance has to be at least 1, or the subtraction of 1 below would wrap.
        uint64_t to_event =
            !kernel_list_empty(delayed) ? (uint64_t)(delayed->head->value - kernel.tick) : (1ull << 32) - kernel.tick;
        if(ticks < to_event) {
            kernel.tick += ticks;
            break;
        }
        kernel.tick += (TickType_t)(to_event - 1);
        ticks -= (uint32_t)(to_event - 1);
        kernel_advance_tick();
        ticks--;
    }
    kernel_port_unlock(lock);
}

// UINT32_MAX means that no wake-up is scheduled, so a real distance is capped one below it.
uint32_t kernel_ticks_to_next_wake(void) {
    uint32_t lock = kernel_port_lock();
    uint64_t distance = UINT64_MAX;
    if(!kernel_list_empty(kernel_delayed_list())) {
        distance = kernel_delayed_list()->head->value - kernel.tick;
    } else if(!kernel_list_empty(kernel_overflow_list())) {
        // The wake-up lies beyond the wrap: the distance is the rest of this round plus the value
        // itself. At tick 0xFFFFFFF0 with head value 0x10 that is 16 + 16 = 32.
        distance = ((1ull << 32) - kernel.tick) + kernel_overflow_list()->head->value;
    }
    kernel_port_unlock(lock);
    if(distance == UINT64_MAX) return UINT32_MAX;
    // Pended ticks have already passed but are not yet in kernel.tick, so they shorten the wait; 0
    // means the wake-up is due as soon as they are replayed.
    distance = distance > kernel.pended_ticks ? distance - kernel.pended_ticks : 0;
    return distance < UINT32_MAX ? (uint32_t)distance : UINT32_MAX - 1u;
}

bool kernel_has_ready_task(void) {
    return kernel_top_ready_priority() >= 0 || !kernel_list_empty(&kernel.pending_ready);
}

uint32_t* kernel_current_runtime_counter(void) { return CURRENT != NULL ? &CURRENT->runtime : NULL; }
uint32_t* kernel_idle_runtime_counter(void) { return kernel.idle != NULL ? &kernel.idle->runtime : NULL; }

/* ======================================================================== */
/* Kernel interface                                                         */
/* ======================================================================== */

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* tcb) {
    uint32_t lock = kernel_port_lock();
    kernel_create_task(code, name, stack_depth, parameters, priority, stack, tcb);
    kernel_port_unlock(lock);
    return tcb;
}

/* Takes `task` off every list for a delete or a suspend; true when it is the caller, which must switch away. */
static bool kernel_task_leave_lists(KernelTask* task, uint32_t lock) {
    KERNEL_ASSERT(task != NULL);
    bool self = task == CURRENT && kernel.started;
    if(self) kernel_assert_may_switch_away(lock);
    kernel_list_remove(&task->state_item);
    kernel_list_remove(&task->event_item);
    return self;
}

// The eDeleted state keeps kernel_switch_context from queueing the task again, and the cleared
// magic makes later uses of the handle assert. A task deleting itself still runs on its stack
// until the switch, which also reads its control block, so neither may be reused before then.
void vTaskDelete(TaskHandle_t handle) {
    uint32_t lock = kernel_port_lock();
    KernelTask* task = kernel_task_or_self(handle);
    bool self = kernel_task_leave_lists(task, lock);
    kernel_forget_task(task);
    task->state = eDeleted;
    task->magic = 0;
    kernel_port_task_deleted(task->saved_sp, task->stack, task->depth, self);
    if(self) kernel_request_switch();
    kernel_port_unlock(lock);
}

// Cancels any wait in progress together with its time-out. A notification sent meanwhile is
// recorded but does not wake the task; only vTaskResume does.
void vTaskSuspend(TaskHandle_t handle) {
    uint32_t lock = kernel_port_lock();
    KernelTask* task = kernel_task_or_self(handle);
    bool self = kernel_task_leave_lists(task, lock);
    task->state = eSuspended;
    if(self) kernel_request_switch();
    kernel_port_unlock(lock);
}

// Has no effect unless the task is suspended. A wait that was cut short by the suspend is not
// taken up again.
void vTaskResume(TaskHandle_t handle) {
    uint32_t lock = kernel_port_lock();
    KernelTask* task = kernel_task_of(handle);
    if(task->state == eSuspended) kernel_make_ready(task);
    kernel_port_unlock(lock);
}

void vTaskDelay(TickType_t ticks) {
    if(ticks == 0) {
        vPortYield();
        return;
    }
    uint32_t lock = kernel_port_lock();
    // portMAX_DELAY sets no wake-up here, so such a delay does not end by time.
    kernel_block_current(NULL, ticks, &lock);
    kernel_port_unlock(lock);
}

void vTaskPrioritySet(TaskHandle_t handle, UBaseType_t priority) {
    uint32_t lock = kernel_port_lock();
    KERNEL_ASSERT(priority < configMAX_PRIORITIES);
    KernelTask* task = kernel_task_or_self(handle);
    // Only the base is set. If a held mutex has a waiter of priority 4, setting 1 leaves the task
    // running at 4 until that waiter or the mutex is gone and the priority is recomputed.
    task->base_priority = (uint8_t)priority;
    kernel_update_priority(task);
    kernel_port_unlock(lock);
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t handle) { return kernel_task_or_self(handle)->priority; }

eTaskState eTaskGetState(TaskHandle_t handle) {
    KernelTask* task = (KernelTask*)handle;
    // Checks magic directly instead of through kernel_task_of, so that a deleted task is reported
    // as eDeleted rather than failing an assertion.
    if(task == NULL || task->magic != KERNEL_TASK_MAGIC) return eDeleted;
    if(task == CURRENT) return eRunning;
    return (eTaskState)task->state;
}

char* pcTaskGetName(TaskHandle_t handle) { return kernel_task_or_self(handle)->name; }

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return (TaskHandle_t)kernel_current_task; }
TaskHandle_t xTaskGetIdleTaskHandle(void) { return (TaskHandle_t)kernel.idle; }

void vTaskStartScheduler(void) {
    (void)kernel_port_lock();
    KERNEL_ASSERT(!kernel.started);
    StaticTask_t* tcb = NULL;
    StackType_t* stack = NULL;
    uint32_t depth = 0;
    vApplicationGetIdleTaskMemory(&tcb, &stack, &depth);
    // Created while started is still false, so no switch is requested yet. It also guarantees that
    // the first kernel_switch_context finds a ready task.
    kernel.idle = kernel_create_task(kernel_idle_task, "(-_-)", depth, NULL, tskIDLE_PRIORITY, stack, tcb);
    kernel_timer_service_start();
    kernel.started = true;
    kernel_switch_context();
    kernel_port_start_first_task();  // the reset context is left for good
}

// Calls nest, and each needs its own xTaskResumeAll. Interrupts go on: the tasks they ready and
// the ticks they count are held back until the last resume.
void vTaskSuspendAll(void) {
    uint32_t lock = kernel_port_lock();
    kernel.suspended++;
    kernel_port_unlock(lock);
}

BaseType_t xTaskResumeAll(void) {
    uint32_t lock = kernel_port_lock();
    KERNEL_ASSERT(kernel.suspended > 0);
    if(--kernel.suspended > 0) {
        kernel_port_unlock(lock);
        return pdFALSE;
    }
    while(!kernel_list_empty(&kernel.pending_ready)) {
        KernelListItem* item = kernel.pending_ready.head;
        kernel_list_remove(item);
        KernelTask* task = KERNEL_TASK_OF_STATE(item);
        kernel_list_push_back(&kernel.ready[task->priority], item);
        kernel_preempt_for(task);
    }
    uint32_t pended = kernel.pended_ticks;
    kernel.pended_ticks = 0;
    // suspended has to be 0 by now, or kernel_tick_locked would merely count these ticks again.
    // Replaying them one by one wakes each sleeper in order and handles a wrap on the way.
    for(uint32_t i = 0; i < pended; i++) kernel_tick_locked();
    BaseType_t switched = kernel.started && !kernel_port_in_isr() && kernel.switch_pending ? pdTRUE : pdFALSE;
    if(switched) kernel_port_request_switch();  // one requested while suspended was not taken
    kernel_port_unlock(lock);
    return switched;
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!kernel.started) return taskSCHEDULER_NOT_STARTED;
    return kernel.suspended > 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
    uint32_t lock = kernel_port_lock();
    TickType_t tick = kernel.tick;
    kernel_port_unlock(lock);
    return tick;
}

TickType_t xTaskGetTickCountFromISR(void) { return kernel.tick; }

/** The tick count with its wraps, read consistently without the lock. */
static uint64_t kernel_wide_tick(void) {
    for(;;) {
        BaseType_t overflows = kernel.overflows;
        TickType_t tick = kernel.tick;
        if(overflows == kernel.overflows) return ((uint64_t)(uint32_t)overflows << 32) | tick;
    }
}

void vTaskSetTimeOutState(TimeOut_t* timeout) {
    uint64_t now = kernel_wide_tick();
    timeout->xOverflowCount = (BaseType_t)(now >> 32);
    timeout->xTimeOnEntering = (TickType_t)now;
}

// Takes the elapsed ticks off remaining and restarts the stamp, so repeated calls do not count the
// same time twice. Entered at 0xFFFFFFF0 and checked 16 ticks after the wrap, 32 have elapsed and
// a remaining 100 becomes 68. portMAX_DELAY never expires.
BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* remaining) {
    if(*remaining == portMAX_DELAY) return pdFALSE;
    uint64_t entered = ((uint64_t)(uint32_t)timeout->xOverflowCount << 32) | timeout->xTimeOnEntering;
    uint64_t elapsed = kernel_wide_tick() - entered;
    if(elapsed >= *remaining) {
        *remaining = 0;
        return pdTRUE;
    }
    *remaining -= (TickType_t)elapsed;
    vTaskSetTimeOutState(timeout);
    return pdFALSE;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index) {
    KernelTask* task = kernel_task_or_self(handle);
    if(task == NULL || index < 0 || index >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return NULL;
    return task->tls[index];
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t handle, BaseType_t index, void* value) {
    KernelTask* task = kernel_task_or_self(handle);
    KERNEL_ASSERT(task != NULL && index >= 0 && index < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    task->tls[index] = value;
}

/* ---- Notifications ---- */

static BaseType_t kernel_apply_notify(KernelTask* task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                      uint8_t* previous) {
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    *previous = task->notify_state[index];
    task->notify_state[index] = KernelNotifyReceived;
    switch(action) {
        case eSetBits: task->notify_value[index] |= value; break;
        case eIncrement: task->notify_value[index]++; break;
        case eSetValueWithOverwrite: task->notify_value[index] = value; break;
        case eSetValueWithoutOverwrite:
            // An unread notification keeps its value and the sender gets pdFAIL; this is the only
            // action that can fail.
            if(*previous == KernelNotifyReceived) return pdFAIL;
            task->notify_value[index] = value;
            break;
        case eNoAction: break;
    }
    return pdPASS;
}

/* A task waiting for a notification blocks on no object's list. */
static void kernel_wake_notified(KernelTask* task, uint8_t previous) {
    if(previous == KernelNotifyWaiting && task->event_item.list == NULL && task->state == eBlocked) {
        kernel_unblock(task, KernelWakeEvent);
    }
}

BaseType_t xTaskNotifyIndexed(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action) {
    uint32_t lock = kernel_port_lock();
    KernelTask* task = kernel_task_of(handle);
    uint8_t previous = 0;
    BaseType_t result = kernel_apply_notify(task, index, value, action, &previous);
    kernel_wake_notified(task, previous);
    kernel_port_unlock(lock);
    return result;
}

BaseType_t xTaskNotifyIndexedFromISR(TaskHandle_t handle, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     BaseType_t* woken) {
    uint32_t lock = kernel_port_lock();
    KernelTask* task = kernel_task_of(handle);
    uint8_t previous = 0;
    BaseType_t result = kernel_apply_notify(task, index, value, action, &previous);
    bool was_blocked = task->state == eBlocked;
    kernel_wake_notified(task, previous);
    // woken is only ever set, never cleared, so one variable can collect the result of several
    // calls and has to be initialised by the caller.
    if(woken != NULL && was_blocked && task->state == eReady && CURRENT != NULL && task->priority > CURRENT->priority) {
        *woken = pdTRUE;
    }
    kernel_port_unlock(lock);
    return result;
}

BaseType_t xTaskNotifyWaitIndexed(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                                  TickType_t ticks) {
    uint32_t lock = kernel_port_lock();
    KERNEL_THREAD_ONLY();
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    KernelTask* self = CURRENT;
    // A notification already received is taken at once, without blocking and without applying
    // clear_on_entry. Otherwise the waiting state is set under the lock before blocking, since
    // kernel_wake_notified wakes only a task marked so.
    if(self->notify_state[index] != KernelNotifyReceived) {
        self->notify_value[index] &= ~clear_on_entry;
        self->notify_state[index] = KernelNotifyWaiting;
        if(ticks > 0) kernel_block_current(NULL, ticks, &lock);
    }
    // The value is handed out before clear_on_exit is applied, and also on a time-out, so only the
    // return value tells whether a notification came.
    if(value != NULL) *value = self->notify_value[index];
    BaseType_t result = pdFALSE;
    if(self->notify_state[index] == KernelNotifyReceived) {
        self->notify_value[index] &= ~clear_on_exit;
        result = pdTRUE;
    }
    self->notify_state[index] = KernelNotifyNotWaiting;
    kernel_port_unlock(lock);
    return result;
}

// Discards only a received notification; the slot's value and a waiting state stay as they are.
BaseType_t xTaskNotifyStateClearIndexed(TaskHandle_t handle, UBaseType_t index) {
    uint32_t lock = kernel_port_lock();
    KernelTask* task = kernel_task_or_self(handle);
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    BaseType_t result = pdFAIL;
    if(task->notify_state[index] == KernelNotifyReceived) {
        task->notify_state[index] = KernelNotifyNotWaiting;
        result = pdPASS;
    }
    kernel_port_unlock(lock);
    return result;
}

uint32_t ulTaskNotifyValueClearIndexed(TaskHandle_t handle, UBaseType_t index, uint32_t bits_to_clear) {
    uint32_t lock = kernel_port_lock();
    KernelTask* task = kernel_task_or_self(handle);
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    uint32_t old = task->notify_value[index];
    // Returns the value from before the clear: 0x0F with bits 0x03 returns 0x0F and leaves 0x0C.
    // The slot's state is untouched.
    task->notify_value[index] &= ~bits_to_clear;
    kernel_port_unlock(lock);
    return old;
}

/* ---- Enumeration (callers suspend the scheduler) ---- */

UBaseType_t uxTaskGetNumberOfTasks(void) { return kernel.task_count; }

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t handle) {
    return kernel_free_stack_words(kernel_task_or_self(handle));
}

// Fills entries in creation order and stops silently at size, so a short array loses the newest
// tasks. The return value is the number of entries written.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* status, UBaseType_t size, uint32_t* total_run_time) {
    UBaseType_t n = 0;
    for(KernelTask* task = kernel.first_task; task != NULL && n < size; task = task->next_created) {
        TaskStatus_t* st = &status[n++];
        st->xHandle = (TaskHandle_t)task;
        st->pcTaskName = task->name;
        st->xTaskNumber = task->number;
        st->eCurrentState = task == CURRENT ? eRunning : (eTaskState)task->state;
        st->uxCurrentPriority = task->priority;
        st->uxBasePriority = task->base_priority;
        // Brings the running task's counter up to date first; otherwise it would lack the time
        // since its last switch.
        if(task == CURRENT) kernel_port_charge_runtime(&task->runtime);
        st->ulRunTimeCounter = task->runtime;
        st->pxStackBase = task->stack;
        st->pxEndOfStack = task->stack + task->depth - 1;
        st->usStackHighWaterMark = kernel_free_stack_words(task);
    }
    if(total_run_time != NULL) *total_run_time = kernel_port_runtime_total();
    return n;
}
