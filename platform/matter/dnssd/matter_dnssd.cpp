/**
 * @file matter_dnssd.cpp
 * Builds the node's service records from its commissioning and fabric state.
 */
#include "dnssd/matter_dnssd.h"

#include <stdio.h>
#include <string.h>

namespace chip::Dnssd {

namespace {

// Fills from the last digit backwards, taking the low four bits each time, so leading zeros stay:
// 0x42 becomes "0000000000000042". Needs room for 17 characters at out.
void Hex64(char* out, uint64_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    for(int i = 15; i >= 0; i--, v >>= 4) out[i] = kDigits[v & 0xF];
    out[16] = '\0';
}

// Appends at txtCount, so the caller must have set the count and left three entries free.
void AddMrpEntries(ServiceAdvertisement& out, const ReliableMessagingIntervals& mrp) {
    snprintf(out.txt[out.txtCount++], kMaxTxtEntryLength, "SII=%lu", (unsigned long)mrp.idleMs);
    snprintf(out.txt[out.txtCount++], kMaxTxtEntryLength, "SAI=%lu", (unsigned long)mrp.activeMs);
    snprintf(out.txt[out.txtCount++], kMaxTxtEntryLength, "SAT=%u", (unsigned)mrp.activeThresholdMs);
}

}  // namespace

CHIP_ERROR MakeCommissionableService(const CommissionableNodeParams& p, ServiceAdvertisement& out) {
    // A discriminator has 12 bits, so 0x1000 is refused. This comes before the memset, so out
    // keeps its old content on failure.
    if(p.discriminator > 0xFFF || p.commissioningMode > 2) return CHIP_ERROR_INVALID_ARGUMENT;
    // The counts must start at zero because the lines below use them as the next free index.
    memset(&out, 0, sizeof(out));
    Hex64(out.instance, p.instanceId);
    strcpy(out.service, kCommissionableServiceName);
    out.port = p.port;
    snprintf(out.subtypes[out.subtypeCount++], sizeof(out.subtypes[0]), "_L%u", (unsigned)p.discriminator);
    // Only the top four of the 12 bits: 3840 is 0xF00 and gives "_S15", 0x0AB gives "_S0".
    snprintf(out.subtypes[out.subtypeCount++], sizeof(out.subtypes[0]), "_S%u", (unsigned)(p.discriminator >> 8));
    if(p.commissioningMode != 0) strcpy(out.subtypes[out.subtypeCount++], "_CM");
    snprintf(out.txt[out.txtCount++], kMaxTxtEntryLength, "D=%u", (unsigned)p.discriminator);
    snprintf(out.txt[out.txtCount++], kMaxTxtEntryLength, "CM=%u", (unsigned)p.commissioningMode);
    snprintf(out.txt[out.txtCount++], kMaxTxtEntryLength, "VP=%u+%u", (unsigned)p.vendorId, (unsigned)p.productId);
    if(p.pairingHint != 0) snprintf(out.txt[out.txtCount++], kMaxTxtEntryLength, "PH=%u", (unsigned)p.pairingHint);
    AddMrpEntries(out, p.mrp);
    return CHIP_NO_ERROR;
}

CHIP_ERROR MakeOperationalService(const OperationalNodeParams& p, ServiceAdvertisement& out) {
    memset(&out, 0, sizeof(out));
    Hex64(out.instance, p.compressedFabricId);
    // Overwrites the terminator left by the first Hex64, so both IDs form one string of 16 + 1 +
    // 16 = 33 characters; the second call terminates it.
    out.instance[16] = '-';
    Hex64(out.instance + 17, p.nodeId);
    strcpy(out.service, kOperationalServiceName);
    out.port = p.port;
    out.subtypes[0][0] = '_';
    out.subtypes[0][1] = 'I';
    Hex64(out.subtypes[0] + 2, p.compressedFabricId);
    out.subtypeCount = 1;
    AddMrpEntries(out, p.mrp);
    return CHIP_NO_ERROR;
}

void MakeHostName(const uint8_t mac[6], char out[13]) {
    static const char kDigits[] = "0123456789ABCDEF";
    for(int i = 0; i < 6; i++) {
        out[2 * i] = kDigits[mac[i] >> 4];
        out[2 * i + 1] = kDigits[mac[i] & 0xF];
    }
    out[12] = '\0';
}

}  // namespace chip::Dnssd
