/**
 * @file onboarding_codes.cpp
 * Packing of the onboarding payload into the QR bit string and the decimal
 * chunks of the manual code.
 */
#include "setup/onboarding_codes.h"

#include "setup/base38.h"
#include "setup/verhoeff.h"

namespace chip {

namespace {

constexpr size_t kPayloadBytes = 11;  // 88 bits: every field below, and 4 bits of padding

/* Appends `bits` low bits of `value` to a little-endian bit string. */
void PackBits(uint8_t* out, size_t& offset, uint32_t value, size_t bits) {
    for(size_t i = 0; i < bits; i++, offset++) {
        if(value & (1u << i)) out[offset / 8] |= (uint8_t)(1u << (offset % 8));
    }
}

/* Writes `value` as exactly `width` decimal digits, zero-padded. */
char* PutDecimal(char* out, uint32_t value, size_t width) {
    for(size_t i = width; i > 0; i--, value /= 10) out[i - 1] = (char)('0' + value % 10);
    return out + width;
}

}  // namespace

CHIP_ERROR GenerateQRCode(const SetupPayload& payload, MutableCharSpan& out) {
    if(!IsValidSetupPayload(payload)) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t bits[kPayloadBytes] = {};
    size_t offset = 0;
    PackBits(bits, offset, payload.version, 3);
    PackBits(bits, offset, payload.vendorID, 16);
    PackBits(bits, offset, payload.productID, 16);
    PackBits(bits, offset, (uint32_t)payload.commissioningFlow, 2);
    PackBits(bits, offset, payload.rendezvousInformation, 8);
    PackBits(bits, offset, payload.discriminator, 12);
    PackBits(bits, offset, payload.setUpPINCode, 27);
    static const char kPrefix[] = "MT:";
    if(out.size() < kQRCodeLength + 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
    for(size_t i = 0; i < 3; i++) out[i] = kPrefix[i];
    CHIP_ERROR err = Base38Encode(ByteSpan(bits, sizeof(bits)), out.SubSpan(3, out.size() - 3));
    if(err != CHIP_NO_ERROR) return err;
    out.reduce_size(kQRCodeLength);
    return CHIP_NO_ERROR;
}

CHIP_ERROR GenerateManualPairingCode(const SetupPayload& payload, MutableCharSpan& out) {
    if(!IsValidSetupPayload(payload)) return CHIP_ERROR_INVALID_ARGUMENT;
    bool withVendor = payload.commissioningFlow == CommissioningFlow::kCustom;
    size_t length = withVendor ? kManualCodeLongLength : kManualCodeLength;
    if(out.size() < length + 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
    // The manual code carries only the discriminator's upper 4 bits.
    uint32_t shortDiscriminator = payload.discriminator >> 8;
    uint32_t chunk1 = (withVendor ? 1u << 2 : 0u) | (shortDiscriminator >> 2);
    uint32_t chunk2 = ((shortDiscriminator & 0x3) << 14) | (payload.setUpPINCode & 0x3FFF);
    uint32_t chunk3 = payload.setUpPINCode >> 14;
    char digits[kManualCodeLongLength];
    char* p = PutDecimal(digits, chunk1, 1);
    p = PutDecimal(p, chunk2, 5);
    p = PutDecimal(p, chunk3, 4);
    if(withVendor) {
        p = PutDecimal(p, payload.vendorID, 5);
        PutDecimal(p, payload.productID, 5);
    }
    for(size_t i = 0; i < length - 1; i++) out[i] = digits[i];
    out[length - 1] = VerhoeffCheckChar(digits, length - 1);
    out[length] = '\0';
    out.reduce_size(length);
    return CHIP_NO_ERROR;
}

}  // namespace chip
