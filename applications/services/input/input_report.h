/**
 * @file input_report.h
 * Turning contact changes into events, and delivering events to the hub and the host.
 */
#pragma once

#include "input_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Loop thread: records the change in the absolute state and queues its event (a full queue stops the system). */
void input_send(Input* instance, const InputPin* pin, InputAction action);
/** Loop thread: publishes one queued event, then sends it on channel 0 while the link is in sync. */
void input_queue_callback(KiteEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
