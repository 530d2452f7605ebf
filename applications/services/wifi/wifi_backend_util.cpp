/**
 * @file wifi_backend_util.cpp
 * The enumeration tables between the wire and the radio SDK.
 */
#include "wifi_backend_util.h"

#include <string.h>

#include "kite_check.h"

// Translates modes, addresses, names and status codes between the host's wire format and the SDK.
// Functions towards the SDK check their input and treat a bad value as a programming error, so
// host data has to be validated first, for security modes with the test here that accepts those
// below the unsupported marker. In the other direction, values from the stored profile are decoded
// strictly and crash when unknown, while scanned security codes and SDK statuses fall back to a
// general value.
bool wifi_security_mode_is_valid(uint8_t mode) { return mode < WifiSecurityModeUnsupported; }

// The mode is the index, so the order of the table must follow the values of WifiSecurityMode; a
// mode inserted in the enumeration needs its entry at the same place.
sl_wifi_security_t wifi_encode_security_mode(WifiSecurityMode mode) {
    static const sl_wifi_security_t table[] = {SL_WIFI_OPEN,
                                               SL_WIFI_WPA,
                                               SL_WIFI_WPA2,
                                               SL_WIFI_WEP,
                                               SL_WIFI_WPA_WPA2_MIXED,
                                               SL_WIFI_WPA3,
                                               SL_WIFI_WPA3_TRANSITION,
                                               SL_WIFI_OPEN};
    // The cast lets one comparison cover both ends: -1 becomes a huge unsigned number and fails
    // like 8 does with these eight entries.
    kite_check((unsigned)mode < sizeof(table) / sizeof(table[0]));
    return table[mode];
}

sl_ip_management_t wifi_encode_ip_management(WifiIpManagement mgmt) {
    kite_check(mgmt == WifiIpManagementStatic || mgmt == WifiIpManagementDynamic);
    return mgmt == WifiIpManagementStatic ? SL_IP_MANAGEMENT_STATIC_IP : SL_IP_MANAGEMENT_DHCP;
}

sl_ip_address_type_t wifi_encode_ip_version(WifiIpType type) {
    kite_check(type == WifiIpTypeV4 || type == WifiIpTypeV6);
    return type == WifiIpTypeV4 ? SL_IPV4 : SL_IPV6;
}

void wifi_encode_ssid(const char* ssid, sl_wifi_ssid_t* out) {
    // The name may fill its field without a terminator, and a longer one is cut at the limit. The
    // SDK takes the length separately: "home" gives length 4 with zeros after it.
    size_t length = strnlen(ssid, WIFI_SSID_MAX_LENGTH);
    memset(out, 0, sizeof(*out));
    memcpy(out->value, ssid, length);
    out->length = (uint8_t)length;
}

/* From the SDK's security codes; -1 where the table has no entry. */
static int wifi_security_from_sdk(uint32_t security) {
    switch(security) {
        case SL_WIFI_OPEN: return WifiSecurityModeOpen;
        case SL_WIFI_WPA: return WifiSecurityModeWpa;
        case SL_WIFI_WPA2: return WifiSecurityModeWpa2;
        case SL_WIFI_WEP: return WifiSecurityModeWep;
        case SL_WIFI_WPA_WPA2_MIXED: return WifiSecurityModeWpaWpa2Mixed;
        case SL_WIFI_WPA3: return WifiSecurityModeWpa3;
        case SL_WIFI_WPA3_TRANSITION: return WifiSecurityModeWpa3Transition;
        // Enterprise modes are known but cannot be chosen by the host, so they get a real result.
        // The -1 for unknown codes is kept apart, because the two callers treat it differently.
        case SL_WIFI_WPA_ENTERPRISE:
        case SL_WIFI_WPA2_ENTERPRISE:
        case SL_WIFI_WPA3_ENTERPRISE:
        case SL_WIFI_WPA3_TRANSITION_ENTERPRISE: return WifiSecurityModeUnsupported;
        default: return -1;
    }
}

WifiSecurityMode wifi_decode_security_mode(sl_wifi_security_t security) {
    int mode = wifi_security_from_sdk(security);
    // Meant for a mode this service stored itself; an unknown code here means a broken profile,
    // not an unusual network.
    if(mode < 0) kite_crash("Invalid sl_wifi_security_t value");
    return (WifiSecurityMode)mode;
}

WifiSecurityMode wifi_decode_scanned_security_mode(uint8_t code) {
    int mode = wifi_security_from_sdk(code);
    // Enterprise and unknown codes look the same to the host: both are listed as unsupported.
    return mode < 0 ? WifiSecurityModeUnsupported : (WifiSecurityMode)mode;
}

WifiIpManagement wifi_decode_ip_management(sl_ip_management_t mgmt) {
    if(mgmt == SL_IP_MANAGEMENT_STATIC_IP) return WifiIpManagementStatic;
    if(mgmt == SL_IP_MANAGEMENT_DHCP) return WifiIpManagementDynamic;
    kite_crash("Invalid sl_ip_management_t value");
}

WifiIpType wifi_decode_ip_version(sl_ip_address_type_t type) {
    if(type == SL_IPV4) return WifiIpTypeV4;
    if(type == SL_IPV6) return WifiIpTypeV6;
    kite_crash("Invalid sl_ip_address_type_t value");
}

void wifi_decode_ssid(const sl_wifi_ssid_t* ssid, char out[WIFI_SSID_SIZE]) {
    // The stored length is capped before the copy, and the buffer is zeroed first, so the bytes
    // after the name end the string.
    size_t length = ssid->length < WIFI_SSID_MAX_LENGTH ? ssid->length : WIFI_SSID_MAX_LENGTH;
    memset(out, 0, WIFI_SSID_SIZE);
    memcpy(out, ssid->value, length);
}

void wifi_decode_ip_config(const sl_net_ip_configuration_t* ip, WifiIpConfig* out) {
    out->mgmt = (uint8_t)wifi_decode_ip_management(ip->mode);
    out->type = (uint8_t)wifi_decode_ip_version(ip->type);
    // Only the address of the chosen family is written. The other family, the gateway and the mask
    // keep what the caller had there, which is zero in a GetInfo answer.
    if(out->type == WifiIpTypeV4) {
        memcpy(out->ip4.address, ip->ip.v4.ip_address, sizeof(out->ip4.address));
    } else if(out->type == WifiIpTypeV6) {
        memcpy(out->ip6.global, ip->ip.v6.global_address, sizeof(out->ip6.global));
    } else {
        kite_crash("Invalid WifiIpType value");
    }
}

WifiStatus wifi_decode_sl_status(sl_status_t status) {
    if(status == SL_STATUS_OK) return WifiStatusOk;
    // Success is zero and is tested first, as it would match this range too. The low general codes
    // all become one error: SL_STATUS_FAIL, 0x0001, ends here. Since many codes merge, the callers
    // log the raw value.
    if(status <= 0x000F) return WifiStatusError;
    switch(status) {
        case SL_STATUS_INITIALIZATION: return WifiStatusFailedToInitialize;
        case SL_STATUS_NOT_INITIALIZED: return WifiStatusNotInitialized;
        case SL_STATUS_ALREADY_INITIALIZED: return WifiStatusAlreadyInitialized;
        case SL_STATUS_WIFI_ALREADY_CONNECTED: return WifiStatusAlreadyConnected;
        case SL_STATUS_WIFI_NO_AP_FOUND: return WifiStatusAccessPointNotFound;
        case SL_STATUS_WIFI_COMMAND_NOT_VALID: return WifiStatusNotValidForThisCommand;
        default: return WifiStatusError;
    }
}
