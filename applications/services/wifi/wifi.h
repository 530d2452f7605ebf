/**
 * @file wifi.h
 * The Wi-Fi service: starts the radio processor, joins and leaves one network
 * as a station on the host's requests (intercom channel 1), scans, answers
 * questions about the link, and bridges Ethernet frames (channel 2, and IPv6
 * to the local lwIP). It publishes the record "wifi", whose data is its hub
 * (KitePubSub*): each message is a pointer to the WifiState byte, published
 * when the state changes. The record exists once the radio processor was
 * started (successfully or not).
 */
#pragma once

#include <stdint.h>

#include "intercom_wire_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Service entry ("WifiSrv"): creates the service and runs its loop for ever. */
int32_t wifi_srv(void* arg);

#ifdef __cplusplus
}
#endif
