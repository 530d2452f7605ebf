/**
 * @file sl_wifi_types.h
 * Types shared by every area of the radio SDK: interfaces, addresses, the
 * receive buffer, events and the Wi-Fi enumerations whose values the wire
 * translations rely on.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "radio/sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Radio interfaces; the 2.4 GHz client is the only one the radio processor runs here. */
typedef enum {
    SL_WIFI_INVALID_INTERFACE = 0,
    SL_WIFI_CLIENT_INTERFACE = 1 << 0,
    SL_WIFI_AP_INTERFACE = 1 << 1,
    SL_WIFI_2_4GHZ_INTERFACE = 1 << 2,
    SL_WIFI_5GHZ_INTERFACE = 1 << 3,
    SL_WIFI_CLIENT_2_4GHZ_INTERFACE = SL_WIFI_CLIENT_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
    SL_WIFI_AP_2_4GHZ_INTERFACE = SL_WIFI_AP_INTERFACE | SL_WIFI_2_4GHZ_INTERFACE,
} sl_wifi_interface_t;

typedef struct {
    uint8_t octet[6];
} sl_mac_address_t;

typedef enum {
    SL_WIFI_OPEN = 0,
    SL_WIFI_WPA = 1,
    SL_WIFI_WPA2 = 2,
    SL_WIFI_WEP = 3,
    SL_WIFI_WPA_ENTERPRISE = 4,
    SL_WIFI_WPA2_ENTERPRISE = 5,
    SL_WIFI_WPA_WPA2_MIXED = 6,
    SL_WIFI_WPA3 = 7,
    SL_WIFI_WPA3_TRANSITION = 8,
    SL_WIFI_WPA3_ENTERPRISE = 9,
    SL_WIFI_WPA3_TRANSITION_ENTERPRISE = 10,
} sl_wifi_security_t;

typedef enum {
    SL_IP_MANAGEMENT_STATIC_IP = 1,
    SL_IP_MANAGEMENT_DHCP = 2,
} sl_ip_management_t;

typedef enum {
    SL_IPV4 = 4,
    SL_IPV6 = 8,
} sl_ip_address_type_t;

typedef struct {
    uint8_t value[32];
    uint8_t length;
} sl_wifi_ssid_t;

/**
 * A buffer the SDK hands to the system (a received frame): an opaque block
 * that holds the 16-byte packet descriptor, then the data. Read it with
 * sl_si91x_host_get_buffer_data(); it belongs to the SDK.
 */
typedef struct sl_wifi_buffer_s sl_wifi_buffer_t;

/** Event groups for sl_wifi_set_callback(), and the failure bit of an event. */
typedef enum {
    SL_WIFI_SCAN_RESULT_EVENTS = 0,
    SL_WIFI_JOIN_EVENTS = 1,
    SL_WIFI_EVENT_GROUP_COUNT = 2,
} sl_wifi_event_group_t;

typedef uint32_t sl_wifi_event_t;
#define SL_WIFI_EVENT_FAIL_INDICATION (1u << 31)
#define SL_WIFI_SCAN_RESULT_EVENT ((sl_wifi_event_t)SL_WIFI_SCAN_RESULT_EVENTS)
/** The station joined (success) or lost its link (with the failure bit). */
#define SL_WIFI_JOIN_EVENT ((sl_wifi_event_t)SL_WIFI_JOIN_EVENTS)

/** The SDK's event handler, given to sl_wifi_init(); runs on the SDK's event thread. */
typedef sl_status_t (*sl_wifi_event_handler_t)(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

/**
 * A Wi-Fi callback, on the SDK's event thread. `data` is the event's data (for a
 * failure, the sl_status_t of the failure in its first word); the answer tells
 * the SDK whether the callback handled the event.
 */
typedef sl_status_t (*sl_wifi_callback_function_t)(sl_wifi_event_t event, void* data, uint32_t data_length,
                                                   void* optional_arg);

#ifdef __cplusplus
}
#endif
