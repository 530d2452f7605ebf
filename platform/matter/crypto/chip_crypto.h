/**
 * @file chip_crypto.h
 * The cryptography the stack needs, as an interface the platform serves
 * (P-256 keys, ECDSA, ECDH, SPAKE2+, SHA-256, HMAC, HKDF, PBKDF2, AES-CCM,
 * random bytes). The stack holds no backend state: contexts are opaque storage
 * that the platform's implementation fills. Every function may be called from
 * the stack's thread only, unless the platform says more.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"

namespace chip::Crypto {

constexpr size_t kSHA256_Hash_Length = 32;
constexpr size_t kP256_PrivateKey_Length = 32;
constexpr size_t kP256_PublicKey_Length = 65;  // 0x04, X, Y
constexpr size_t kP256_ECDSA_Signature_Length_Raw = 64;
constexpr size_t kP256_FE_Length = 32;
constexpr size_t kP256_Point_Length = 65;
constexpr size_t kP256_ECDH_Secret_Length = 32;
constexpr size_t kP256_SerializedKeypair_Length = kP256_PublicKey_Length + kP256_PrivateKey_Length;
constexpr size_t kAES_CCM128_Key_Length = 16;
constexpr size_t kSpake2p_WS_Length = kP256_FE_Length + 8;  // PBKDF2 output per scalar, reduced mod n
constexpr size_t kSpake2p_VerifierSerialized_Length = kP256_FE_Length + kP256_Point_Length;
constexpr size_t kMaxCSRLength = 255;

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t length, uint8_t out[kSHA256_Hash_Length]);

class Hash_SHA256_stream {
public:
    Hash_SHA256_stream();
    ~Hash_SHA256_stream();
    CHIP_ERROR Begin();
    CHIP_ERROR AddData(ByteSpan data);
    /* The digest so far; the stream goes on. */
    CHIP_ERROR GetDigest(MutableByteSpan& out);
    CHIP_ERROR Finish(MutableByteSpan& out);
    void Clear();

private:
    alignas(8) uint8_t mContext[128];
};

class HMAC_sha {
public:
    CHIP_ERROR HMAC_SHA256(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t messageLength,
                           uint8_t* out, size_t outLength);
};

class HKDF_sha {
public:
    CHIP_ERROR HKDF_SHA256(const uint8_t* secret, size_t secretLength, const uint8_t* salt, size_t saltLength,
                           const uint8_t* info, size_t infoLength, uint8_t* out, size_t outLength);
};

class PBKDF2_sha256 {
public:
    CHIP_ERROR pbkdf2_sha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                             unsigned iterations, uint32_t keyLength, uint8_t* out);
};

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t length, const uint8_t* aad, size_t aadLength,
                           const uint8_t* key, size_t keyLength, const uint8_t* nonce, size_t nonceLength,
                           uint8_t* ciphertext, uint8_t* tag, size_t tagLength);
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t length, const uint8_t* aad, size_t aadLength,
                           const uint8_t* tag, size_t tagLength, const uint8_t* key, size_t keyLength,
                           const uint8_t* nonce, size_t nonceLength, uint8_t* plaintext);

CHIP_ERROR DRBG_get_bytes(uint8_t* out, size_t length);

struct P256ECDSASignature {
    uint8_t bytes[kP256_ECDSA_Signature_Length_Raw];
};

class P256PublicKey {
public:
    P256PublicKey() = default;
    explicit P256PublicKey(ByteSpan raw);
    const uint8_t* ConstBytes() const { return mBytes; }
    uint8_t* Bytes() { return mBytes; }
    size_t Length() const { return kP256_PublicKey_Length; }
    ByteSpan Span() const { return ByteSpan(mBytes, sizeof(mBytes)); }
    bool Matches(const P256PublicKey& other) const;

    CHIP_ERROR ECDSA_validate_msg_signature(const uint8_t* message, size_t length,
                                            const P256ECDSASignature& signature) const;
    CHIP_ERROR ECDSA_validate_hash_signature(const uint8_t* hash, size_t length,
                                             const P256ECDSASignature& signature) const;

private:
    uint8_t mBytes[kP256_PublicKey_Length] = {};
};

struct P256SerializedKeypair {
    uint8_t bytes[kP256_SerializedKeypair_Length];
    size_t length = 0;
};

class P256Keypair {
public:
    ~P256Keypair() { Clear(); }
    /* A fresh key pair; any old one is cleared. */
    CHIP_ERROR Initialize();
    CHIP_ERROR Serialize(P256SerializedKeypair& out) const;
    /* Exactly 97 bytes (public key, then private scalar), else CHIP_ERROR_INVALID_ARGUMENT. */
    CHIP_ERROR Deserialize(const P256SerializedKeypair& in);
    CHIP_ERROR ECDSA_sign_msg(const uint8_t* message, size_t length, P256ECDSASignature& out) const;
    CHIP_ERROR ECDH_derive_secret(const P256PublicKey& peer, uint8_t out[kP256_ECDH_Secret_Length]) const;
    /* A DER certificate signing request (PKCS#10) of this key; `length` in, bytes written out. */
    CHIP_ERROR NewCertificateSigningRequest(uint8_t* csr, size_t& length) const;
    const P256PublicKey& Pubkey() const { return mPublic; }
    bool IsInitialized() const { return mInitialized; }
    void Clear();

private:
    uint8_t mPrivate[kP256_PrivateKey_Length] = {};
    P256PublicKey mPublic;
    bool mInitialized = false;
};

/* Converts a DER ECDSA signature (SEQUENCE of two INTEGERs) to the raw 64-byte form. */
CHIP_ERROR EcdsaAsn1SignatureToRaw(size_t fieldLength, ByteSpan asn1, MutableByteSpan& raw);
/* And back, for certificates in their X.509 form. */
CHIP_ERROR EcdsaRawSignatureToAsn1(size_t fieldLength, ByteSpan raw, MutableByteSpan& asn1);

/* SPAKE2+ over P-256 with SHA-256, HKDF and HMAC, as Matter's passcode-based session
 * establishment uses it. One object runs one exchange, as prover or as verifier. */
class Spake2p_P256_SHA256_HKDF_HMAC {
public:
    Spake2p_P256_SHA256_HKDF_HMAC();
    ~Spake2p_P256_SHA256_HKDF_HMAC();
    /* `context` is the hash of the session-establishment messages so far. */
    CHIP_ERROR Init(const uint8_t* context, size_t contextLength);
    /* The verifier holds w0 and L; the prover w0 and w1 (each 32 bytes, reduced). */
    CHIP_ERROR BeginVerifier(const uint8_t w0[kP256_FE_Length], const uint8_t L[kP256_Point_Length]);
    CHIP_ERROR BeginProver(const uint8_t w0[kP256_FE_Length], const uint8_t w1[kP256_FE_Length]);
    /* Fixes the random scalar instead of drawing one (for known-answer tests). */
    CHIP_ERROR SetRandomScalar(const uint8_t scalar[kP256_FE_Length]);
    /* Prover: X = x*G + w0*M. */
    CHIP_ERROR ComputeRoundOne(uint8_t X[kP256_Point_Length]);
    /* Verifier: from the prover's X, gives Y and the verifier's confirmation cB.
     * Prover: from the verifier's Y, gives the prover's confirmation cA. */
    CHIP_ERROR ComputeRoundTwo(const uint8_t peer[kP256_Point_Length], uint8_t ownPoint[kP256_Point_Length],
                               uint8_t confirmation[kSHA256_Hash_Length]);
    /* Checks the peer's confirmation (constant time); CHIP_ERROR_INTEGRITY_CHECK_FAILED if wrong. */
    CHIP_ERROR KeyConfirm(const uint8_t peerConfirmation[kSHA256_Hash_Length]);
    /* The shared secret Ke (16 bytes), once KeyConfirm passed. */
    CHIP_ERROR GetKeys(uint8_t* out, size_t& length);
    void Clear();

    /* w0 and L from a passcode: PBKDF2 of the passcode (4 bytes little-endian) into w0s and w1s. */
    static CHIP_ERROR ComputeVerifier(uint32_t passcode, ByteSpan salt, uint32_t iterations,
                                      uint8_t w0[kP256_FE_Length], uint8_t L[kP256_Point_Length]);
    static CHIP_ERROR ComputeW0W1(uint32_t passcode, ByteSpan salt, uint32_t iterations, uint8_t w0[kP256_FE_Length],
                                  uint8_t w1[kP256_FE_Length]);

private:
    enum class State : uint8_t { kIdle, kInit, kStarted, kRoundOne, kRoundTwo, kConfirmed };
    State mState = State::kIdle;
    bool mIsVerifier = false;
    bool mHaveFixedScalar = false;
    uint8_t mContext[kSHA256_Hash_Length];
    size_t mContextLength = 0;
    uint8_t mW0[kP256_FE_Length];
    uint8_t mW1OrL[kP256_Point_Length];  // w1 (prover) or L (verifier)
    uint8_t mScalar[kP256_FE_Length];
    uint8_t mX[kP256_Point_Length];
    uint8_t mKe[16];
    uint8_t mExpectedConfirmation[kSHA256_Hash_Length];  // what the peer must send
};

}  // namespace chip::Crypto
