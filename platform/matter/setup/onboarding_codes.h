/**
 * @file onboarding_codes.h
 * The two texts a person uses to commission the node: the QR code ("MT:" and
 * the base-38 payload) and the decimal manual pairing code with its Verhoeff
 * check digit (11 digits, or 21 with vendor and product for a custom flow).
 */
#pragma once

#include <stddef.h>

#include "setup/setup_payload.h"
#include "support/chip_error.h"
#include "support/span.h"

namespace chip {

constexpr size_t kQRCodeLength = 22;      // "MT:" and 19 characters, without extension data
constexpr size_t kManualCodeLength = 11;  // 21 with vendor and product
constexpr size_t kManualCodeLongLength = 21;

/* NUL-terminated QR text. CHIP_ERROR_INVALID_ARGUMENT for an invalid payload,
 * CHIP_ERROR_BUFFER_TOO_SMALL if it does not fit; `out` is shrunk to the text. */
CHIP_ERROR GenerateQRCode(const SetupPayload& payload, MutableCharSpan& out);
/* NUL-terminated manual pairing code, digits only (no hyphens); same errors. */
CHIP_ERROR GenerateManualPairingCode(const SetupPayload& payload, MutableCharSpan& out);

}  // namespace chip
