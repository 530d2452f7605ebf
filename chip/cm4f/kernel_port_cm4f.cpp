/**
 * @file kernel_port_cm4f.cpp
 * The kernel's Cortex-M4F port. PendSV switches tasks: it saves r4 to r11 and
 * the exception return value on the task's stack, and s16 to s31 only when the
 * task has a floating-point frame (lazy stacking stays on, so a task that never
 * touches the FPU never pays for it). SVC starts the first task, SysTick
 * drives the 1 kHz tick, and the kernel's lock is BASEPRI at
 * configMAX_SYSCALL_INTERRUPT_PRIORITY.
 *
 * Locking: the lock masks SysTick, PendSV and every interrupt allowed to call
 * the kernel. Variables shared with the handlers are volatile: the compiler
 * must not keep them in registers across a switch it cannot see.
 */
#include <stddef.h>

#include "cm4f.h"
#include "rtos/kernel_port.h"
#include "rtos/rtos.h"

/** A task's first frame: what PendSV restores (software part) below what exception return pops. */
#define CM4F_INITIAL_XPSR 0x01000000u          /* Thumb state */
#define CM4F_EXC_RETURN_THREAD_PSP 0xFFFFFFFDu /* thread mode, process stack, no FP frame */

volatile uint32_t kernel_port_critical_nesting;
volatile uint32_t cm4f_systick_count;
static volatile uint32_t cm4f_runtime_mark;
static volatile CpuVector cm4f_tick_chain;

static inline uint32_t cm4f_get_basepri(void) {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

static inline void cm4f_set_basepri(uint32_t value) { __asm volatile("msr basepri, %0\n isb" ::"r"(value) : "memory"); }

uint32_t kernel_port_lock(void) {
    uint32_t previous = cm4f_get_basepri();
    __asm volatile("msr basepri_max, %0\n dsb\n isb" ::"r"(configMAX_SYSCALL_INTERRUPT_PRIORITY) : "memory");
    return previous;
}

void kernel_port_unlock(uint32_t previous) { cm4f_set_basepri(previous); }

bool kernel_port_in_isr(void) { return cpu_get_ipsr() != 0; }

void kernel_port_request_switch(void) {
    CM4F_ICSR = CM4F_ICSR_PENDSVSET;
    __asm volatile("dsb\n isb" ::: "memory");
}

/* A task function returned: that is a programming error, never a way to end a task. */
static void cm4f_task_returned(void) {
    rtos_assert_failed(__FILE__, __LINE__);
    for(;;) {}
}

StackType_t* kernel_port_stack_init(StackType_t* stack, uint32_t words, TaskFunction_t code, void* arg) {
    // The exception frame must start 8-byte aligned.
    StackType_t* sp = (StackType_t*)((uintptr_t)(stack + words) & ~(uintptr_t)7u);
    *--sp = CM4F_INITIAL_XPSR;
    *--sp = (StackType_t)(uintptr_t)code & ~1u;          // pc: exception return wants the bare address
    *--sp = (StackType_t)(uintptr_t)cm4f_task_returned;  // lr
    sp -= 4;                                             // r12, r3, r2, r1
    *--sp = (StackType_t)(uintptr_t)arg;                 // r0
    *--sp = CM4F_EXC_RETURN_THREAD_PSP;
    sp -= 8;  // r11 to r4
    return sp;
}

/* Sets up the tick unless the clock driver already has. */
static void cm4f_start_tick(void) {
    if((CM4F_SYST_CSR & 1u) != 0) return;
    CM4F_SYST_CSR = 0;
    CM4F_SYST_RVR = cm4f_board_systick_hz() / configTICK_RATE_HZ - 1u;
    CM4F_SYST_CVR = 0;
    CM4F_SYST_CSR = 7u;  // processor clock, interrupt, enable
}

void kernel_port_start_first_task(void) {
    CM4F_SHPR_BYTE(CM4F_EXC_PENDSV) = CM4F_PRIO_VALUE(CM4F_PENDSV_PRIORITY);
    CM4F_SHPR_BYTE(CM4F_EXC_SYSTICK) = CM4F_PRIO_VALUE(CM4F_SYSTICK_PRIORITY);
    CM4F_SHPR_BYTE(CM4F_EXC_SVC) = CM4F_PRIO_VALUE(CM4F_SVC_PRIORITY);
    CM4F_FPCCR |= CM4F_FPCCR_ASPEN | CM4F_FPCCR_LSPEN;
    kernel_port_critical_nesting = 0;
    cm4f_runtime_mark = cpu_runtime_counter();
    cm4f_start_tick();
    // The reset context is left for good: the main stack now serves the handlers from its top.
    uint32_t main_stack_top = *(const uint32_t*)CM4F_VTOR;
    __asm volatile("msr msp, %0\n"
                   "mov r0, #0\n"
                   "msr control, r0\n" /* clears a stale FPCA: the reset context's FP state is dropped */
                   "isb\n"
                   "cpsie i\n"
                   "cpsie f\n"
                   "dsb\n"
                   "isb\n"
                   "svc 0\n" ::"r"(main_stack_top)
                   : "r0", "memory");
    for(;;) {}
}

void kernel_port_idle_wait(void) { __asm volatile("dsb\n wfi\n isb" ::: "memory"); }

void kernel_port_charge_runtime(uint32_t* counter) {
    uint32_t now = cpu_runtime_counter();
    if(counter != NULL) *counter += now - cm4f_runtime_mark;
    cm4f_runtime_mark = now;
}

uint32_t kernel_port_runtime_total(void) { return cpu_runtime_counter(); }

void kernel_port_task_deleted(StackType_t* saved_sp, StackType_t* stack, uint32_t words, bool running) {
    // The memory is the caller's; PendSV still saves a self-deleting task into it once.
    (void)saved_sp;
    (void)stack;
    (void)words;
    (void)running;
}

void kernel_port_stack_overflow(const char* task_name, uint32_t stack_bytes) {
    (void)task_name;
    (void)stack_bytes;
    rtos_assert_failed(__FILE__, __LINE__);
    for(;;) {}
}

/* ---- Exception handlers ---- */

/* Starts the first task: loads its saved context as PendSV would and returns into it. */
extern "C" __attribute__((naked)) void cm4f_svc_handler(void) {
    __asm volatile("ldr r3, =kernel_current_task\n"
                   "ldr r1, [r3]\n"
                   "ldr r0, [r1]\n"
                   "ldmia r0!, {r4-r11, r14}\n"
                   "msr psp, r0\n"
                   "isb\n"
                   "mov r0, #0\n"
                   "msr basepri, r0\n"
                   "bx r14\n"
                   ".ltorg\n");
}

extern "C" __attribute__((naked)) void cm4f_pendsv_handler(void) {
    __asm volatile("mrs r0, psp\n"
                   "isb\n"
                   "ldr r3, =kernel_current_task\n"
                   "ldr r2, [r3]\n"
                   "tst r14, #0x10\n" /* bit 4 clear: the task has an FP frame */
                   "it eq\n"
                   "vstmdbeq r0!, {s16-s31}\n"
                   "stmdb r0!, {r4-r11, r14}\n"
                   "str r0, [r2]\n"
                   "push {r3, r14}\n"
                   "mov r0, %0\n"
                   "msr basepri, r0\n"
                   "dsb\n"
                   "isb\n"
                   "bl kernel_switch_context\n"
                   "mov r0, #0\n"
                   "msr basepri, r0\n"
                   "pop {r3, r14}\n"
                   "ldr r1, [r3]\n"
                   "ldr r0, [r1]\n"
                   "ldmia r0!, {r4-r11, r14}\n"
                   "tst r14, #0x10\n"
                   "it eq\n"
                   "vldmiaeq r0!, {s16-s31}\n"
                   "msr psp, r0\n"
                   "isb\n"
                   "bx r14\n"
                   ".ltorg\n" ::"i"(configMAX_SYSCALL_INTERRUPT_PRIORITY));
}

void cm4f_systick_handler(void) {
    cm4f_systick_count = cm4f_systick_count + 1u;
    CpuVector chained = cm4f_tick_chain;
    if(chained != NULL) {
        chained();  // the clock driver's vector: it accounts the handler's time and passes the tick on
    } else {
        xPortSysTickHandler();
    }
}

void cm4f_claim_kernel_vectors(CpuVector* table) {
    CpuVector tick = table[CM4F_EXC_SYSTICK];
    cm4f_tick_chain = tick != cm4f_systick_handler ? tick : NULL;
    table[CM4F_EXC_SVC] = cm4f_svc_handler;
    table[CM4F_EXC_PENDSV] = cm4f_pendsv_handler;
    table[CM4F_EXC_SYSTICK] = cm4f_systick_handler;
}

/* ---- The kernel interface's port part ---- */

void vPortEnterCritical(void) {
    (void)kernel_port_lock();
    kernel_port_critical_nesting = kernel_port_critical_nesting + 1u;
}

void vPortExitCritical(void) {
    configASSERT(kernel_port_critical_nesting > 0);
    kernel_port_critical_nesting = kernel_port_critical_nesting - 1u;
    if(kernel_port_critical_nesting == 0) cm4f_set_basepri(0);
}

UBaseType_t ulPortRaiseBASEPRI(void) { return kernel_port_lock(); }

void vPortSetBASEPRI(UBaseType_t basepri) { cm4f_set_basepri((uint32_t)basepri); }

BaseType_t xPortIsInsideInterrupt(void) { return cpu_get_ipsr() != 0 ? pdTRUE : pdFALSE; }

void vPortYield(void) {
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return;
    kernel_port_request_switch();
}

void vPortYieldFromISR(BaseType_t woken) {
    if(woken != pdFALSE) kernel_port_request_switch();
}

void xPortSysTickHandler(void) {
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) kernel_tick();
}
