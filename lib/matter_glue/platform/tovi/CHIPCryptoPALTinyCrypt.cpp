/**
 * @file CHIPCryptoPALTinyCrypt.cpp
 * The stack's cryptography on this chip: hashes, HMAC, HKDF, PBKDF2 and
 * AES-CCM from mbedTLS; P-256 keys, ECDSA, ECDH and the SPAKE2+ group
 * arithmetic from mbedTLS's ECP module (any backend that meets the stack's
 * rules serves); random bytes from the hardware generator. Called on the
 * stack's thread; the only shared state is the random source.
 */
#include <stdio.h>
#include <string.h>

#include "CHIPCryptoPALInternal.h"
#include "crypto/chip_crypto.h"
#include "kite_hal_random.h"
#include "kite_log.h"
#include "mbedtls/ccm.h"
#include "mbedtls/ecdh.h"
#include "mbedtls/ecdsa.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/sha256.h"
#include "mbedtls/x509_csr.h"

namespace chip::Crypto {

// Reports 0 each time, which mbedTLS takes as success. The context is unused, so callers here pass
// nullptr.
int Internal::Rng(void*, unsigned char* out, size_t length) {
    kite_hal_random_fill_buf(out, length);
    return 0;
}

// mbedTLS codes are negative, so the sign is dropped before the hex conversion and written back as
// text: rc -15 logs as "-0x000F". Eight hex digits, the prefix and the NUL still fit in the 16
// bytes.
CHIP_ERROR Internal::Fail(int rc) {
    char text[16];
    snprintf(text, sizeof(text), "-0x%04X", (unsigned)(rc < 0 ? -rc : rc));
    kite_log_print_format(KiteLogLevelError, "Crypto", "mbedTLS error: %s", text);
    return CHIP_ERROR_INTERNAL;
}

namespace {

using Internal::Fail;
using Internal::Rng;

// Points into mbedTLS's own constant table, so callers must not free it.
const mbedtls_md_info_t* Sha256() { return mbedtls_md_info_from_type(MBEDTLS_MD_SHA256); }

/* A P-256 group with the scratch numbers one operation needs; freed on every path. */
struct Ecp {
    mbedtls_ecp_group grp;
    Ecp() {
        mbedtls_ecp_group_init(&grp);
        // A constructor cannot return the load's code, so the outcome is kept in ok, and each user
        // tests it before touching grp. The init above must come first: the destructor frees grp
        // even when loading failed.
        ok = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1) == 0;
    }
    ~Ecp() { mbedtls_ecp_group_free(&grp); }
    bool ok;
};

// Owns one big number, so each early return frees it; mbedtls_mpi_free also wipes the limbs, which
// matters where v holds a private key. Use it as a local and pass v on: a copied Mpi would share
// the limb pointer and free it twice.
struct Mpi {
    mbedtls_mpi v;
    Mpi() { mbedtls_mpi_init(&v); }
    ~Mpi() { mbedtls_mpi_free(&v); }
};

struct Point {
    mbedtls_ecp_point v;
    Point() { mbedtls_ecp_point_init(&v); }
    ~Point() { mbedtls_ecp_point_free(&v); }
};

// Decoding alone does not prove that the coordinates satisfy the curve equation, so the second
// call checks that and rejects infinity. Without it an off-curve peer point would reach the ECDH
// multiplication. Returns 0 or the first mbedTLS error.
int ReadPoint(const mbedtls_ecp_group& grp, mbedtls_ecp_point& p, const uint8_t* raw) {
    int rc = mbedtls_ecp_point_read_binary(&grp, &p, raw, kP256_Point_Length);
    return rc != 0 ? rc : mbedtls_ecp_check_pubkey(&grp, &p);
}

// raw must have room for kP256_Point_Length bytes. The count n is required by the call but
// dropped, since an uncompressed P-256 point other than infinity has a fixed size.
int WritePoint(const mbedtls_ecp_group& grp, const mbedtls_ecp_point& p, uint8_t* raw) {
    size_t n = 0;
    return mbedtls_ecp_point_write_binary(&grp, &p, MBEDTLS_ECP_PF_UNCOMPRESSED, &n, raw, kP256_Point_Length);
}

}  // namespace

CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t length, uint8_t out[kSHA256_Hash_Length]) {
    // A null pointer is accepted with length 0 only, which gives the hash of the empty message.
    if(data == nullptr && length > 0) return CHIP_ERROR_INVALID_ARGUMENT;
    // The last argument 0 selects SHA-256; 1 would select SHA-224.
    int rc = mbedtls_sha256_ret(data, length, out, 0);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

// The stream's mbedTLS context lives in place inside mContext and is reached through the cast
// below. The build stops here if an mbedTLS configuration makes the context larger than 128 bytes.
static_assert(sizeof(mbedtls_sha256_context) <= 128, "SHA-256 context storage");
#define SHA_CTX reinterpret_cast<mbedtls_sha256_context*>(mContext)

// This only zeroes the context; Begin must load the initial hash state before AddData is called.
Hash_SHA256_stream::Hash_SHA256_stream() { mbedtls_sha256_init(SHA_CTX); }
Hash_SHA256_stream::~Hash_SHA256_stream() { Clear(); }

CHIP_ERROR Hash_SHA256_stream::Begin() {
    int rc = mbedtls_sha256_starts_ret(SHA_CTX, 0);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

CHIP_ERROR Hash_SHA256_stream::AddData(ByteSpan data) {
    int rc = mbedtls_sha256_update_ret(SHA_CTX, data.data(), data.size());
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

// Finishing pads and alters a context, so it is done on a clone and the stream can go on. After
// adding "ab" this gives the hash of "ab"; adding "c" and calling Finish then gives the hash of
// "abc".
CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out) {
    if(out.size() < kSHA256_Hash_Length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    mbedtls_sha256_context copy;
    mbedtls_sha256_init(&copy);
    mbedtls_sha256_clone(&copy, SHA_CTX);
    int rc = mbedtls_sha256_finish_ret(&copy, out.data());
    mbedtls_sha256_free(&copy);
    if(rc != 0) return Fail(rc);
    // The span shrinks to the bytes written: a 64-byte buffer comes back as 32. On an error its
    // size is unchanged.
    out.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

// Unlike GetDigest this uses up the running context, so call Begin before hashing anything else.
CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out) {
    if(out.size() < kSHA256_Hash_Length) return CHIP_ERROR_BUFFER_TOO_SMALL;
    int rc = mbedtls_sha256_finish_ret(SHA_CTX, out.data());
    if(rc != 0) return Fail(rc);
    out.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

void Hash_SHA256_stream::Clear() {
    // Freeing wipes the hash state, and the init leaves a context that Begin can start again.
    mbedtls_sha256_free(SHA_CTX);
    mbedtls_sha256_init(SHA_CTX);
}
#undef SHA_CTX

CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t messageLength,
                                 uint8_t* out, size_t outLength) {
    // An empty key or message is refused. outLength is only a minimum: with 64, just the first 32
    // bytes are written.
    if(key == nullptr || keyLength == 0 || message == nullptr || messageLength == 0 || outLength < kSHA256_Hash_Length)
        return CHIP_ERROR_INVALID_ARGUMENT;
    int rc = mbedtls_md_hmac(Sha256(), key, keyLength, message, messageLength, out);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secretLength, const uint8_t* salt, size_t saltLength,
                                 const uint8_t* info, size_t infoLength, uint8_t* out, size_t outLength) {
    // The salt is left out of this check because HKDF allows none: null with length 0 counts as a
    // block of zeros. Output is limited to 255 hash blocks, 8160 bytes, beyond which mbedTLS
    // returns an error.
    if(secret == nullptr || secretLength == 0 || info == nullptr || infoLength == 0 || out == nullptr)
        return CHIP_ERROR_INVALID_ARGUMENT;
    // mbedTLS takes the salt before the secret, the reverse of this function's order.
    int rc = mbedtls_hkdf(Sha256(), salt, saltLength, secret, secretLength, info, infoLength, out, outLength);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                                        size_t saltLength, unsigned iterations, uint32_t keyLength, uint8_t* out) {
    if(password == nullptr || passwordLength == 0 || salt == nullptr || saltLength < 16 || saltLength > 32)
        return CHIP_ERROR_INVALID_ARGUMENT;
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The 1 asks for the HMAC buffers, without which the PBKDF2 call fails.
    int rc = mbedtls_md_setup(&md, Sha256(), 1);
    // Output is made in 32-byte blocks, each costing the full iteration count, and the last is
    // cut: a keyLength of 80 takes three blocks, 32 + 32 + 16.
    if(rc == 0)
        rc = mbedtls_pkcs5_pbkdf2_hmac(&md, password, passwordLength, salt, saltLength, iterations, keyLength, out);
    mbedtls_md_free(&md);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

namespace {

// Only an empty nonce is refused here. CCM itself needs 7 to 13 bytes, so a 5-byte nonce passes
// this test, is rejected by mbedTLS and comes back as CHIP_ERROR_INTERNAL.
bool ValidCcm(size_t keyLength, size_t nonceLength, size_t tagLength) {
    return keyLength == kAES_CCM128_Key_Length && nonceLength > 0 &&
           (tagLength == 8 || tagLength == 12 || tagLength == 16);
}

}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t length, const uint8_t* aad, size_t aadLength,
                           const uint8_t* key, size_t keyLength, const uint8_t* nonce, size_t nonceLength,
                           uint8_t* ciphertext, uint8_t* tag, size_t tagLength) {
    // With length 0 both text buffers may be null; the tag then covers only the nonce and aad.
    if(!ValidCcm(keyLength, nonceLength, tagLength) || (length > 0 && (plaintext == nullptr || ciphertext == nullptr)))
        return CHIP_ERROR_INVALID_ARGUMENT;
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    // The key size is in bits here, while keyLength, already checked, is in bytes.
    int rc = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
    if(rc == 0)
        rc = mbedtls_ccm_encrypt_and_tag(&ccm, length, nonce, nonceLength, aad, aadLength, plaintext, ciphertext, tag,
                                         tagLength);
    // Runs whether or not encryption worked, and wipes the expanded key.
    mbedtls_ccm_free(&ccm);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

// mbedTLS decrypts into plaintext before comparing tags and wipes it on a mismatch, so its
// contents count only when the result is CHIP_NO_ERROR.
CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t length, const uint8_t* aad, size_t aadLength,
                           const uint8_t* tag, size_t tagLength, const uint8_t* key, size_t keyLength,
                           const uint8_t* nonce, size_t nonceLength, uint8_t* plaintext) {
    if(!ValidCcm(keyLength, nonceLength, tagLength) || (length > 0 && (plaintext == nullptr || ciphertext == nullptr)))
        return CHIP_ERROR_INVALID_ARGUMENT;
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int rc = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
    if(rc == 0)
        rc = mbedtls_ccm_auth_decrypt(&ccm, length, nonce, nonceLength, aad, aadLength, ciphertext, plaintext, tag,
                                      tagLength);
    mbedtls_ccm_free(&ccm);
    // A wrong tag is the peer's fault, not the backend's: no error line.
    if(rc == MBEDTLS_ERR_CCM_AUTH_FAILED) return CHIP_ERROR_INTEGRITY_CHECK_FAILED;
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

CHIP_ERROR DRBG_get_bytes(uint8_t* out, size_t length) {
    if(out == nullptr || length == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    kite_hal_random_fill_buf(out, length);
    return CHIP_NO_ERROR;
}

P256PublicKey::P256PublicKey(ByteSpan raw) {
    // A span of any other length is not copied. The bytes are not checked as a curve point here;
    // ReadPoint does that when the key is used.
    if(raw.size() == sizeof(mBytes)) memcpy(mBytes, raw.data(), sizeof(mBytes));
}

bool P256PublicKey::Matches(const P256PublicKey& other) const {
    return memcmp(mBytes, other.mBytes, sizeof(mBytes)) == 0;
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* message, size_t length,
                                                       const P256ECDSASignature& signature) const {
    if(message == nullptr || length == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t hash[kSHA256_Hash_Length];
    CHIP_ERROR err = Hash_SHA256(message, length, hash);
    if(err != CHIP_NO_ERROR) return err;
    return ECDSA_validate_hash_signature(hash, sizeof(hash), signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t length,
                                                        const P256ECDSASignature& signature) const {
    if(hash == nullptr || length != kSHA256_Hash_Length) return CHIP_ERROR_INVALID_ARGUMENT;
    Ecp ecp;
    Point q;
    Mpi r, s;
    if(!ecp.ok) return CHIP_ERROR_INTERNAL;
    // A key that does not decode to a curve point is reported like a bad signature, with no log
    // line.
    if(ReadPoint(ecp.grp, q.v, mBytes) != 0) return CHIP_ERROR_INVALID_SIGNATURE;
    // The signature is raw r then s, 32 big-endian bytes each, not DER.
    int rc = mbedtls_mpi_read_binary(&r.v, signature.bytes, 32);
    if(rc == 0) rc = mbedtls_mpi_read_binary(&s.v, signature.bytes + 32, 32);
    if(rc != 0) return Fail(rc);
    rc = mbedtls_ecdsa_verify(&ecp.grp, hash, length, &q.v, &r.v, &s.v);
    // Every verify failure becomes an invalid signature, unlogged, since the input can cause it.
    return rc == 0 ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_SIGNATURE;
}

void P256Keypair::Clear() {
    // mbedtls_platform_zeroize is used because a plain memset may be optimised away. The public
    // bytes stay, so mInitialized is what marks the pair unusable.
    mbedtls_platform_zeroize(mPrivate, sizeof(mPrivate));
    mInitialized = false;
}

CHIP_ERROR P256Keypair::Initialize() {
    Clear();
    Ecp ecp;
    Mpi d;
    Point q;
    if(!ecp.ok) return CHIP_ERROR_INTERNAL;
    int rc = mbedtls_ecp_gen_keypair(&ecp.grp, &d.v, &q.v, Rng, nullptr);
    if(rc == 0) rc = mbedtls_mpi_write_binary(&d.v, mPrivate, sizeof(mPrivate));
    if(rc == 0) rc = WritePoint(ecp.grp, q.v, mPublic.Bytes());
    if(rc != 0) return Fail(rc);
    // Set only after both halves are stored, so a failure leaves the pair uninitialized.
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& out) const {
    if(!mInitialized) return CHIP_ERROR_WELL_UNINITIALIZED;
    memcpy(out.bytes, mPublic.ConstBytes(), kP256_PublicKey_Length);
    memcpy(out.bytes + kP256_PublicKey_Length, mPrivate, kP256_PrivateKey_Length);
    out.length = kP256_SerializedKeypair_Length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::Deserialize(const P256SerializedKeypair& in) {
    // Tested before Clear, so a wrong length leaves the current pair intact.
    if(in.length != kP256_SerializedKeypair_Length) return CHIP_ERROR_INVALID_ARGUMENT;
    Clear();
    memcpy(mPublic.Bytes(), in.bytes, kP256_PublicKey_Length);
    memcpy(mPrivate, in.bytes + kP256_PublicKey_Length, kP256_PrivateKey_Length);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* message, size_t length, P256ECDSASignature& out) const {
    if(!mInitialized || message == nullptr || length == 0) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t hash[kSHA256_Hash_Length];
    CHIP_ERROR err = Hash_SHA256(message, length, hash);
    if(err != CHIP_NO_ERROR) return err;
    Ecp ecp;
    Mpi d, r, s;
    if(!ecp.ok) return CHIP_ERROR_INTERNAL;
    int rc = mbedtls_mpi_read_binary(&d.v, mPrivate, sizeof(mPrivate));
    // Rng supplies a fresh nonce per signature, so signing the same message twice gives different
    // bytes.
    if(rc == 0) rc = mbedtls_ecdsa_sign(&ecp.grp, &r.v, &s.v, &d.v, hash, sizeof(hash), Rng, nullptr);
    // Pads with leading zeros to 32 bytes, so a 31-byte r still leaves s at offset 32.
    if(rc == 0) rc = mbedtls_mpi_write_binary(&r.v, out.bytes, 32);
    if(rc == 0) rc = mbedtls_mpi_write_binary(&s.v, out.bytes + 32, 32);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& peer, uint8_t out[kP256_ECDH_Secret_Length]) const {
    if(!mInitialized) return CHIP_ERROR_WELL_UNINITIALIZED;
    Ecp ecp;
    Mpi d, z;
    Point q;
    if(!ecp.ok) return CHIP_ERROR_INTERNAL;
    if(ReadPoint(ecp.grp, q.v, peer.ConstBytes()) != 0) return CHIP_ERROR_INVALID_ARGUMENT;
    int rc = mbedtls_mpi_read_binary(&d.v, mPrivate, sizeof(mPrivate));
    // The result is the shared point's X coordinate, unhashed; Rng only blinds the multiplication.
    if(rc == 0) rc = mbedtls_ecdh_compute_shared(&ecp.grp, &z.v, &q.v, &d.v, Rng, nullptr);
    if(rc == 0) rc = mbedtls_mpi_write_binary(&z.v, out, kP256_ECDH_Secret_Length);
    return rc == 0 ? CHIP_NO_ERROR : Fail(rc);
}

CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& length) const {
    if(!mInitialized) return CHIP_ERROR_WELL_UNINITIALIZED;
    mbedtls_pk_context pk;
    mbedtls_x509write_csr req;
    mbedtls_pk_init(&pk);
    mbedtls_x509write_csr_init(&req);
    int rc = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
    // This points into pk, so it is filled in place below and released by mbedtls_pk_free.
    mbedtls_ecp_keypair* key = rc == 0 ? mbedtls_pk_ec(pk) : nullptr;
    if(rc == 0) rc = mbedtls_ecp_group_load(&key->grp, MBEDTLS_ECP_DP_SECP256R1);
    if(rc == 0) rc = mbedtls_mpi_read_binary(&key->d, mPrivate, sizeof(mPrivate));
    if(rc == 0) rc = ReadPoint(key->grp, key->Q, mPublic.ConstBytes());
    if(rc == 0) rc = mbedtls_x509write_csr_set_subject_name(&req, "O=CSR");
    int written = 0;
    if(rc == 0) {
        // The request keeps a pointer to pk, so pk must stay alive until the DER is written.
        mbedtls_x509write_csr_set_key(&req, &pk);
        mbedtls_x509write_csr_set_md_alg(&req, MBEDTLS_MD_SHA256);
        written = mbedtls_x509write_csr_der(&req, csr, length, Rng, nullptr);
        if(written < 0) rc = written;
    }
    mbedtls_x509write_csr_free(&req);
    mbedtls_pk_free(&pk);
    if(rc != 0) {
        length = 0;
        return Fail(rc);
    }
    // The writer fills the buffer from its end.
    memmove(csr, csr + length - (size_t)written, (size_t)written);
    // Changed only after the move, which needs the capacity to find the start: with 400 bytes and
    // 300 written, the DER begins at 100 and moves to 0. Those ranges overlap, hence memmove.
    length = (size_t)written;
    return CHIP_NO_ERROR;
}

}  // namespace chip::Crypto
