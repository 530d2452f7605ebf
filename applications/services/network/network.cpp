/**
 * @file network.cpp
 * Start of lwIP: its core runs in "LwipWorker"; the record "network" is created
 * once that thread has initialised the stack.
 *
 * Locking: none of its own (runs once, on "Init").
 */
#include "network.h"

#include "kite_record.h"
#include "kite_semaphore.h"
#include "lwip/tcpip.h"

static void network_tcpip_init_done_callback(void* arg) { kite_semaphore_release((KiteSemaphore*)arg); }

void network_on_system_start(void) {
    KiteSemaphore* ready = kite_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, ready);
    kite_semaphore_acquire(ready, KiteWaitForever);
    kite_semaphore_free(ready);
    kite_record_create("network", NULL);
}

void network_init_current_thread(Network* instance) { (void)instance; }
