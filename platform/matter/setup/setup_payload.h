/**
 * @file setup_payload.h
 * What a commissioner needs to find and join a node: the onboarding payload
 * behind the QR code and the manual pairing code.
 */
#pragma once

#include <stdint.h>

namespace chip {

enum class CommissioningFlow : uint8_t { kStandard = 0, kUserActionRequired = 1, kCustom = 2 };

/* Discovery capabilities bits (where a commissioner may look for the node). */
enum RendezvousInformationFlag : uint8_t {
    kNone = 0,
    kSoftAP = 1 << 0,
    kBLE = 1 << 1,
    kOnNetwork = 1 << 2,
};

struct SetupPayload {
    uint8_t version = 0;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
    uint8_t rendezvousInformation = kOnNetwork;
    uint16_t discriminator = 0;  // 12 bits
    uint32_t setUpPINCode = 0;   // 27 bits, 8 decimal digits
};

constexpr uint16_t kMaxDiscriminatorValue = 0xFFF;
constexpr uint32_t kMaxSetupPasscode = 99999998;

/* Passcodes the standard forbids: trivial ones a person could guess. */
bool IsValidSetupPasscode(uint32_t passcode);
/* Version 0, a known flow, 12-bit discriminator, valid passcode. */
bool IsValidSetupPayload(const SetupPayload& payload);

}  // namespace chip
