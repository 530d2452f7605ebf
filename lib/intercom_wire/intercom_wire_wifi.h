/**
 * @file intercom_wire_wifi.h
 * Channels 1 (IntercomChannelWifi: Wi-Fi requests and responses) and 2
 * (IntercomChannelWifiData: Ethernet frames). Fixed-size structures, one-byte
 * enumerations, little-endian, IP addresses first octet first; padding bytes
 * carry no meaning.
 *
 * Channel 1, host to device: one 168-byte WifiRequest per frame; device to host:
 * one 1016-byte WifiResponse per frame, answering the requests in their order
 * (a Scan once its results are in).
 *
 * Channel 2: exactly one Ethernet II frame (no frame check sequence) per frame.
 * Host to device at most 1019 bytes. Device to host: shorter than 60 bytes is
 * sent as 60 (zeros after its end); longer than 1019 is cut into 1019 and the
 * rest, back to back, unmarked: a 1019-byte IPv4 frame continues when 14 + its
 * header's total length is more than 1019.
 */
#pragma once

#include "intercom_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    WifiRequestTypeScan = 0,
    WifiRequestTypeConnect = 1,
    WifiRequestTypeDisconnect = 2,
    WifiRequestTypeGetInfo = 3,
    WifiRequestTypeGetHwAddress = 4,
    WifiRequestTypeCount = 5,
} WifiRequestType;

typedef enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusNotInitialized = 2,
    WifiStatusAlreadyInitialized = 3,
    WifiStatusFailedToInitialize = 4,
    WifiStatusAlreadyConnected = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusNotValidForThisCommand = 7,
} WifiStatus;

typedef enum {
    WifiStateDown = 0,
    WifiStateUp = 1,
} WifiState;

typedef enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
} WifiSecurityMode;

typedef enum {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

#define WIFI_SSID_SIZE 34u
#define WIFI_SSID_MAX_LENGTH 32u
#define WIFI_PASSPHRASE_SIZE 64u
#define WIFI_SCAN_RESULTS_MAX 28u

typedef struct {
    char ssid[WIFI_SSID_SIZE];             /**< NUL-terminated, at most 32 characters */
    char passphrase[WIFI_PASSPHRASE_SIZE]; /**< NUL-terminated, at most 63 characters */
    uint8_t security_mode;                 /**< WifiSecurityMode */
    uint8_t padding;
} WifiCredentials;

typedef struct {
    uint8_t address[4];
    uint8_t gateway[4];
    uint8_t mask[4];
} WifiIpv4Settings;

typedef struct {
    uint8_t local[16];
    uint8_t global[16];
    uint8_t gateway[16];
} WifiIpv6Settings;

typedef struct {
    uint8_t mgmt; /**< WifiIpManagement */
    uint8_t type; /**< WifiIpType */
    uint8_t padding[2];
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip;
} WifiConnectRequest;

/** Host to device, exactly 168 bytes. */
typedef struct {
    uint8_t type; /**< WifiRequestType */
    uint8_t padding[3];
    WifiConnectRequest connect_request; /**< meaningful for Connect only */
} WifiRequest;

typedef struct {
    uint8_t octet[6];
} WifiHardwareAddress;

typedef struct {
    char ssid[WIFI_SSID_SIZE]; /**< NUL-terminated */
    uint8_t security_mode;     /**< WifiSecurityMode */
    uint8_t rssi;              /**< the radio's value: the magnitude in dBm (55 is -55 dBm) */
} WifiScanResult;

typedef struct {
    WifiScanResult data[WIFI_SCAN_RESULTS_MAX];
    uint8_t count; /**< 0 to 28 */
    uint8_t padding[3];
} WifiScanResults;

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    WifiHardwareAddress bssid;
    int32_t rssi; /**< dBm, signed as the radio reports it (-55) */
    uint16_t channel;
    uint8_t security_mode;
    uint8_t padding;
    WifiIpConfig ip_config;
    uint8_t state; /**< WifiState */
} WifiInfo;

/** Device to host, exactly 1016 bytes, always sent whole. */
typedef struct {
    uint8_t type;   /**< the type of the request answered */
    uint8_t status; /**< WifiStatus */
    uint8_t padding[2];
    union {
        WifiScanResults scan_results;
        WifiInfo info;
        WifiHardwareAddress hw_address;
    };
} WifiResponse;

/* Channel 2: one Ethernet II frame without frame check sequence per intercom frame. */
#define WIFI_ETHERNET_HEADER_SIZE 14u
#define WIFI_ETHERNET_MIN_FRAME 60u
#define WIFI_ETHERNET_MAX_FRAME 1514u
/** A device-to-host frame longer than this continues in the next channel-2 frame. */
#define WIFI_FRAME_CHUNK 1019u
#define WIFI_ETHERTYPE_IPV4 0x0800u
#define WIFI_ETHERTYPE_ARP 0x0806u
#define WIFI_ETHERTYPE_IPV6 0x86DDu

#ifdef __cplusplus
}
#endif

INTERCOM_WIRE_STATIC_ASSERT(sizeof(WifiRequest) == 168, "WifiRequest is 168 bytes on the wire");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.credentials.ssid) == 4, "ssid at 4");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.credentials.passphrase) == 38, "passphrase at 38");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.credentials.security_mode) == 102,
                            "security_mode at 102");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.ip.mgmt) == 104, "ip.mgmt at 104");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.ip.type) == 105, "ip.type at 105");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.ip.ip4.address) == 108, "ip4.address at 108");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.ip.ip4.mask) == 116, "ip4.mask at 116");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.ip.ip6.local) == 120, "ip6.local at 120");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.ip.ip6.global) == 136, "ip6.global at 136");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiRequest, connect_request.ip.ip6.gateway) == 152, "ip6.gateway at 152");
INTERCOM_WIRE_STATIC_ASSERT(sizeof(WifiResponse) == 1016, "WifiResponse is 1016 bytes on the wire");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, scan_results.data[1]) == 40, "scan results of 36 bytes from 4");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, scan_results.data[0].security_mode) == 38, "security at +34");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, scan_results.data[0].rssi) == 39, "rssi at +35");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, scan_results.count) == 1012, "count at 1012");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.bssid) == 38, "bssid at 38");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.rssi) == 44, "rssi at 44");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.channel) == 48, "channel at 48");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.security_mode) == 50, "security_mode at 50");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.ip_config.mgmt) == 52, "ip_config at 52");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.ip_config.ip4) == 56, "ip4 at 56");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.ip_config.ip6) == 68, "ip6 at 68");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, info.state) == 116, "state at 116");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(WifiResponse, hw_address) == 4, "hw_address at 4");
