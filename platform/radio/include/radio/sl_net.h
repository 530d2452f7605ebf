/**
 * @file sl_net.h
 * The SDK's network manager: start of an interface with the device
 * configuration, profiles and credentials, bringing an interface up and
 * down. The SDK performs start, up and down through functions the system
 * defines (declared at the end).
 */
#pragma once

#include <stdint.h>

#include "radio/sl_device.h"
#include "radio/sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_NET_INVALID_INTERFACE = 0,
    SL_NET_WIFI_CLIENT_INTERFACE = 1,
    SL_NET_WIFI_AP_INTERFACE = 2,
} sl_net_interface_t;

typedef enum {
    SL_NET_PROFILE_ID_0 = 0,
    SL_NET_PROFILE_ID_1 = 1,
    SL_NET_PROFILE_ID_2 = 2,
    SL_NET_PROFILE_ID_3 = 3,
    SL_NET_PROFILE_COUNT = 4,
    /** Not a stored profile: let the SDK pick one. */
    SL_NET_AUTO_JOIN = 0xFF,
} sl_net_profile_id_t;

typedef enum {
    SL_NET_INVALID_CREDENTIAL_TYPE = 0,
    SL_NET_WIFI_PSK = 1,
    SL_NET_WIFI_PMK = 2,
} sl_net_credential_type_t;

typedef uint32_t sl_net_credential_id_t;
#define SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID ((sl_net_credential_id_t)1)
#define SL_NET_CREDENTIAL_COUNT 4u
/** Longest credential the store keeps (a passphrase of 63 characters, or a 64-digit key). */
#define SL_NET_CREDENTIAL_MAX_LENGTH 64u

typedef struct {
    uint8_t ip_address[4];
    uint8_t gateway[4];
    uint8_t netmask[4];
} sl_net_ipv4_config_t;

typedef struct {
    uint8_t link_local_address[16];
    uint8_t global_address[16];
    uint8_t gateway[16];
} sl_net_ipv6_config_t;

typedef struct {
    sl_ip_management_t mode;
    sl_ip_address_type_t type;
    struct {
        sl_net_ipv4_config_t v4;
        sl_net_ipv6_config_t v6;
    } ip;
} sl_net_ip_configuration_t;

typedef struct {
    sl_wifi_client_configuration_t config;
    sl_net_ip_configuration_t ip;
} sl_net_wifi_client_profile_t;

typedef sl_net_wifi_client_profile_t sl_net_profile_t;

/** Network events (none are sent to a handler here). */
typedef sl_status_t (*sl_net_event_handler_t)(uint32_t event, sl_status_t status, void* data, uint32_t data_length);

/** Starts `interface`: for the Wi-Fi client, through sl_net_wifi_client_init(). */
sl_status_t sl_net_init(sl_net_interface_t interface, const void* configuration, void* context,
                        sl_net_event_handler_t event_handler);
sl_status_t sl_net_deinit(sl_net_interface_t interface);

sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t id, const sl_net_profile_t* profile);
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id, sl_net_profile_t* profile);
/** Stores a credential (copied, at most SL_NET_CREDENTIAL_MAX_LENGTH bytes). */
sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* credential,
                                  uint32_t credential_length);

/** Brings `interface` up with a stored profile, through sl_net_wifi_client_up(). */
sl_status_t sl_net_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
/** Brings `interface` down, through sl_net_wifi_client_down(). */
sl_status_t sl_net_down(sl_net_interface_t interface);

/* ---- Defined by the system, called by the SDK (on the caller's thread) ---- */

sl_status_t sl_net_wifi_client_init(sl_net_interface_t interface, const void* configuration, void* context,
                                    sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_client_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_client_down(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t interface, const void* configuration, void* context,
                                sl_net_event_handler_t event_handler);
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t interface);
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t interface, sl_net_profile_id_t profile_id);
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t interface);

#ifdef __cplusplus
}
#endif
