/**
 * @file cpu.h
 * The Cortex-M4F core as the firmware uses it: interrupt masking, the active
 * exception, the cycle counter, the debug state and the halt. On the chip these
 * are single instructions or core registers; the simulator models them.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Core clock of the application core. */
#define CPU_CORE_CLOCK_HZ 180000000u

/** Active exception number (IPSR); 0 in thread mode. */
uint32_t cpu_get_ipsr(void);
/** PRIMASK: non-zero while all maskable interrupts are disabled. */
uint32_t cpu_get_primask(void);
void cpu_irq_disable(void);
void cpu_irq_enable(void);
/** BASEPRI: interrupts of this priority value and less urgent are masked; 0 masks nothing. */
uint32_t cpu_get_basepri(void);
void cpu_set_basepri(uint32_t value);
void cpu_dsb(void);
void cpu_isb(void);
/** Waits for an interrupt. */
void cpu_wfi(void);

/** Starts the cycle counter (DWT CYCCNT) from 0. */
void cpu_cycle_counter_init(void);
/** The core's cycle counter at CPU_CORE_CLOCK_HZ, wrapping at 2^32. Busy-waiting on it consumes time. */
uint32_t cpu_cycle_counter(void);
/** Clock of the kernel's run-time statistics and of interrupt time accounting, in core cycles.
 * On the chip this is the cycle counter; see the simulator's notes for its host meaning. */
uint32_t cpu_runtime_counter(void);

/** Core debug register: a debugger is attached (C_DEBUGEN). */
bool cpu_debugger_attached(void);
/** Fills r1 to r11 (index 1 to 11) of `regs` with what the core can report; index 0 is left to the caller. */
void cpu_read_core_registers(uint32_t regs[12]);
/** Stops executing for ever with interrupts disabled (breakpoint first when a debugger is attached). */
void cpu_halt(bool debugger_attached) __attribute__((noreturn));

/** One entry of the vector table, indexed by exception number. */
typedef void (*CpuVector)(void);
#define CPU_VECTOR_COUNT 112u
/** Points the core at a vector table of CPU_VECTOR_COUNT entries (VTOR). */
void cpu_set_vector_table(const CpuVector* table);

/* Interrupt controller (NVIC). `irq` is the line number (exception number - 16). */
#define CPU_IRQ_COUNT 96u
void cpu_nvic_enable_irq(uint32_t irq);
void cpu_nvic_disable_irq(uint32_t irq);
bool cpu_nvic_is_enabled(uint32_t irq);
/** Hardware priority 0 (most urgent) to 63. */
void cpu_nvic_set_priority(uint32_t irq, uint32_t priority);
uint32_t cpu_nvic_get_priority(uint32_t irq);
void cpu_nvic_set_pending(uint32_t irq);
void cpu_nvic_clear_pending(uint32_t irq);
/** Priority of a system exception (by exception number: 11 SVC, 14 PendSV, 15 SysTick). */
void cpu_set_system_priority(uint32_t exception_number, uint32_t priority);
/** Enables the separate memory-management, bus and usage fault exceptions. */
void cpu_enable_fault_exceptions(void);

/* Fault status (System Control Block). */
#define CPU_CFSR_MMARVALID (1u << 7)
#define CPU_CFSR_MSTKERR (1u << 4)
#define CPU_CFSR_IBUSERR (1u << 8)
#define CPU_CFSR_PRECISERR (1u << 9)
#define CPU_CFSR_IMPRECISERR (1u << 10)
#define CPU_CFSR_UNSTKERR (1u << 11)
#define CPU_CFSR_STKERR (1u << 12)
#define CPU_CFSR_LSPERR (1u << 13)
#define CPU_CFSR_BFARVALID (1u << 15)
#define CPU_CFSR_UNDEFINSTR (1u << 16)
#define CPU_CFSR_INVSTATE (1u << 17)
#define CPU_CFSR_INVPC (1u << 18)
#define CPU_CFSR_NOCP (1u << 19)
#define CPU_CFSR_UNALIGNED (1u << 24)
#define CPU_CFSR_DIVBYZERO (1u << 25)
/** Configurable fault status register. */
uint32_t cpu_get_cfsr(void);
/** Memory-management fault address (valid with CPU_CFSR_MMARVALID). */
uint32_t cpu_get_mmfar(void);
/** Bus fault address (valid with CPU_CFSR_BFARVALID). */
uint32_t cpu_get_bfar(void);

#ifdef __cplusplus
}
#endif
