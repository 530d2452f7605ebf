/**
 * @file wifi_backend_util.h
 * Translations between the channel-1 enumerations and the radio SDK's.
 * Decoding an SDK value the table does not know stops the system (it is the
 * system's own value), except the security an access point announces in a
 * scan (air input), which becomes Unsupported.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "intercom_wire_wifi.h"
#include "radio/sl_net.h"
#include "radio/sl_wifi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** False for values outside the wire enumeration (and for Unsupported, which has no SDK mode). */
bool wifi_security_mode_is_valid(uint8_t mode);
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode);
sl_ip_management_t wifi_encode_ip_management(WifiIpManagement mgmt);
sl_ip_address_type_t wifi_encode_ip_version(WifiIpType type);
/** Copies at most 32 characters of `ssid` (NUL-terminated) into the SDK's SSID. */
void wifi_encode_ssid(const char* ssid, sl_wifi_ssid_t* out);

WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security);
/** A scanned access point's security code: anything outside the table is Unsupported. */
WifiSecurityMode wifi_decode_scanned_security_mode(uint8_t code);
WifiIpManagement wifi_decode_ip_management(sl_ip_management_t mgmt);
WifiIpType wifi_decode_ip_version(sl_ip_address_type_t type);
/** The SDK's SSID as a NUL-terminated string of WIFI_SSID_SIZE bytes. */
void wifi_decode_ssid(const sl_wifi_ssid_t* ssid, char out[WIFI_SSID_SIZE]);
/** The profile's IP settings into the wire's: management and type, and only the address in use
 * (IPv4 address, or IPv6 global); the other fields are left as they are. */
void wifi_decode_ip_config(const sl_net_ip_configuration_t* ip, WifiIpConfig* out);
WifiStatus wifi_decode_sl_status(sl_status_t status);

#ifdef __cplusplus
}
#endif
