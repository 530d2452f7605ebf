// Fuzz target: the Wi-Fi service's first look at outside bytes. The first byte
// picks the intake: a channel-1 request, a channel-2 host frame, or a frame
// received from the air (its 16-byte descriptor and the frame); the rest is the
// input. What the intake lets through must hold what the service relies on.
#include <stdlib.h>
#include <string.h>

#include "kite_fuzz_test_support.h"
#include "wifi_intake.h"

namespace {

const uint8_t kOwnMac[6] = {0x02, 0x54, 0x4f, 0x56, 0x49, 0x01};

void require(bool condition) {
    if(!condition) abort();
}

void request(const uint8_t* data, size_t size) {
    WifiRequest r;
    WifiRefusal refusal = wifi_intake_request(data, size, &r);
    require(wifi_refusal_text(refusal) != nullptr);
    if(size != sizeof(WifiRequest)) {
        require(refusal == WifiRefusalSize && r.type == (size > 0 ? data[0] : 0xFF));
        return;
    }
    if(refusal != WifiRefusalNone) return;
    require(r.type < WifiRequestTypeCount);
    if(r.type != WifiRequestTypeConnect) return;
    const WifiConnectRequest& c = r.connect_request;
    require(strnlen(c.credentials.ssid, sizeof c.credentials.ssid) <= WIFI_SSID_MAX_LENGTH);
    require(strnlen(c.credentials.passphrase, sizeof c.credentials.passphrase) < WIFI_PASSPHRASE_SIZE);
    require(c.credentials.security_mode < WifiSecurityModeUnsupported);
    require(c.ip.mgmt <= WifiIpManagementDynamic && c.ip.type <= WifiIpTypeV6);
}

void received(const uint8_t* data, size_t size, bool detecting) {
    const uint8_t* frame = nullptr;
    uint16_t length = 0;
    WifiFrameRoute route = wifi_intake_received_frame(data, size, kOwnMac, detecting, &frame, &length);
    if(route != WifiFrameToStack && route != WifiFrameToHost) return;
    require(length >= WIFI_ETHERNET_HEADER_SIZE && frame == data + 16 && 16u + length <= size);
    uint8_t padded[WIFI_ETHERNET_MIN_FRAME];
    uint16_t out = 0;
    const uint8_t* sent = wifi_intake_pad(frame, length, padded, &out);
    require(out >= WIFI_ETHERNET_MIN_FRAME && out >= length);
    unsigned sum = 0;
    for(uint16_t i = 0; i < out; i++) sum += sent[i];  // every byte that would go to the host is readable
    require(sum < 256u * 65536u);
}

void seeds(kite_test::FuzzAdd add) {
    uint8_t connect[1 + 168] = {0, 1};
    memcpy(connect + 1 + 4, "Home", 4);
    memcpy(connect + 1 + 38, "correct horse", 13);
    connect[1 + 102] = 2;
    connect[1 + 104] = 1;
    add(connect, sizeof connect);
    uint8_t scan[1 + 168] = {0, 0};
    add(scan, sizeof scan);
    uint8_t short_request[1 + 12] = {0, 3};
    add(short_request, sizeof short_request);
    uint8_t host_frame[1 + 60] = {1};
    add(host_frame, sizeof host_frame);
    uint8_t arp[1 + 16 + 42] = {2, 42, 0};
    memset(arp + 1 + 16, 0xff, 6);
    arp[1 + 16 + 12] = 0x08;
    arp[1 + 16 + 13] = 0x06;
    add(arp, sizeof arp);
    uint8_t reflected[1 + 16 + 86] = {14, 86, 0};  // our own multicast solicitation, during detection
    reflected[1 + 16] = 0x33;
    memcpy(reflected + 1 + 16 + 6, kOwnMac, 6);
    reflected[1 + 16 + 12] = 0x86;
    reflected[1 + 16 + 13] = 0xdd;
    add(reflected, sizeof reflected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const uint8_t* rest = size > 1 ? data + 1 : nullptr;
    switch(data[0] % 3) {
        case 0: request(rest, size - 1); break;
        case 1: (void)wifi_intake_host_frame(size - 1); break;
        default: received(rest, size - 1, (data[0] & 4) != 0); break;
    }
    return 0;
}

/* The seeds under libFuzzer's seed writer (scripts/fuzz.sh). */
void WifiIntakeFuzzSeeds(kite_test::FuzzAdd add) { seeds(add); }

#ifndef KITE_FUZZ_NO_REPLAY
#include <gtest/gtest.h>

TEST(WifiIntakeFuzz, SeedsAndTheirMutationsAreHandled) { kite_test::fuzz_replay(seeds, LLVMFuzzerTestOneInput); }
#endif
