/**
 * @file operational_identity.h
 * What a fabric's identity derives from its root key, fabric ID and epoch key:
 * the compressed fabric ID (its name in DNS-SD), the operational identity
 * protection key (IPK), and the destination identifier with which a CASE
 * initiator names the node it wants without revealing it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/chip_crypto.h"
#include "support/chip_error.h"
#include "support/span.h"

namespace chip::Credentials {

constexpr size_t kIPKLength = 16;
constexpr size_t kDestinationIdLength = 32;

CHIP_ERROR GenerateCompressedFabricId(const Crypto::P256PublicKey& rootKey, uint64_t fabricId, uint64_t& out);
/* The operational group key of an epoch key: the IPK that CASE uses. */
CHIP_ERROR DeriveGroupOperationalKey(ByteSpan epochKey, uint64_t compressedFabricId, uint8_t out[kIPKLength]);
CHIP_ERROR GenerateCaseDestinationId(ByteSpan ipk, ByteSpan initiatorRandom, const Crypto::P256PublicKey& rootKey,
                                     uint64_t fabricId, uint64_t nodeId, uint8_t out[kDestinationIdLength]);

}  // namespace chip::Credentials
