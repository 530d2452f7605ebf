/**
 * @file crypto_context.h
 * The keys of one secure session and the message protection they give:
 * AES-128-CCM over the protocol header and payload, the message header as
 * associated data, a 16-byte MIC, and the nonce from the security flags,
 * message counter and the sender's node ID.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"
#include "transport/message_header.h"

namespace chip {

class CryptoContext {
public:
    enum class Role : uint8_t { kInitiator, kResponder };
    static constexpr size_t kKeyLength = 16;

    /* I2R key, R2I key and attestation challenge from HKDF(secret, salt, "SessionKeys"). */
    CHIP_ERROR InitFromSecret(ByteSpan secret, ByteSpan salt, Role role);
    void Clear();
    bool IsInitialized() const { return mInitialized; }
    ByteSpan AttestationChallenge() const { return ByteSpan(mChallenge, sizeof(mChallenge)); }

    /* Encrypts `length` bytes in place and writes the MIC after them. `header` is the encoded
     * message header; `sender` is our node ID as the nonce carries it. */
    CHIP_ERROR Encrypt(ByteSpan header, uint8_t securityFlags, uint32_t counter, NodeId sender, uint8_t* payload,
                       size_t length, uint8_t mic[kMessageIntegrityCheckLength]) const;
    /* Decrypts in place; CHIP_ERROR_INTEGRITY_CHECK_FAILED when the MIC does not match. */
    CHIP_ERROR Decrypt(ByteSpan header, uint8_t securityFlags, uint32_t counter, NodeId sender, uint8_t* payload,
                       size_t length, const uint8_t mic[kMessageIntegrityCheckLength]) const;

private:
    uint8_t mEncryptKey[kKeyLength] = {};
    uint8_t mDecryptKey[kKeyLength] = {};
    uint8_t mChallenge[kKeyLength] = {};
    bool mInitialized = false;
};

}  // namespace chip
