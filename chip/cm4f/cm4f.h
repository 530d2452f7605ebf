/**
 * @file cm4f.h
 * The Cortex-M4F core's system registers as this chip layer uses them, and the
 * hooks between the kernel port, the start-up code and the board (the chip or
 * the emulated board).
 *
 * Locking: none; register accesses are single volatile words or bytes.
 */
#pragma once

#include <stdint.h>

#include "cpu/cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CM4F_REG(address) (*(volatile uint32_t*)(address))
#define CM4F_REG8(address) (*(volatile uint8_t*)(address))

#define CM4F_ICSR CM4F_REG(0xE000ED04u)
#define CM4F_ICSR_PENDSVSET (1u << 28)
#define CM4F_VTOR CM4F_REG(0xE000ED08u)
#define CM4F_SHPR_BYTE(exception) CM4F_REG8(0xE000ED18u + (exception)-4u)
#define CM4F_SHCSR CM4F_REG(0xE000ED24u)
#define CM4F_CFSR CM4F_REG(0xE000ED28u)
#define CM4F_MMFAR CM4F_REG(0xE000ED34u)
#define CM4F_BFAR CM4F_REG(0xE000ED38u)
#define CM4F_CPACR CM4F_REG(0xE000ED88u)
#define CM4F_FPCCR CM4F_REG(0xE000EF34u)
#define CM4F_FPCCR_ASPEN (1u << 31)
#define CM4F_FPCCR_LSPEN (1u << 30)
#define CM4F_DHCSR CM4F_REG(0xE000EDF0u)
#define CM4F_DEMCR CM4F_REG(0xE000EDFCu)
#define CM4F_DEMCR_TRCENA (1u << 24)
#define CM4F_DWT_CTRL CM4F_REG(0xE0001000u)
#define CM4F_DWT_CYCCNT CM4F_REG(0xE0001004u)
#define CM4F_SYST_CSR CM4F_REG(0xE000E010u)
#define CM4F_SYST_RVR CM4F_REG(0xE000E014u)
#define CM4F_SYST_CVR CM4F_REG(0xE000E018u)
#define CM4F_NVIC_ISER(n) CM4F_REG(0xE000E100u + 4u * (n))
#define CM4F_NVIC_ICER(n) CM4F_REG(0xE000E180u + 4u * (n))
#define CM4F_NVIC_ISPR(n) CM4F_REG(0xE000E200u + 4u * (n))
#define CM4F_NVIC_ICPR(n) CM4F_REG(0xE000E280u + 4u * (n))
#define CM4F_NVIC_IPR_BYTE(irq) CM4F_REG8(0xE000E400u + (irq))

/** Priority bits the chip implements: hardware priority p is register value p << (8 - bits). */
#define CM4F_PRIO_BITS 6u
#define CM4F_PRIO_VALUE(priority) ((uint8_t)((priority) << (8u - CM4F_PRIO_BITS)))

#define CM4F_EXC_SVC 11u
#define CM4F_EXC_PENDSV 14u
#define CM4F_EXC_SYSTICK 15u
/** The kernel's own exceptions: PendSV and SysTick least urgent, SVC most. */
#define CM4F_PENDSV_PRIORITY 15u
#define CM4F_SYSTICK_PRIORITY 15u
#define CM4F_SVC_PRIORITY 0u

/* The kernel port's exception handlers (kernel_port_cm4f.cpp). */
void cm4f_svc_handler(void);
void cm4f_pendsv_handler(void);
void cm4f_systick_handler(void);
/** Puts the port's handlers at 11, 14 and 15 of `table`; the tick chains to the entry it found at 15. */
void cm4f_claim_kernel_vectors(CpuVector* table);

/** SysTick interrupts seen so far (the emulated board derives its cycle counter from them). */
extern volatile uint32_t cm4f_systick_count;

/* ---- Supplied by the board ---- */

/** Clock of SysTick, in Hz. */
uint32_t cm4f_board_systick_hz(void);
/** Board start-up before constructors and main (console, clocks). */
void cm4f_board_init(void);

#ifdef __cplusplus
}
#endif
