/**
 * @file rtos_port.h
 * Critical sections, interrupt masking and yields of the kernel port.
 */
#pragma once

#include "rtos_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Enters the kernel's nesting critical section (masks to configMAX_SYSCALL_INTERRUPT_PRIORITY). Thread context only.
 */
void vPortEnterCritical(void);
void vPortExitCritical(void);
/** Raises the interrupt mask to the system-call level; returns the previous mask. Interrupt-safe. */
UBaseType_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(UBaseType_t basepri);
/** True while an exception handler runs. */
BaseType_t xPortIsInsideInterrupt(void);
/** Requests a context switch (taken as soon as the caller is not masking it). */
void vPortYield(void);
/** From an interrupt: requests a switch when `woken` is non-zero. */
void vPortYieldFromISR(BaseType_t woken);
/** The kernel's tick handler; the tick interrupt's vector calls it once the scheduler runs. */
void xPortSysTickHandler(void);

#define taskENTER_CRITICAL() vPortEnterCritical()
#define taskEXIT_CRITICAL() vPortExitCritical()
#define taskENTER_CRITICAL_FROM_ISR() ulPortRaiseBASEPRI()
#define taskEXIT_CRITICAL_FROM_ISR(x) vPortSetBASEPRI(x)
#define taskYIELD() vPortYield()
#define portYIELD() vPortYield()
#define portYIELD_FROM_ISR(x) vPortYieldFromISR(x)
#define portEND_SWITCHING_ISR(x) vPortYieldFromISR(x)

#ifdef __cplusplus
}
#endif
