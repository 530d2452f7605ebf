/**
 * @file kite_thread.cpp
 * KiteThread: allocation and configuration, the task body with its state
 * machine, join and reclaim, thread flags and per-thread standard streams.
 */
#include "kite_thread.h"

#include <stdlib.h>
#include <string.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_memory.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_message_queue.h"
#include "kite_thread_i.h"
#include "rtos/rtos.h"

#define TAG "KiteThread"

/** Thread-local pointer holding a task's KiteThread*. */
#define KITE_THREAD_TLS_INDEX 2
/** Notification slot carrying thread flags. */
#define KITE_THREAD_FLAGS_SLOT 1
/** Notification slot on which a joining thread waits for the reclaimer. */
#define KITE_THREAD_JOIN_SLOT 0
// A multiple of 4 itself, so the largest size also passes the alignment test in
// kite_thread_check_stack_size.
#define KITE_THREAD_STACK_SIZE_MAX 262140u
// With 8 finished threads waiting, a ninth blocks in its last queue put until kite_thread_scrub
// takes one out.
#define KITE_THREAD_RECLAIM_QUEUE_LENGTH 8
/** Lets the heap frees of a body's last actions settle before its balance is read. */
#define KITE_THREAD_HEAP_SETTLE_MS 33

// Carries KiteThread pointers from finished threads to kite_thread_scrub. It has to exist before a
// thread body returns or the scrub loop starts.
static KiteMessageQueue* kite_thread_reclaim_queue = NULL;

void kite_thread_init(void) {
    kite_thread_reclaim_queue = kite_message_queue_alloc(KITE_THREAD_RECLAIM_QUEUE_LENGTH, sizeof(KiteThread*));
}

// Gives NULL for a null handle and for a task whose slot is empty, such as one created directly
// through the kernel.
static KiteThread* kite_thread_from_task(TaskHandle_t task) {
    if(task == NULL) return NULL;
    return (KiteThread*)pvTaskGetThreadLocalStoragePointer(task, KITE_THREAD_TLS_INDEX);
}

// The state is stored before the callback runs, so a callback that reads it sees the new value.
// The callback runs in whichever thread makes the change: the starter for Starting, the thread
// itself for Running and Stopping. Stopped does not pass through here; kite_thread_scrub sets it.
static void kite_thread_set_state(KiteThread* thread, KiteThreadState state) {
    thread->state = state;
    if(thread->state_callback != NULL) thread->state_callback(thread, state, thread->state_context);
}

static char* kite_thread_strdup_or_null(const char* text) { return text != NULL ? strdup(text) : NULL; }

/* The common part of every allocation: buffers, application id, priority, heap tracing. */
static void kite_thread_init_common(KiteThread* thread) {
    thread->output.buffer = kite_string_alloc();
    thread->input.unread_buffer = kite_string_alloc();
    KiteThread* parent = kite_thread_get_current();
    const char* appid = "driver";
    // Before the scheduler runs there is no parent to ask, so the id is "driver". Later the
    // parent's id is inherited, or "unknown" is used when the creator is a bare kernel task or has
    // no id.
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        appid = (parent != NULL && parent->appid != NULL) ? parent->appid : "unknown";
    }
    // A copy of its own, so the parent can be freed or renamed without affecting this thread.
    thread->appid = strdup(appid);
    thread->priority = KiteThreadPriorityNormal;
    switch(kite_hal_memory_get_heap_track_mode()) {
        case KiteHalMemoryHeapTrackModeAll: thread->heap_trace_enabled = true; break;
        // In tree mode tracing spreads from a traced parent to the threads it creates, and a
        // thread without a parent is not traced.
        case KiteHalMemoryHeapTrackModeTree:
            thread->heap_trace_enabled = parent != NULL && parent->heap_trace_enabled;
            break;
        default: thread->heap_trace_enabled = false; break;
    }
}

KiteThread* kite_thread_alloc(void) {
    KiteThread* thread = (KiteThread*)malloc(sizeof(KiteThread));
    kite_thread_init_common(thread);
    return thread;
}

// Goes through the setters, so their checks apply and a bad stack size stops the system here. The
// thread keeps normal priority and does not run until kite_thread_start.
KiteThread* kite_thread_alloc_ex(const char* name, uint32_t stack_size, KiteThreadCallback callback, void* context) {
    KiteThread* thread = kite_thread_alloc();
    kite_thread_set_name(thread, name);
    kite_thread_set_stack_size(thread, stack_size);
    kite_thread_set_callback(thread, callback);
    kite_thread_set_context(thread, context);
    return thread;
}

// Sizes are in bytes: 4096 passes, while 0, 4098 (not a multiple of 4) and 262144 (above the
// maximum) stop the system.
static void kite_thread_check_stack_size(size_t size) {
    kite_check(size != 0 && size <= KITE_THREAD_STACK_SIZE_MAX && size % 4 == 0);
}

// Takes the thread and its stack from the pool, which kite_thread_free does not give back. A
// service thread therefore cannot be freed or joined, and its callback must not return.
KiteThread* kite_thread_alloc_service(const char* name, uint32_t stack_size, KiteThreadCallback callback,
                                      void* context) {
    kite_thread_check_stack_size(stack_size);
    KiteThread* thread = (KiteThread*)memmgr_alloc_from_pool(sizeof(KiteThread));
    kite_thread_init_common(thread);
    thread->is_service = true;
    // The stack fields are filled in directly because kite_thread_set_stack_size refuses service
    // threads.
    thread->stack_size = stack_size;
    thread->stack_buffer = (uint32_t*)memmgr_alloc_from_pool(rtos_port_stack_bytes(stack_size));
    kite_thread_set_name(thread, name);
    kite_thread_set_callback(thread, callback);
    kite_thread_set_context(thread, context);
    return thread;
}

void kite_thread_free(KiteThread* thread) {
    kite_check(thread != NULL);
    kite_check(!thread->is_service);
    // Until the thread is stopped, the kernel task still lives in the container and stack that are
    // released here.
    kite_check(thread->state == KiteThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    kite_string_free(thread->output.buffer);
    kite_string_free(thread->input.unread_buffer);
    free(thread);
}

/* Setters configure a thread only while it is stopped: no kernel task exists then. */
static void kite_thread_check_stopped(KiteThread* thread) {
    kite_check(thread != NULL);
    kite_check(thread->state == KiteThreadStateStopped);
}

void kite_thread_set_name(KiteThread* thread, const char* name) {
    kite_thread_check_stopped(thread);
    free(thread->name);
    // The text is copied, so the caller keeps its own string. NULL leaves the thread without a
    // name.
    thread->name = kite_thread_strdup_or_null(name);
}

void kite_thread_set_appid(KiteThread* thread, const char* appid) {
    kite_thread_check_stopped(thread);
    free(thread->appid);
    thread->appid = kite_thread_strdup_or_null(appid);
}

void kite_thread_set_stack_size(KiteThread* thread, size_t size) {
    kite_thread_check_stopped(thread);
    kite_thread_check_stack_size(size);
    kite_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_size = size;
    // The buffer may differ in size from the request, as the port decides how many bytes it needs.
    // stack_size keeps the request, and kite_thread_start repeats the same conversion.
    thread->stack_buffer = (uint32_t*)malloc(rtos_port_stack_bytes(size));
}

void kite_thread_set_callback(KiteThread* thread, KiteThreadCallback callback) {
    kite_thread_check_stopped(thread);
    thread->callback = callback;
}

void kite_thread_set_context(KiteThread* thread, void* context) {
    kite_thread_check_stopped(thread);
    thread->context = context;
}

void kite_thread_set_priority(KiteThread* thread, KiteThreadPriority priority) {
    kite_thread_check_stopped(thread);
    // The unsigned cast turns a negative priority into a huge value, so one comparison rejects
    // both ends.
    kite_check((unsigned)priority < configMAX_PRIORITIES);
    thread->priority = (uint8_t)priority;
}

void kite_thread_set_state_callback(KiteThread* thread, KiteThreadStateCallback callback) {
    kite_thread_check_stopped(thread);
    thread->state_callback = callback;
}

void kite_thread_set_state_context(KiteThread* thread, void* context) {
    kite_thread_check_stopped(thread);
    thread->state_context = context;
}

void kite_thread_set_signal_callback(KiteThread* thread, KiteThreadSignalCallback callback, void* context) {
    kite_check(thread != NULL);
    // Unlike the other setters, this one also works while the thread runs, but only when the
    // thread changes its own handler.
    kite_check(thread->state == KiteThreadStateStopped || thread == kite_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

KiteThreadSignalCallback kite_thread_get_signal_callback(KiteThread* thread) {
    kite_check(thread != NULL);
    return thread->signal_callback;
}

// The handler runs in the caller's context, not in the target thread. False means either that
// there is no handler or that the handler itself returned false.
bool kite_thread_signal(KiteThread* thread, uint32_t signal, void* arg) {
    kite_check(thread != NULL);
    if(thread->signal_callback == NULL) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

KiteThreadState kite_thread_get_state(KiteThread* thread) {
    kite_check(thread != NULL);
    return (KiteThreadState)thread->state;
}

// The id is the thread's own address. It doubles as the kernel task handle, an equality that
// kite_thread_start checks.
KiteThreadId kite_thread_get_id(KiteThread* thread) {
    kite_check(thread != NULL);
    return (KiteThreadId)thread;
}

// Written when the callback returns, so it is meaningful once the thread has been joined; a
// restart overwrites it.
int32_t kite_thread_get_return_code(KiteThread* thread) {
    kite_check(thread != NULL);
    return thread->ret;
}

/* ---- Running ---- */

static void kite_thread_trace_end(KiteThread* thread) {
    kite_delay_ms(KITE_THREAD_HEAP_SETTLE_MS);
    // Read while tracing is still on. A balance other than zero means memory allocated by the
    // thread was not returned, and is logged as an error.
    thread->heap_size = memmgr_heap_get_thread_memory((KiteThreadId)thread);
    kite_log_print_format(thread->heap_size != 0 ? KiteLogLevelError : KiteLogLevelInfo, TAG,
                          "%s allocation balance: %zu", thread->name != NULL ? thread->name : "Thread",
                          thread->heap_size);
    memmgr_heap_disable_thread_trace((KiteThreadId)thread);
}

/* Entry of every kernel task created by kite_thread_start. */
static void kite_thread_body(void* argument) {
    KiteThread* thread = (KiteThread*)argument;
    kite_check(thread != NULL);
    // A fresh task must have an empty slot; a filled one would mean the task already belongs to a
    // thread.
    kite_check(pvTaskGetThreadLocalStoragePointer(NULL, KITE_THREAD_TLS_INDEX) == NULL);
    // Set before the first state change, so that the state callback and the body can already use
    // kite_thread_get_current.
    vTaskSetThreadLocalStoragePointer(NULL, KITE_THREAD_TLS_INDEX, thread);

    kite_check(thread->state == KiteThreadStateStarting);
    kite_thread_set_state(thread, KiteThreadStateRunning);
    // Switched on after the Running callback, so allocations made by that callback stay out of the
    // balance.
    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace((KiteThreadId)thread);

    thread->ret = thread->callback(thread->context);

    // A service thread has no path to reclaim, so returning is treated as fatal.
    if(thread->is_service) kite_crash("Service threads MUST NOT return");
    if(thread->heap_trace_enabled) kite_thread_trace_end(thread);

    kite_check(thread->state == KiteThreadStateRunning);
    // An unfinished line is still in the buffer at this point. It has to go out now, because the
    // task may be deleted as soon as its pointer is queued.
    kite_thread_stdout_flush();
    kite_thread_set_state(thread, KiteThreadStateStopping);

    // The reclaim thread deletes this task; it must never run again.
    kite_check(kite_message_queue_put(kite_thread_reclaim_queue, &thread, KiteWaitForever) == KiteStatusOk);
    // The reclaimer may delete the task before or after this call. Either way it stops using its
    // stack here.
    vTaskSuspend(NULL);
    // Reached only if something resumed the suspended task.
    kite_crash("You are doing it wrong");
}

void kite_thread_start(KiteThread* thread) {
    kite_check(thread != NULL);
    kite_check(thread->callback != NULL);
    kite_check(thread->state == KiteThreadStateStopped);
    kite_check(thread->stack_size != 0 && thread->stack_buffer != NULL);
    // Set before the task exists: a new task of higher priority runs at once, and its body checks
    // for Starting.
    kite_thread_set_state(thread, KiteThreadStateStarting);
    // The kernel counts stack depth in StackType_t units, not bytes: 4096 bytes are 1024 units of
    // 4 bytes.
    uint32_t depth = (uint32_t)(rtos_port_stack_bytes(thread->stack_size) / sizeof(StackType_t));
    TaskHandle_t task = xTaskCreateStatic(kite_thread_body, thread->name, depth, thread, thread->priority,
                                          (StackType_t*)thread->stack_buffer, &thread->container);
    // The handle must equal the thread's address, so the container has to stay the first member of
    // KiteThread. Ids rely on this, since some functions return the thread pointer and others the
    // task handle.
    kite_check((void*)task == (void*)thread);
}

// Waits until the reclaimer has marked the thread Stopped, and always returns true. There is one
// joiner field, so only one thread may wait for a given thread at a time.
bool kite_thread_join(KiteThread* thread) {
    kite_check(thread != NULL);
    kite_check(!thread->is_service);
    // A thread waiting for its own end would never wake.
    kite_check(thread != kite_thread_get_current());
    bool stopped = false;
    // Registered under the same critical section in which the reclaimer stops the thread: either
    // the reclaimer sees the joiner and wakes it, or the joiner sees Stopped.
    KITE_CRITICAL_SECTION {
        stopped = thread->state == KiteThreadStateStopped;
        if(!stopped) thread->joiner = xTaskGetCurrentTaskHandle();
    }
    // The state decides, not the notification: another wake-up on the same slot just leads to one
    // more round. A thread that was already stopped skips the wait.
    while(!stopped) {
        uint32_t ignored;
        xTaskNotifyWaitIndexed(KITE_THREAD_JOIN_SLOT, 0, 0xFFFFFFFFu, &ignored, KiteWaitForever);
        KITE_CRITICAL_SECTION { stopped = thread->state == KiteThreadStateStopped; }
    }
    return true;
}

// The endless loop of the reclaim thread. A thread cannot release the stack it runs on, so
// finished threads hand themselves over here. The task is deleted before Stopped is published,
// because whoever sees Stopped may free or restart the thread and so reuse its container and
// stack.
void kite_thread_scrub(void) {
    for(;;) {
        KiteThread* thread = NULL;
        kite_check(kite_message_queue_get(kite_thread_reclaim_queue, &thread, KiteWaitForever) == KiteStatusOk);
        kite_check(thread != NULL);
        TaskHandle_t task = (TaskHandle_t)&thread->container;
        // The task must still be the one this thread started before it is deleted.
        kite_check(kite_thread_from_task(task) == thread);
        // From here on the old handle no longer leads back to the thread.
        vTaskSetThreadLocalStoragePointer(task, KITE_THREAD_TLS_INDEX, NULL);
        vTaskDelete(task);
        // The state callback may free the thread: the joiner is read with the state change.
        TaskHandle_t joiner = NULL;
        // Written by hand and not through kite_thread_set_state, so that the joiner is taken in
        // the same step and the callback runs outside the critical section.
        KITE_CRITICAL_SECTION {
            thread->state = KiteThreadStateStopped;
            joiner = thread->joiner;
            thread->joiner = NULL;
        }
        // Runs in the reclaim thread, before the joiner is notified.
        if(thread->state_callback != NULL)
            thread->state_callback(thread, KiteThreadStateStopped, thread->state_context);
        // Uses only the local handle, since the thread may be gone after the callback.
        if(joiner != NULL) xTaskNotifyIndexed(joiner, KITE_THREAD_JOIN_SLOT, 1, eSetBits);
    }
}

KiteThread* kite_thread_get_current(void) { return kite_thread_from_task(xTaskGetCurrentTaskHandle()); }

// Returns the raw task handle, so it also works in a bare kernel task, where
// kite_thread_get_current gives NULL.
KiteThreadId kite_thread_get_current_id(void) { return (KiteThreadId)xTaskGetCurrentTaskHandle(); }

void kite_thread_yield(void) {
    // Refused in an interrupt, where there is no thread to give up the processor.
    kite_check(cpu_get_ipsr() == 0);
    taskYIELD();
}

// NULL suspends the calling thread, as kite_thread_body does at its end.
void kite_thread_suspend(KiteThreadId thread_id) { vTaskSuspend((TaskHandle_t)thread_id); }

// Falls back to "system" in an interrupt, for a null id, for a bare kernel task and for a thread
// without an id. Otherwise the text belongs to the thread and is valid until its id is changed or
// it is freed.
const char* kite_thread_get_appid(KiteThreadId thread_id) {
    if(cpu_get_ipsr() != 0 || thread_id == NULL) return "system";
    KiteThread* thread = kite_thread_from_task((TaskHandle_t)thread_id);
    if(thread == NULL || thread->appid == NULL) return "system";
    return thread->appid;
}

const char* kite_thread_get_name(KiteThreadId thread_id) {
    if(thread_id == NULL) return NULL;
    // The kernel copied the name when the task was created, possibly shortened to its own limit,
    // so bare tasks have one too.
    return pcTaskGetName((TaskHandle_t)thread_id);
}

uint32_t kite_thread_get_stack_space(KiteThreadId thread_id) {
    if(cpu_get_ipsr() != 0 || thread_id == NULL) return 0;
    // The smallest amount of stack that was ever free, not the present amount, converted from
    // stack units to bytes. A result of 0 can also mean an interrupt or a null id.
    return (uint32_t)uxTaskGetStackHighWaterMark((TaskHandle_t)thread_id) * sizeof(StackType_t);
}

/* ---- Thread flags ---- */

uint32_t kite_thread_flags_set(KiteThreadId thread_id, uint32_t flags) {
    // Results and errors share one return value, so flags that overlap the error bits are
    // rejected.
    if(thread_id == NULL || (flags & KiteFlagError) != 0) return KiteFlagErrorParameter;
    TaskHandle_t task = (TaskHandle_t)thread_id;
    uint32_t result = 0;
    if(cpu_get_ipsr() != 0) {
        BaseType_t woken = pdFALSE;
        // Clearing with mask 0 only reads the slot. Or-ing in the new flags gives the value after
        // the set: 0x10 with 0x3 reports 0x13.
        result = ulTaskNotifyValueClearIndexed(task, KITE_THREAD_FLAGS_SLOT, 0) | flags;
        xTaskNotifyIndexedFromISR(task, KITE_THREAD_FLAGS_SLOT, flags, eSetBits, &woken);
        // Switches on leaving the interrupt if the flags woke a thread of higher priority.
        portYIELD_FROM_ISR(woken);
        return result;
    }
    // Read and set as one step: a woken waiter must not consume the bits before we report them.
    KITE_CRITICAL_SECTION {
        result = ulTaskNotifyValueClearIndexed(task, KITE_THREAD_FLAGS_SLOT, 0) | flags;
        xTaskNotifyIndexed(task, KITE_THREAD_FLAGS_SLOT, flags, eSetBits);
    }
    return result;
}

// For flags 0x3 with only 0x1 seen, waiting for any is done, while waiting for all is not.
static bool kite_thread_flags_done(uint32_t seen, uint32_t flags, uint32_t options) {
    if(options & KiteFlagWaitAll) return (seen & flags) == flags;
    return (seen & flags) != 0;
}

// The kernel wakes the thread on any notification in this slot, whether or not it satisfies the
// request, so the loop collects bits and waits again with the time left.
uint32_t kite_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(cpu_get_ipsr() != 0) return KiteFlagErrorISR;
    if((flags & KiteFlagError) != 0) return KiteFlagErrorParameter;
    // Only the requested bits are taken from the slot on waking; others stay for a later wait.
    uint32_t clear = (options & KiteFlagNoClear) ? 0 : flags;
    uint32_t seen = 0;
    uint32_t remaining = timeout;
    uint32_t start = kite_get_tick();
    for(;;) {
        uint32_t value = 0;
        if(xTaskNotifyWaitIndexed(KITE_THREAD_FLAGS_SLOT, 0, clear, &value, remaining) != pdTRUE) {
            return timeout == 0 ? KiteFlagErrorResource : KiteFlagErrorTimeout;
        }
        // Bits cleared on an earlier wake-up survive only in seen. Waiting for all of 0x3, a first
        // wake-up with 0x1 gives 0x1, and a second with 0x2 gives 0x3, which completes the wait.
        // The result may also hold unrequested bits from the latest value.
        seen = (seen & flags) | value;
        if(kite_thread_flags_done(seen, flags, options)) return seen;
        if(timeout == 0) return KiteFlagErrorResource;
        if(timeout != KiteWaitForever) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 is 0x20 ticks.
            uint32_t elapsed = kite_get_tick() - start;
            if(elapsed >= timeout) return KiteFlagErrorTimeout;
            // Shrinks the next wait so that repeated wake-ups cannot stretch the total: with a
            // timeout of 10 and 4 ticks gone, 6 remain.
            remaining = timeout - elapsed;
        }
    }
}

/* ---- Standard streams ---- */

static KiteThread* kite_thread_current_checked(void) {
    KiteThread* thread = kite_thread_get_current();
    // The stream buffers live in the KiteThread, so a bare kernel task cannot use these functions.
    kite_check(thread != NULL);
    return thread;
}

static void kite_thread_stdout_send(KiteThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback != NULL) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        kite_log_tx((const uint8_t*)data, size);
    }
}

static void kite_thread_stdout_flush_thread(KiteThread* thread) {
    size_t size = kite_string_size(thread->output.buffer);
    // With nothing pending, the write callback is not called at all.
    if(size == 0) return;
    kite_thread_stdout_send(thread, kite_string_get_cstr(thread->output.buffer), size);
    // Emptied only after sending, because the receiver is given a pointer into this buffer.
    kite_string_reset(thread->output.buffer);
}

void kite_thread_set_stdout_callback(KiteThreadStdoutWriteCallback callback, void* context) {
    KiteThread* thread = kite_thread_current_checked();
    // Text already written goes to the old destination before the switch.
    kite_thread_stdout_flush_thread(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void kite_thread_set_stdin_callback(KiteThreadStdinReadCallback callback, void* context) {
    KiteThread* thread = kite_thread_current_checked();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// Output is buffered by line. NULL data or a size of 0 is a request to flush and returns 0;
// otherwise the full size is reported as written.
size_t kite_thread_stdout_write(const char* data, size_t size) {
    KiteThread* thread = kite_thread_current_checked();
    if(data == NULL || size == 0) {
        kite_thread_stdout_flush_thread(thread);
        return 0;
    }
    if(data[size - 1] == '\n') {
        // A complete line goes out in one piece, after whatever was pending.
        kite_thread_stdout_flush_thread(thread);
        kite_thread_stdout_send(thread, data, size);
        return size;
    }
    // Taken when the data does not end in a newline: "ab\ncd" sends "ab\n" together with earlier
    // pending text and leaves "cd" in the buffer.
    for(size_t i = 0; i < size; i++) {
        kite_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') kite_thread_stdout_flush_thread(thread);
    }
    return size;
}

int32_t kite_thread_stdout_flush(void) {
    kite_thread_stdout_flush_thread(kite_thread_current_checked());
    return 0;
}

// Unread characters come first, then fresh input. With "ab" unread and a size of 5, the callback
// may fill 3 bytes from offset 2, and the result is 2 plus what it read.
size_t kite_thread_stdin_read(char* buffer, size_t size, KiteWait timeout) {
    KiteThread* thread = kite_thread_current_checked();
    KiteString* unread = thread->input.unread_buffer;
    size_t taken = kite_string_size(unread);
    // Never takes more than the caller has room for, which also keeps size - taken from wrapping
    // below zero.
    if(taken > size) taken = size;
    size_t read = 0;
    if(thread->input.read_callback != NULL) {
        read = thread->input.read_callback(buffer + taken, size - taken, timeout, thread->input.context);
    }
    if(taken > 0) {
        memcpy(buffer, kite_string_get_cstr(unread), taken);
        // Drops what was just copied and keeps the rest for the next read: of "abcde" read with
        // size 3, "de" remains.
        kite_string_right(unread, taken);
    }
    return taken + read;
}
