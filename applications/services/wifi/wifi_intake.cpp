/**
 * @file wifi_intake.cpp
 * Checks of outside bytes on channels 1 and 2 and from the air.
 *
 * Locking: none (pure functions).
 */
#include "wifi_intake.h"

#include <string.h>

// Size of the descriptor in front of each received frame. The claimed length counts the frame
// alone, so this is subtracted before the two are compared.
#define WIFI_INTAKE_DESCRIPTOR_SIZE 16u

static WifiRefusal wifi_intake_connect(const WifiConnectRequest* request) {
    // The search covers 33 bytes, so 32 characters with the NUL at index 32 pass and 33 characters
    // fail.
    if(memchr(request->credentials.ssid, '\0', WIFI_SSID_MAX_LENGTH + 1) == NULL) return WifiRefusalSsid;
    if(memchr(request->credentials.passphrase, '\0', WIFI_PASSPHRASE_SIZE) == NULL) return WifiRefusalPassphrase;
    // Unsupported itself is refused too, because it has no SDK mode to be encoded into.
    if(request->credentials.security_mode >= WifiSecurityModeUnsupported) return WifiRefusalSecurity;
    if(request->ip.mgmt > WifiIpManagementDynamic) return WifiRefusalIpManagement;
    if(request->ip.type > WifiIpTypeV6) return WifiRefusalIpType;
    return WifiRefusalNone;
}

WifiRefusal wifi_intake_request(const void* data, size_t size, WifiRequest* request) {
    // Clearing first leaves every field but the type zero when the size is wrong.
    memset(request, 0, sizeof(*request));
    if(size != sizeof(WifiRequest)) {
        // With size 0 `data` is not read, so it may be null.
        request->type = size > 0 ? ((const uint8_t*)data)[0] : 0xFF;
        return WifiRefusalSize;
    }
    memcpy(request, data, sizeof(*request));
    if(request->type >= WifiRequestTypeCount) return WifiRefusalType;
    if(request->type == WifiRequestTypeConnect) return wifi_intake_connect(&request->connect_request);
    return WifiRefusalNone;
}

const char* wifi_refusal_text(WifiRefusal refusal) {
    switch(refusal) {
        case WifiRefusalNone: return "none";
        case WifiRefusalSize: return "wrong size";
        case WifiRefusalType: return "unknown type";
        case WifiRefusalSsid: return "SSID over 32 characters";
        case WifiRefusalPassphrase: return "passphrase over 63 characters";
        case WifiRefusalSecurity: return "security mode not supported";
        case WifiRefusalIpManagement: return "IP management unknown";
        case WifiRefusalIpType: return "IP type unknown";
        default: return "unknown";
    }
}

WifiFrameRoute wifi_intake_received_frame(const uint8_t* buffer, size_t available, const uint8_t own_mac[6],
                                          bool detecting_duplicates, const uint8_t** frame, uint16_t* length) {
    // Must come before the subtraction below, which would wrap for a smaller buffer.
    if(available < WIFI_INTAKE_DESCRIPTOR_SIZE) return WifiFrameDropOverlong;
    uint16_t claimed;
    memcpy(&claimed, buffer, sizeof(claimed));
    // With 58 bytes available, a claim of 42 passes and 43 is dropped.
    if(claimed > available - WIFI_INTAKE_DESCRIPTOR_SIZE) return WifiFrameDropOverlong;
    if(claimed < WIFI_ETHERNET_HEADER_SIZE) return WifiFrameDropRunt;
    const uint8_t* f = buffer + WIFI_INTAKE_DESCRIPTOR_SIZE;
    // The EtherType is big-endian on the air: 0x86, 0xDD gives 0x86DD.
    uint16_t type = (uint16_t)((f[12] << 8) | f[13]);
    // Only a frame with our source and another destination counts as reflected; one addressed to
    // our own MAC still goes to the stack.
    if(type == WIFI_ETHERTYPE_IPV6 && detecting_duplicates && memcmp(f + 6, own_mac, 6) == 0 &&
       memcmp(f, own_mac, 6) != 0) {
        return WifiFrameDropReflected;
    }
    *frame = f;
    *length = claimed;
    return type == WIFI_ETHERTYPE_IPV6 ? WifiFrameToStack : WifiFrameToHost;
}

const uint8_t* wifi_intake_pad(const uint8_t* frame, uint16_t length, uint8_t padded[WIFI_ETHERNET_MIN_FRAME],
                               uint16_t* out_length) {
    // `padded` stays untouched here and the answer aliases `frame`, so both buffers must outlive
    // the use of the result.
    if(length >= WIFI_ETHERNET_MIN_FRAME) {
        *out_length = length;
        return frame;
    }
    memset(padded, 0, WIFI_ETHERNET_MIN_FRAME);
    // A 42-byte ARP request is followed by the 18 zeros set above.
    memcpy(padded, frame, length);
    *out_length = WIFI_ETHERNET_MIN_FRAME;
    return padded;
}

bool wifi_intake_host_frame(size_t size) { return size >= WIFI_ETHERNET_HEADER_SIZE; }
