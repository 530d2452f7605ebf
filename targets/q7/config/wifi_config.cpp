/**
 * @file wifi_config.cpp
 * The radio processor's device configuration. The bit maps' meanings are the
 * SDK's; bit 0 of the TCP/IP map bypasses the radio processor's IP stack, so
 * every data frame reaches this system raw.
 */
#include "wifi_config.h"

#include <stddef.h>

const sl_wifi_device_configuration_t wifi_config_client = {
    /* boot_option */ 0x31,
    /* mac_address */ NULL,
    /* band */ SL_WIFI_BAND_MODE_2_4GHZ,
    /* region_code */ SL_WIFI_REGION_WORLD_DOMAIN,
    /* boot_config */
    {
        /* oper_mode */ SL_WIFI_CLIENT_MODE,
        /* coex_mode */ SL_WIFI_SYSTEM_WLAN_BLE_MODE,
        /* feature_bit_map */ 0x00000037u,
        /* tcp_ip_feature_bit_map */ 0x80000001u,
        /* custom_feature_bit_map */ 0x81000000u,
        /* ext_custom_feature_bit_map */ 0xA0402000u,
        /* bt_feature_bit_map */ 0xC0000000u,
        /* ext_tcp_ip_feature_bit_map */ 0x80000000u,
        /* ble_feature_bit_map */ 0xE81E1A50u,
        /* ble_ext_feature_bit_map */ 0x00004802u,
        /* config_feature_bit_map */ 0x00000001u,
    },
    /* ta_pool */ {1, 1, 1},
    /* efuse_data_type */ 0,
    /* nwp_fw_image_number */ 0,
};
