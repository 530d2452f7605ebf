/**
 * @file network.h
 * The start of the local IP stack (lwIP on its thread "LwipWorker"). The record
 * "network" (null data) is its ready signal: whoever touches lwIP opens it first.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Network Network;

/** Start hook: starts lwIP, waits until its thread runs, creates the record "network". */
void network_on_system_start(void);
/** Nothing to do on this system; callers call it after opening "network". */
void network_init_current_thread(Network* instance);

#ifdef __cplusplus
}
#endif
