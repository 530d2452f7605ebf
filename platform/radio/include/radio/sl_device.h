/**
 * @file sl_device.h
 * Start and stop of the radio processor with its device configuration, and
 * its firmware version. One start serves Wi-Fi and BLE together.
 */
#pragma once

#include <stdint.h>

#include "radio/sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SL_WIFI_CLIENT_MODE = 0,
    SL_WIFI_ACCESS_POINT_MODE = 6,
} sl_wifi_operation_mode_t;

typedef enum {
    SL_WIFI_SYSTEM_WLAN_MODE = 1,
    SL_WIFI_SYSTEM_BLUETOOTH_MODE = 4,
    SL_WIFI_SYSTEM_WLAN_BLE_MODE = 13,
} sl_wifi_system_coex_mode_t;

typedef enum {
    SL_WIFI_BAND_MODE_2_4GHZ = 1,
    SL_WIFI_BAND_MODE_5GHZ = 2,
    SL_WIFI_DUAL_BAND_MODE = 3,
} sl_wifi_band_mode_t;

typedef enum {
    SL_WIFI_DEFAULT_REGION = 0,
    SL_WIFI_REGION_US = 1,
    SL_WIFI_REGION_EU = 2,
    SL_WIFI_REGION_JP = 3,
    SL_WIFI_REGION_WORLD_DOMAIN = 4,
} sl_wifi_region_code_t;

/** Bit 0 of the TCP/IP feature map: the radio processor's own IP stack is bypassed. */
#define SL_SI91X_TCP_IP_FEAT_BYPASS (1u << 0)

typedef struct {
    uint16_t oper_mode; /**< sl_wifi_operation_mode_t */
    uint16_t coex_mode; /**< sl_wifi_system_coex_mode_t */
    uint32_t feature_bit_map;
    uint32_t tcp_ip_feature_bit_map;
    uint32_t custom_feature_bit_map;
    uint32_t ext_custom_feature_bit_map;
    uint32_t bt_feature_bit_map;
    uint32_t ext_tcp_ip_feature_bit_map;
    uint32_t ble_feature_bit_map;
    uint32_t ble_ext_feature_bit_map;
    uint32_t config_feature_bit_map;
} sl_wifi_boot_configuration_t;

typedef struct {
    uint8_t tx_ratio_in_buffer_pool;
    uint8_t rx_ratio_in_buffer_pool;
    uint8_t global_ratio_in_buffer_pool;
} sl_wifi_buffer_pool_ratio_t;

/** The device configuration record, passed once to sl_net_init(). */
typedef struct {
    uint8_t boot_option;
    const sl_mac_address_t* mac_address; /**< null: the radio processor's own address */
    sl_wifi_band_mode_t band;
    sl_wifi_region_code_t region_code;
    sl_wifi_boot_configuration_t boot_config;
    sl_wifi_buffer_pool_ratio_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} sl_wifi_device_configuration_t;

/** Starts the radio processor with `configuration` (copied); events go to `event_handler`.
 * SL_STATUS_ALREADY_INITIALIZED when it runs already. */
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, void* context,
                         sl_wifi_event_handler_t event_handler);
sl_status_t sl_wifi_deinit(void);

/** The SDK's own event handler: hands each event to the callback set for its group. */
sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t event, sl_wifi_buffer_t* buffer);

typedef struct {
    uint8_t chip_id;
    uint8_t rom_id;
    uint8_t major;
    uint8_t minor;
    uint8_t security_version;
    uint8_t patch_num;
    uint8_t customer_id;
    uint16_t build_num;
} sl_wifi_firmware_version_t;

sl_status_t sl_wifi_get_firmware_version(sl_wifi_firmware_version_t* version);

#ifdef __cplusplus
}
#endif
