/**
 * @file kernel_port_host.cpp
 * The kernel's host port. Each task is a fiber of the simulated CPU: its first
 * stack frame is a fiber context placed at the top of its stack, and the
 * switch the kernel requests (PendSV on the chip) is taken at the CPU's next
 * switch point with nothing masking it. The kernel lock is the CPU model's
 * BASEPRI; taking it is a switch point, as every kernel call is on this port.
 * Ticks come from the simulated clock; after an idle period in virtual time the
 * ticks that passed are stepped at once.
 *
 * Everything runs on the simulation's host thread.
 */
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include "../core/sim_internal.h"
#include "cpu/cpu.h"
#include "rtos/kernel_port.h"

namespace {

/* What the port keeps of a task, at the top of its stack. */
struct TaskFrame {
    sim::core::Context ctx;
    TaskFunction_t code = nullptr;
    void* arg = nullptr;
};

struct DeadStack {
    StackType_t* stack;
    uint32_t words;
};

uint64_t g_processed_ticks = 0;
TaskFrame* g_dying = nullptr;          // deleted itself: switched out for good
std::vector<DeadStack> g_dead_stacks;  // to hand back to the sanitizer once left

TaskFrame* frame_of(void* task) { return task != nullptr ? *static_cast<TaskFrame**>(task) : nullptr; }

/* A deleted task's stack is firmware heap again: the sanitizer forgets its fiber frames. */
void bury_dead() {
#if defined(__SANITIZE_ADDRESS__)
    for(const DeadStack& dead : g_dead_stacks) {
        ASAN_UNPOISON_MEMORY_REGION(dead.stack, static_cast<size_t>(dead.words) * sizeof(StackType_t));
    }
#endif
    g_dead_stacks.clear();
}

void task_entry(void* arg) {
    auto* frame = static_cast<TaskFrame*>(arg);
    bury_dead();
    frame->code(frame->arg);
    // Task functions must never return.
    rtos_assert_failed(__FILE__, __LINE__);
}

}  // namespace

namespace sim::core::kernel {

void tick_handler() {
    g_processed_ticks++;
    kernel_tick();
}

void step_ticks(uint64_t ticks) {
    g_processed_ticks += ticks;
    while(ticks > 0) {
        const uint32_t step = ticks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ticks);
        kernel_step_ticks(step);
        ticks -= step;
    }
}

uint64_t processed_ticks() { return g_processed_ticks; }

uint64_t next_wake_tick() {
    const uint32_t distance = kernel_ticks_to_next_wake();
    return distance == UINT32_MAX ? UINT64_MAX : g_processed_ticks + distance;
}

void switch_context() {
    void* prev = kernel_current_task;
    TaskFrame* from = frame_of(prev);
    kernel_switch_context();
    if(kernel_current_task == prev) return;
    TaskFrame* to = frame_of(kernel_current_task);
    cpu().running = &to->ctx;
    if(from == nullptr || from == g_dying) {
        g_dying = nullptr;
        context_switch_final(&to->ctx);
    }
    context_switch(&from->ctx, &to->ctx);
    bury_dead();
}

bool scheduler_started() { return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED; }
bool has_ready_task() { return kernel_has_ready_task(); }
bool scheduler_suspended() { return xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED; }
uint32_t* current_runtime_counter() { return kernel_current_runtime_counter(); }
uint32_t* idle_runtime_counter() { return kernel_idle_runtime_counter(); }

}  // namespace sim::core::kernel

using sim::core::cpu;
using sim::core::poll;

extern "C" {

volatile uint32_t kernel_port_critical_nesting = 0;

uint32_t kernel_port_lock(void) {
    if(cpu().ipsr == 0) poll();
    const uint32_t previous = cpu().basepri;
    if(previous == 0 || previous > configMAX_SYSCALL_INTERRUPT_PRIORITY)
        cpu().basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    return previous;
}

void kernel_port_unlock(uint32_t previous) {
    cpu().basepri = previous;
    // Nothing raises an interrupt inside the kernel: only a requested switch is new.
    if(previous == 0 && cpu().pendsv && cpu().ipsr == 0) poll();
}

bool kernel_port_in_isr(void) { return cpu().ipsr != 0; }

void kernel_port_request_switch(void) { cpu().pendsv = true; }

StackType_t* kernel_port_stack_init(StackType_t* stack, uint32_t words, TaskFunction_t code, void* arg) {
    const auto top = reinterpret_cast<uintptr_t>(stack + words);
    const auto at = (top - sizeof(TaskFrame)) & ~static_cast<uintptr_t>(alignof(std::max_align_t) - 1);
    auto* frame = new(reinterpret_cast<void*>(at)) TaskFrame;
    frame->code = code;
    frame->arg = arg;
    sim::core::context_make(&frame->ctx, stack, at - reinterpret_cast<uintptr_t>(stack), task_entry, frame);
    return reinterpret_cast<StackType_t*>(frame);
}

void kernel_port_start_first_task(void) {
    cpu().pendsv = false;
    cpu().basepri = 0;
    TaskFrame* first = frame_of(kernel_current_task);
    cpu().running = &first->ctx;
    sim::core::context_switch_final(&first->ctx);
}

void kernel_port_idle_wait(void) { cpu_wfi(); }

void kernel_port_charge_runtime(uint32_t* counter) { sim::core::runtime_charge(counter); }

uint32_t kernel_port_runtime_total(void) { return sim::core::runtime_total(); }

void kernel_port_task_deleted(StackType_t* saved_sp, StackType_t* stack, uint32_t words, bool running) {
    if(running) g_dying = reinterpret_cast<TaskFrame*>(saved_sp);
    g_dead_stacks.push_back({stack, words});
    if(!running) bury_dead();
}

void kernel_port_stack_overflow(const char* task_name, uint32_t stack_bytes) {
    std::fprintf(stderr, "sim: stack overflow in task \"%s\" (its %u-byte stack is exhausted)\n", task_name,
                 static_cast<unsigned>(stack_bytes));
    std::abort();
}

/* ---- The kernel interface's port part ---- */

void vPortEnterCritical(void) {
    cpu().basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    kernel_port_critical_nesting = kernel_port_critical_nesting + 1;
}

void vPortExitCritical(void) {
    configASSERT(kernel_port_critical_nesting > 0);
    kernel_port_critical_nesting = kernel_port_critical_nesting - 1;
    if(kernel_port_critical_nesting == 0) cpu_set_basepri(0);
}

UBaseType_t ulPortRaiseBASEPRI(void) {
    const UBaseType_t old = cpu_get_basepri();
    cpu().basepri = configMAX_SYSCALL_INTERRUPT_PRIORITY;
    return old;
}

void vPortSetBASEPRI(UBaseType_t basepri) { cpu_set_basepri(static_cast<uint32_t>(basepri)); }

BaseType_t xPortIsInsideInterrupt(void) { return cpu().ipsr != 0 ? pdTRUE : pdFALSE; }

void vPortYield(void) {
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return;
    cpu().pendsv = true;
    poll();
}

void vPortYieldFromISR(BaseType_t woken) {
    if(woken != pdFALSE) cpu().pendsv = true;
}

void xPortSysTickHandler(void) { sim::core::kernel::tick_handler(); }

}  // extern "C"
