/**
 * @file kite.cpp
 * Start-up of the kite core and the kernel's memory hooks for its own tasks.
 */
#include "kite.h"

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_record.h"
#include "kite_thread.h"
#include "rtos/rtos.h"

/** The kernel's own idle and timer tasks get these chip figures (scaled on the host). */
#define KITE_KERNEL_TASK_STACK_BYTES 2048u

/* Start-up must run on the reset stack, with interrupts open and the scheduler not yet started. */
static void kite_check_startup_context(void) {
    kite_check(cpu_get_ipsr() == 0 && cpu_get_primask() == 0 && cpu_get_basepri() == 0);
    kite_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

void kite_init(void) {
    kite_check_startup_context();
    kite_thread_init();
    kite_log_init();
    kite_record_init();
}

void kite_run(void) {
    kite_check_startup_context();
    vTaskStartScheduler();
    kite_crash("Kernel is Dead");
}

void kite_background(void) { kite_thread_scrub(); }

static void kite_kernel_task_memory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth) {
    size_t bytes = rtos_port_stack_bytes(KITE_KERNEL_TASK_STACK_BYTES);
    *tcb = (StaticTask_t*)memmgr_alloc_from_pool(sizeof(StaticTask_t));
    *stack = (StackType_t*)memmgr_alloc_from_pool(bytes);
    *stack_depth = (uint32_t)(bytes / sizeof(StackType_t));
}

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth) {
    kite_kernel_task_memory(tcb, stack, stack_depth);
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth) {
    kite_kernel_task_memory(tcb, stack, stack_depth);
}
