/**
 * @file kite_hal.h
 * The two halves of hardware initialisation.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** On the reset stack, before the scheduler: core, clocks, buses, DMA, pins, kernel glue. */
void kite_hal_init_early(void);
/** On the "Init" thread: memory, clocks, random generator, serial control, interrupts, pins, PWM. */
void kite_hal_init(void);
/** From here on log lines leave on the low-power UART at 230400 baud. */
void kite_hal_init_logging(void);

/** Logs "Init OK" for the kernel glue. */
void kite_hal_os_init(void);
/** Called by the tick interrupt: passes the tick to the kernel once the scheduler runs. */
void kite_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
