/**
 * @file kernel_internal.h
 * The simulated real-time kernel: task control blocks, ready and delayed lists,
 * wait lists, and the operations the object modules share. All state lives on
 * the simulation's host thread; "atomic" here means no switch point in between.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "../core/sim_internal.h"
#include "rtos/rtos.h"

namespace sim::kernel {

struct Queue;

enum class Wake : uint8_t { None, Event, Timeout };

enum NotifyState : uint8_t { kNotWaiting = 0, kWaiting = 1, kReceived = 2 };

struct Tcb;

/** Tasks blocked on one object, most urgent first, FIFO among equals. */
struct WaitList {
    std::vector<Tcb*> tasks;
    bool empty() const { return tasks.empty(); }
    Tcb* front() const { return tasks.front(); }
};

struct Tcb {
    StaticTask_t* handle = nullptr;
    core::Context ctx;
    char name[configMAX_TASK_NAME_LEN] = {};
    UBaseType_t priority = 0;       // effective (with inheritance)
    UBaseType_t base_priority = 0;  // as set by the firmware
    eTaskState state = eReady;      // eReady also for the running task
    TaskFunction_t code = nullptr;
    void* arg = nullptr;
    StackType_t* stack = nullptr;  // lowest word
    uint32_t depth = 0;            // words
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS] = {};
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint64_t wake_tick = UINT64_MAX;  // absolute tick of a timed wait
    WaitList* waiting_on = nullptr;
    Wake wake = Wake::None;
    uint32_t runtime = 0;
    UBaseType_t number = 0;
    std::vector<Queue*> held_mutexes;
    // Event-group wait.
    EventBits_t eg_bits = 0;
    bool eg_all = false;
    bool eg_clear = false;
    EventBits_t eg_result = 0;
};

/** The control block behind a handle, checked (a stale or foreign handle is a kernel assertion). */
Tcb* tcb_of(TaskHandle_t handle);
Tcb* current();
uint64_t tick();

/** Makes a blocked or new task ready; requests a switch when it outranks the running task. */
void make_ready(Tcb* task);
/** Blocks the running task on `list` (may be null: a plain delay) for `ticks` (portMAX_DELAY: no limit)
 * and switches away; returns how the wait ended. */
Wake block_current(WaitList* list, TickType_t ticks);
/** Ends the wait of `task` (on its list and its timer) and makes it ready. */
void unblock(Tcb* task, Wake reason);
/** In a thread: takes a requested switch now. */
void yield_if_requested();
/** Re-evaluates `task`'s effective priority (mutex inheritance) and moves it between lists. */
void update_priority(Tcb* task);
/** Kernel assertion: reports to the firmware's hook. */
#define KERNEL_ASSERT(x) configASSERT(x)
/** True in an exception handler. */
bool in_isr();
/** Stops a thread-only call made from an interrupt. */
#define KERNEL_THREAD_ONLY() KERNEL_ASSERT(!::sim::kernel::in_isr())

void wait_list_insert(WaitList* list, Tcb* task);
void wait_list_remove(WaitList* list, Tcb* task);

/** Highest priority among the tasks waiting to take `mutex` (0 when none). */
UBaseType_t queue_top_waiter_priority(Queue* mutex);

/** Creates the timer service task and its command queue (at scheduler start). */
void timer_service_start();

}  // namespace sim::kernel
