/**
 * @file operational_identity.cpp
 * Key derivations of a fabric's identity (HKDF and HMAC with SHA-256).
 */
#include "credentials/operational_identity.h"

#include <string.h>

#include "support/encoding.h"

namespace chip::Credentials {

CHIP_ERROR GenerateCompressedFabricId(const Crypto::P256PublicKey& rootKey, uint64_t fabricId, uint64_t& out) {
    // The array ends in a zero byte that is not part of the info, hence sizeof - 1 below: 16
    // bytes. Counting it would derive a different ID.
    static const char kInfo[] = "CompressedFabric";
    uint8_t salt[8], id[8];
    // Big-endian here, unlike the IDs in the destination message: fabric ID 1 becomes seven zero
    // bytes and then 01.
    Encoding::PutBE(salt, fabricId, 8);
    // The key's coordinates without the uncompressed-point prefix.
    CHIP_ERROR err = Crypto::HKDF_sha().HKDF_SHA256(rootKey.ConstBytes() + 1, rootKey.Length() - 1, salt, sizeof(salt),
                                                    (const uint8_t*)kInfo, sizeof(kInfo) - 1, id, sizeof(id));
    // On failure the caller's value stays as it was.
    if(err == CHIP_NO_ERROR) out = Encoding::GetBE(id, 8);
    return err;
}

CHIP_ERROR DeriveGroupOperationalKey(ByteSpan epochKey, uint64_t compressedFabricId, uint8_t out[kIPKLength]) {
    static const char kInfo[] = "GroupKey v1.0";
    if(epochKey.size() != kIPKLength) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t salt[8];
    // Salting with the compressed fabric ID gives fabrics that share an epoch key different
    // operational keys.
    Encoding::PutBE(salt, compressedFabricId, 8);
    return Crypto::HKDF_sha().HKDF_SHA256(epochKey.data(), epochKey.size(), salt, sizeof(salt), (const uint8_t*)kInfo,
                                          sizeof(kInfo) - 1, out, kIPKLength);
}

CHIP_ERROR GenerateCaseDestinationId(ByteSpan ipk, ByteSpan initiatorRandom, const Crypto::P256PublicKey& rootKey,
                                     uint64_t fabricId, uint64_t nodeId, uint8_t out[kDestinationIdLength]) {
    // The copies below take a fixed 32 bytes, so the sizes must be checked first.
    if(ipk.size() != kIPKLength || initiatorRandom.size() != 32) return CHIP_ERROR_INVALID_ARGUMENT;
    // 113 bytes: the random at 0, the root key at 32, the fabric ID at 97 and the node ID at 105.
    uint8_t message[32 + Crypto::kP256_PublicKey_Length + 8 + 8];
    memcpy(message, initiatorRandom.data(), 32);
    // All 65 bytes, including the prefix that the compressed fabric ID leaves out.
    memcpy(message + 32, rootKey.ConstBytes(), Crypto::kP256_PublicKey_Length);
    Encoding::PutLE(message + 32 + Crypto::kP256_PublicKey_Length, fabricId, 8);
    Encoding::PutLE(message + 32 + Crypto::kP256_PublicKey_Length + 8, nodeId, 8);
    return Crypto::HMAC_sha().HMAC_SHA256(ipk.data(), ipk.size(), message, sizeof(message), out, kDestinationIdLength);
}

}  // namespace chip::Credentials
