/**
 * @file crypto_context.cpp
 * Session key derivation and message encryption.
 */
#include "transport/crypto_context.h"

#include <string.h>

#include "crypto/chip_crypto.h"

namespace chip {

// HKDF yields 48 bytes, cut in order into the I2R key, the R2I key and the challenge. Encrypt and
// Decrypt refuse to run until this has succeeded.
CHIP_ERROR CryptoContext::InitFromSecret(ByteSpan secret, ByteSpan salt, Role role) {
    static const char kInfo[] = "SessionKeys";
    uint8_t keys[3 * kKeyLength];
    // The size less one leaves out the terminating NUL, so the info is the 11 characters alone.
    // Both ends must feed identical bytes or their keys differ.
    CHIP_ERROR err = Crypto::HKDF_sha().HKDF_SHA256(secret.data(), secret.size(), salt.data(), salt.size(),
                                                    (const uint8_t*)kInfo, sizeof(kInfo) - 1, keys, sizeof(keys));
    // Returning before any member is written keeps the previous keys and mInitialized as they
    // were.
    if(err != CHIP_NO_ERROR) return err;
    const uint8_t* i2r = keys;
    const uint8_t* r2i = keys + kKeyLength;
    // The role crosses the keys: an initiator encrypts with I2R and a responder decrypts with it,
    // so each direction has its own key.
    memcpy(mEncryptKey, role == Role::kInitiator ? i2r : r2i, kKeyLength);
    memcpy(mDecryptKey, role == Role::kInitiator ? r2i : i2r, kKeyLength);
    memcpy(mChallenge, keys + 2 * kKeyLength, kKeyLength);
    memset(keys, 0, sizeof(keys));
    mInitialized = true;
    return CHIP_NO_ERROR;
}

void CryptoContext::Clear() {
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead.
    volatile uint8_t* p = mEncryptKey;
    for(size_t i = 0; i < kKeyLength; i++) p[i] = 0;
    p = mDecryptKey;
    for(size_t i = 0; i < kKeyLength; i++) p[i] = 0;
    mInitialized = false;
}

CHIP_ERROR CryptoContext::Encrypt(ByteSpan header, uint8_t securityFlags, uint32_t counter, NodeId sender,
                                  uint8_t* payload, size_t length, uint8_t mic[kMessageIntegrityCheckLength]) const {
    if(!mInitialized) return CHIP_ERROR_INCORRECT_STATE;
    uint8_t nonce[kAESCCMNonceLength];
    BuildMessageNonce(securityFlags, counter, sender, nonce);
    // The payload is both input and output, so the plaintext is gone afterwards.
    return Crypto::AES_CCM_encrypt(payload, length, header.data(), header.size(), mEncryptKey, kKeyLength, nonce,
                                   sizeof(nonce), payload, mic, kMessageIntegrityCheckLength);
}

CHIP_ERROR CryptoContext::Decrypt(ByteSpan header, uint8_t securityFlags, uint32_t counter, NodeId sender,
                                  uint8_t* payload, size_t length,
                                  const uint8_t mic[kMessageIntegrityCheckLength]) const {
    if(!mInitialized) return CHIP_ERROR_INCORRECT_STATE;
    uint8_t nonce[kAESCCMNonceLength];
    // Flags, counter and sender must equal those used to encrypt; here the sender is the peer.
    BuildMessageNonce(securityFlags, counter, sender, nonce);
    return Crypto::AES_CCM_decrypt(payload, length, header.data(), header.size(), mic, kMessageIntegrityCheckLength,
                                   mDecryptKey, kKeyLength, nonce, sizeof(nonce), payload);
}

}  // namespace chip
