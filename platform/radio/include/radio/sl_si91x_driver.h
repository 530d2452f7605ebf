/**
 * @file sl_si91x_driver.h
 * The SDK driver's two paths to the radio processor, which every area of the
 * SDK (Wi-Fi, network manager, BLE, crypto, flash, RF test) is built on:
 *
 * - a command path: the caller's thread blocks until the NWP has answered. The
 *   thread "sli_wifi_command_engine" (priority 26) hands commands to the NWP one
 *   at a time; the answer is received on the event thread.
 * - an event path: the thread "si91x_async_rx_event" (priority 27) is woken by
 *   the NWP's interrupt and takes every message: answers go back to the waiting
 *   caller, events to the handler registered for their area, received frames to
 *   sl_si91x_host_process_data_frame(). Handlers and callbacks run on this
 *   thread; they must not call commands themselves (the answer would have to
 *   arrive on the thread they block).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "radio/nwp_link.h"
#include "radio/sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Starts both threads (once; later calls do nothing). Called by the first start of the NWP. */
void sl_si91x_driver_init(void);
/** True once sl_si91x_driver_init() ran: commands can reach the NWP. */
bool sl_si91x_driver_is_running(void);

/**
 * Sends `command` with `payload_length` bytes and blocks until the NWP answers or
 * `timeout_ms` pass (SL_STATUS_TIMEOUT). Up to `response_size` bytes of the
 * answer's payload are copied to `response`; `response_length` (may be null)
 * receives the answer's full payload length. Answers the NWP's status, or
 * SL_STATUS_NOT_INITIALIZED before sl_si91x_driver_init().
 */
sl_status_t sl_si91x_driver_send_command(uint16_t command, const void* payload, uint32_t payload_length, void* response,
                                         uint32_t response_size, uint32_t* response_length, uint32_t timeout_ms);

/** Longest wait for an ordinary command's answer. */
#define SL_SI91X_DRIVER_COMMAND_TIMEOUT_MS 10000u

/** Receives the NWP's events of one area (message header and payload, valid during the call). */
typedef void (*sl_si91x_driver_event_handler_t)(const NwpMessageHeader* event, const uint8_t* payload, void* context);
/** Registers the handler of an area's events (NWP_AREA of the event number); null removes it. */
void sl_si91x_driver_set_event_handler(uint16_t area, sl_si91x_driver_event_handler_t handler, void* context);

#ifdef __cplusplus
}
#endif
