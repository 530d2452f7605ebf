/**
 * @file wifi_intake.h
 * The first look at outside bytes on channels 1 and 2 and from the air: what a
 * request or frame is, and whether it can be served as it is. Pure functions
 * over the bytes (no state, no locking), so that a fuzz target runs them alone.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "intercom_wire_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    WifiRefusalNone = 0,
    WifiRefusalSize,         /**< the payload is not 168 bytes */
    WifiRefusalType,         /**< no such request type */
    WifiRefusalSsid,         /**< no NUL within 33 bytes: over 32 characters */
    WifiRefusalPassphrase,   /**< no NUL within 64 bytes: over 63 characters */
    WifiRefusalSecurity,     /**< outside the enumeration, or Unsupported */
    WifiRefusalIpManagement, /**< outside the enumeration */
    WifiRefusalIpType,       /**< outside the enumeration */
} WifiRefusal;

/**
 * Takes a channel-1 payload: copies it into `request` when it has the right size,
 * else sets only `request->type` (its first byte, 0xFF when empty), and says why
 * it cannot be served (WifiRefusalNone when it can).
 */
WifiRefusal wifi_intake_request(const void* data, size_t size, WifiRequest* request);
/** "SSID over 32 characters", ...; for log lines. */
const char* wifi_refusal_text(WifiRefusal refusal);

typedef enum {
    WifiFrameToStack = 0,   /**< IPv6: to the local stack */
    WifiFrameToHost,        /**< anything else: to the host on channel 2 */
    WifiFrameDropRunt,      /**< shorter than an Ethernet header */
    WifiFrameDropOverlong,  /**< its descriptor claims more than its buffer holds */
    WifiFrameDropReflected, /**< our own frame back from the access point while addresses are detected */
} WifiFrameRoute;

/**
 * Where a frame the station received goes. `buffer` holds `available` bytes: the
 * 16-byte packet descriptor (its first field the frame's length), then the frame.
 * On the two forwarding routes `frame` and `length` give the frame.
 */
WifiFrameRoute wifi_intake_received_frame(const uint8_t* buffer, size_t available, const uint8_t own_mac[6],
                                          bool detecting_duplicates, const uint8_t** frame, uint16_t* length);

/** A frame for the host, raised to 60 bytes: `length` bytes of `frame` then zeros into `padded` when shorter;
 * answers what to send (`frame` itself or `padded`) and its length in `out_length`. */
const uint8_t* wifi_intake_pad(const uint8_t* frame, uint16_t length, uint8_t padded[WIFI_ETHERNET_MIN_FRAME],
                               uint16_t* out_length);

/** Whether a host frame of `size` bytes can go to the air (at least an Ethernet header). */
bool wifi_intake_host_frame(size_t size);

#ifdef __cplusplus
}
#endif
