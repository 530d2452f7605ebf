/**
 * @file matter_dnssd.h
 * The node's DNS-SD services: the commissionable service while a window is
 * open (`_matterc._udp`) and one operational service per fabric
 * (`_matter._tcp`), with the subtypes and TXT keys commissioners look for.
 */
#pragma once

#include <stdint.h>

#include "dnssd/mdns_responder.h"
#include "support/chip_error.h"

namespace chip::Dnssd {

constexpr char kCommissionableServiceName[] = "_matterc._udp";
constexpr char kOperationalServiceName[] = "_matter._tcp";

/* How long a peer should wait before retrying (the reliable messaging intervals). */
struct ReliableMessagingIntervals {
    uint32_t idleMs = 500;
    uint32_t activeMs = 300;
    uint16_t activeThresholdMs = 4000;
};

struct CommissionableNodeParams {
    uint64_t instanceId = 0;  // random, fresh for every window
    uint16_t port = 5540;
    uint16_t discriminator = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t commissioningMode = 1;  // 1: basic window, 2: enhanced window
    uint16_t pairingHint = 0;       // 0: not advertised
    ReliableMessagingIntervals mrp;
};

struct OperationalNodeParams {
    uint64_t compressedFabricId = 0;
    uint64_t nodeId = 0;
    uint16_t port = 5540;
    ReliableMessagingIntervals mrp;
};

CHIP_ERROR MakeCommissionableService(const CommissionableNodeParams& params, ServiceAdvertisement& out);
CHIP_ERROR MakeOperationalService(const OperationalNodeParams& params, ServiceAdvertisement& out);
/* The host label: the MAC address in upper-case hex (12 characters and a terminator). */
void MakeHostName(const uint8_t mac[6], char out[13]);

}  // namespace chip::Dnssd
