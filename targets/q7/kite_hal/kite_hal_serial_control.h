/**
 * @file kite_hal_serial_control.h
 * Who owns each serial port, and where the log goes. Requests are served one
 * at a time by the thread "SerialControlDriver"; every call blocks until that
 * thread has answered. Threads only, never from interrupts.
 *
 * The log runs on its configured port exactly while nobody has acquired that
 * port, and returns to it when the port is released.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kite_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Once, from kite_hal_init: the control object and its driver thread. */
void kite_hal_serial_control_init(void);
/** The port's handle, now in use; null when someone else holds it. Does not initialise the port. */
KiteHalSerialHandle* kite_hal_serial_control_acquire(KiteHalSerialId id);
/** Gives the port back; it is deinitialised. Releasing a free handle is a kite_check failure. */
void kite_hal_serial_control_release(KiteHalSerialHandle* handle);
/** Whether someone holds the port. */
bool kite_hal_serial_control_is_busy(KiteHalSerialId id);
/**
 * Routes the log to port `id` at `baud_rate` (KiteHalSerialIdMax: nowhere). An id above
 * KiteHalSerialIdMax or a rate outside 9600 to 4,000,000 is a kite_check failure. Does
 * nothing before kite_hal_serial_control_init.
 */
void kite_hal_serial_control_set_logging_config(KiteHalSerialId id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
