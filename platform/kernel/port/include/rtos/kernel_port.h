/**
 * @file kernel_port.h
 * What the portable kernel needs from the machine under it (the port), and the
 * few kernel entry points a port calls back. A port is the chip's (PendSV,
 * SysTick, exception frames) or the simulator's (fibers, virtual time); the
 * kernel logic is the same on both.
 *
 * Locking: the kernel runs every change of its lists under kernel_port_lock(),
 * which masks every interrupt allowed to call the kernel (BASEPRI at
 * configMAX_SYSCALL_INTERRUPT_PRIORITY). The lock nests by value: unlock
 * restores what lock returned. A switch requested under the lock is taken when
 * the mask drops to zero in thread mode.
 */
#pragma once

#include <stdbool.h>

#include "rtos/rtos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Implemented by the port ---- */

/** Raises the interrupt mask to the kernel's level; returns the previous mask. */
uint32_t kernel_port_lock(void);
/** Restores the mask returned by kernel_port_lock. */
void kernel_port_unlock(uint32_t previous);
/** True while an exception handler runs. */
bool kernel_port_in_isr(void);
/** Pends a context switch: taken once no handler runs and the mask allows it. */
void kernel_port_request_switch(void);
/**
 * Prepares a new task's stack of `words` words starting at `stack` (lowest
 * address) so that the first switch to it calls `code(arg)`. Returns the saved
 * stack pointer, which the kernel keeps as the first word of the task's block.
 */
StackType_t* kernel_port_stack_init(StackType_t* stack, uint32_t words, TaskFunction_t code, void* arg);
/** Runs the task kernel_current_task names; never returns. */
void kernel_port_start_first_task(void) __attribute__((noreturn));
/** The idle task's wait for work: sleeps until an interrupt. */
void kernel_port_idle_wait(void);
/** Adds the run time since the last charge to `counter` (null: drop it). */
void kernel_port_charge_runtime(uint32_t* counter);
/** The run-time clock: total of everything charged, in CPU cycles. */
uint32_t kernel_port_runtime_total(void);
/** A task's block and stack leave the kernel; `running`: it deleted itself and is switched out next. */
void kernel_port_task_deleted(StackType_t* saved_sp, StackType_t* stack, uint32_t words, bool running);
/** A task's stack guard was overwritten; never returns. */
void kernel_port_stack_overflow(const char* task_name, uint32_t stack_bytes) __attribute__((noreturn));
/** The port's critical-section nesting of the running task; the kernel keeps it per task. */
extern volatile uint32_t kernel_port_critical_nesting;

/* ---- Implemented by the kernel, called by ports ---- */

/** The running task's block; its first word is the task's saved stack pointer. */
extern void* volatile kernel_current_task;
/** Picks the task to run next (kernel_current_task); called by the switch handler with the lock held. */
void kernel_switch_context(void);
/** One tick; requests a switch when a woken task or a time slice calls for one. */
void kernel_tick(void);
/** `ticks` ticks at once after a tickless idle period (the tick handler's work for each). */
void kernel_step_ticks(uint32_t ticks);
/** Ticks until the earliest timed wake-up, counted from the ticks processed so far; UINT32_MAX for none. */
uint32_t kernel_ticks_to_next_wake(void);
/** True when a task other than the running one is ready (or readied while the scheduler is suspended). */
bool kernel_has_ready_task(void);
/** The running task's and the idle task's run-time counters (null before the scheduler starts). */
uint32_t* kernel_current_runtime_counter(void);
uint32_t* kernel_idle_runtime_counter(void);

#ifdef __cplusplus
}
#endif
