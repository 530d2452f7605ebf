/**
 * @file kite_hal_os.cpp
 * Glue between the kernel and the hardware: the tick.
 */
#include "kite_hal.h"
#include "kite_log.h"
#include "rtos/rtos.h"

void kite_hal_os_init(void) { kite_log_print_format(KiteLogLevelInfo, "KiteHalOs", "Init OK"); }

void kite_hal_os_tick(void) {
    // Ticks before the scheduler runs mean nothing to the kernel.
    if(xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}
