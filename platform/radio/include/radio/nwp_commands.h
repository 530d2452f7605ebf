/**
 * @file nwp_commands.h
 * Numbers and payloads of the messages on the NWP link (nwp_link.h) for the
 * device, Wi-Fi and network-manager calls. Each area numbers its commands in
 * its own range and describes them in a header of its own beside this one:
 *
 *   0x00xx device   0x01xx Wi-Fi   0x02xx network manager   0x03xx BLE
 *   0x04xx crypto   0x05xx NWP flash   0x06xx RF test
 *
 * Events use the same ranges with bit 15 set. Payloads are flat structures
 * (no pointers); a Response's payload is listed after "->".
 */
#pragma once

#include <stdint.h>

#include "radio/sl_device.h"
#include "radio/sl_net.h"
#include "radio/sl_wifi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* Device */
    NwpCommandDeviceInit = 0x0001,            /**< NwpDeviceInitRequest */
    NwpCommandDeviceDeinit = 0x0002,          /**< - */
    NwpCommandDeviceFirmwareVersion = 0x0003, /**< - -> sl_wifi_firmware_version_t */

    /* Wi-Fi */
    NwpCommandWifiStartScan = 0x0101,         /**< NwpScanRequest; answers SL_STATUS_IN_PROGRESS */
    NwpCommandWifiStoredScanResults = 0x0102, /**< uint16_t most -> uint16_t count, 2 padding bytes,
                                                   sl_wifi_extended_scan_result_t[count] */
    NwpCommandWifiFlushScanResults = 0x0103,  /**< - */
    NwpCommandWifiConnect = 0x0104,           /**< NwpConnectRequest; answers once joined or failed */
    NwpCommandWifiDisconnect = 0x0105,        /**< - */
    NwpCommandWifiWirelessInfo = 0x0106,      /**< - -> sl_wifi_wireless_info_t */
    NwpCommandWifiSignalStrength = 0x0107,    /**< - -> int32_t dBm */
    NwpCommandWifiMacAddress = 0x0108,        /**< - -> sl_mac_address_t */

    /* Network manager: the calls that only pass through the SDK carry their arguments so that
     * the NWP sees (and can fail) every call. */
    NwpCommandNetInit = 0x0201,          /**< uint32_t interface */
    NwpCommandNetDeinit = 0x0202,        /**< uint32_t interface */
    NwpCommandNetSetProfile = 0x0203,    /**< NwpProfileRequest */
    NwpCommandNetGetProfile = 0x0204,    /**< NwpProfileRequest (profile unused) -> sl_net_profile_t */
    NwpCommandNetSetCredential = 0x0205, /**< NwpCredentialRequest */
    NwpCommandNetUp = 0x0206,            /**< uint32_t interface, uint32_t profile id */
    NwpCommandNetDown = 0x0207,          /**< uint32_t interface */

    /* BLE (common) */
    NwpCommandBleLocalAddress = 0x0301, /**< - -> uint8_t[6], least significant byte first */
} NwpCommand;

typedef enum {
    /** A scan ended: status 0 with sl_wifi_scan_result_t, or the failure status and no payload. */
    NwpEventWifiScanDone = 0x8101,
    /** The station lost its link (status SL_STATUS_WIFI_NOT_CONNECTED, no payload). */
    NwpEventWifiLinkLost = 0x8102,
} NwpEvent;

/** The device configuration record without its pointer. */
typedef struct {
    uint8_t boot_option;
    uint8_t has_mac_address;
    uint8_t mac_address[6];
    uint32_t band;
    uint32_t region_code;
    sl_wifi_boot_configuration_t boot_config;
    sl_wifi_buffer_pool_ratio_t ta_pool;
    uint8_t efuse_data_type;
    uint8_t nwp_fw_image_number;
} NwpDeviceInitRequest;

typedef struct {
    uint32_t interface;
    uint32_t type; /**< sl_wifi_scan_type_t */
    uint32_t periodic_scan_interval;
    uint16_t channel_bitmap_2g4;
    uint8_t lp_mode;
    uint8_t has_ssid;
    sl_wifi_ssid_t ssid;
} NwpScanRequest;

typedef struct {
    uint32_t interface;
    uint32_t timeout_ms;
    sl_wifi_client_configuration_t configuration;
} NwpConnectRequest;

typedef struct {
    uint32_t interface;
    uint32_t id;
    sl_net_profile_t profile;
} NwpProfileRequest;

typedef struct {
    uint32_t id;
    uint32_t type;
    uint32_t length;
    uint8_t data[SL_NET_CREDENTIAL_MAX_LENGTH];
} NwpCredentialRequest;

#ifdef __cplusplus
}
#endif
