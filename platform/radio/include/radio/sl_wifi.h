/**
 * @file sl_wifi.h
 * Wi-Fi station operations of the radio SDK: callbacks, scans and their
 * stored results, joining and leaving, link queries and the MAC address.
 * Every call blocks its caller until the radio processor has answered.
 */
#pragma once

#include <stdint.h>

#include "radio/sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Callbacks ---- */

/** Sets (or with null clears) the callback of an event group; `optional_arg` is passed back. */
sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function, void* optional_arg);

/* ---- Scans ---- */

typedef enum {
    SL_WIFI_SCAN_TYPE_ACTIVE = 0x00,
    SL_WIFI_SCAN_TYPE_PASSIVE = 0x01,
    /** Results are kept in the SDK's store (beyond one event's worth) until flushed. */
    SL_WIFI_SCAN_TYPE_EXTENDED = 0x02,
} sl_wifi_scan_type_t;

typedef struct {
    sl_wifi_scan_type_t type;
    uint32_t flags;
    uint32_t periodic_scan_interval; /**< 0: no periodic scan */
    uint16_t channel_bitmap_2g4;     /**< 0xFFFF: every 2.4 GHz channel */
    uint8_t lp_mode;                 /**< low-power scan */
} sl_wifi_scan_configuration_t;

/** The SDK's default scan configuration: active, every channel, not periodic. */
extern const sl_wifi_scan_configuration_t default_wifi_scan_configuration;

/** Answers SL_STATUS_IN_PROGRESS once the scan runs; its end reaches the
 * SL_WIFI_SCAN_RESULT_EVENTS callback. `optional_ssid` null: every network. */
sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                               const sl_wifi_scan_configuration_t* configuration);

/** Data of a successful scan-result event: how many networks the store holds now. */
typedef struct {
    uint32_t scan_count;
} sl_wifi_scan_result_t;

typedef struct {
    uint8_t rf_channel;
    uint8_t security_mode; /**< sl_wifi_security_t as the access point announces it */
    uint8_t rssi;          /**< magnitude of the signal in dBm: 55 is -55 dBm */
    uint8_t network_type;
    uint8_t ssid[34]; /**< NUL-terminated */
    uint8_t bssid[6];
    uint16_t beacon_interval;
} sl_wifi_extended_scan_result_t;

typedef struct {
    sl_wifi_extended_scan_result_t* scan_results; /**< room for `array_length` results */
    uint16_t array_length;
    uint16_t* result_count; /**< receives the number of results written */
} sl_wifi_extended_scan_result_parameters_t;

/** Copies up to `array_length` stored results, in the order the scan found them. */
sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                            sl_wifi_extended_scan_result_parameters_t* parameters);
/** Empties the store of scan results. */
sl_status_t sli_wifi_flush_scan_results_database(void);

/* ---- Joining ---- */

typedef struct {
    uint16_t channel; /**< 0: any */
    uint8_t band;
    uint8_t bandwidth;
} sl_wifi_channel_t;

typedef enum {
    SL_WIFI_DEFAULT_ENCRYPTION = 0,
} sl_wifi_encryption_t;

typedef uint32_t sl_wifi_credential_id_t;

typedef struct {
    sl_wifi_ssid_t ssid;
    sl_wifi_channel_t channel;
    sl_mac_address_t bssid; /**< all zero: any */
    uint8_t bss_type;
    sl_wifi_security_t security;
    sl_wifi_encryption_t encryption;
    uint32_t client_options;
    sl_wifi_credential_id_t credential_id; /**< the passphrase, from the credential store */
} sl_wifi_client_configuration_t;

/** Joins the network `ap` names; answers once joined or failed (within `timeout_ms`). */
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* ap,
                            uint32_t timeout_ms);
sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface);

/* ---- Link queries ---- */

typedef struct {
    uint16_t wlan_state; /**< 1: associated */
    uint16_t channel_number;
    uint8_t ssid[34];
    uint8_t mac_address[6];
    uint8_t sec_type; /**< sl_wifi_security_t */
    uint8_t bssid[6];
} sl_wifi_wireless_info_t;

sl_status_t sl_wifi_get_wireless_info(sl_wifi_wireless_info_t* info);
/** The received signal strength of the joined network in dBm (negative). */
sl_status_t sl_wifi_get_signal_strength(sl_wifi_interface_t interface, int32_t* rssi);
sl_status_t sl_wifi_get_mac_address(sl_wifi_interface_t interface, sl_mac_address_t* mac);

#ifdef __cplusplus
}
#endif
