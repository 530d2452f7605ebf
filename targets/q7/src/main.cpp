/**
 * @file main.cpp
 * Reset entry of the application core: brings the kite core and the early
 * hardware up, creates the "Init" thread and starts the kernel. "Init" finishes
 * the hardware, routes the log to the low-power UART, starts the services and
 * hooks, and then reclaims finished threads for the rest of the device's life.
 */
#include "harbor.h"
#include "kite.h"
#include "kite_hal.h"
#include "kite_log.h"
#include "kite_thread.h"

#define INIT_STACK_BYTES 2048

extern "C" int32_t init_task(void* context) {
    (void)context;
    kite_hal_init();
    kite_hal_init_logging();
    harbor_init_services();
    kite_background();
    return 0;
}

int main(void) {
    kite_init();
    kite_log_set_level(KiteLogLevelDebug);
    kite_hal_init_early();
    KiteThread* init = kite_thread_alloc_ex("Init", INIT_STACK_BYTES, init_task, NULL);
    kite_thread_start(init);
    kite_run();
}
