/**
 * @file setup_payload.cpp
 * Validity rules of an onboarding payload, shared by both code generators.
 */
#include "setup/setup_payload.h"

namespace chip {

// The list is needed besides the upper bound because most of its entries lie within range; the
// bound then refuses everything from 99999999 up.
bool IsValidSetupPasscode(uint32_t passcode) {
    static const uint32_t kForbidden[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555,
                                          66666666, 77777777, 88888888, 99999999, 12345678, 87654321};
    for(uint32_t forbidden : kForbidden) {
        if(passcode == forbidden) return false;
    }
    return passcode <= kMaxSetupPasscode;
}

bool IsValidSetupPayload(const SetupPayload& payload) {
    // An enum can hold a value with no enumerator, so a cast 3 is caught here by comparing
    // numbers.
    return payload.version == 0 && (uint8_t)payload.commissioningFlow <= (uint8_t)CommissioningFlow::kCustom &&
           payload.discriminator <= kMaxDiscriminatorValue && IsValidSetupPasscode(payload.setUpPINCode);
}

}  // namespace chip
