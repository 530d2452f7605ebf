/**
 * @file nwp_crypto.cpp
 * Crypto commands of the NWP model, on OpenSSL's libcrypto (apart from the
 * firmware's mbedTLS). Wrapped keys are AES-256-CBC under the board's device
 * key with the caller's IV; blobs are opened only here, and every plain key
 * buffer is cleansed after use. Nothing here logs key material.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "nwp_crypto.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "nwp.h"
#include "nwp_timing.h"
#include "radio/nwp_crypto_commands.h"
#include "radio/sl_si91x_crypto.h"

namespace sim::nwp {

namespace {

using Bytes = std::vector<uint8_t>;

/** A buffer that holds key material: cleansed when it goes. */
struct Secret {
    // Each command handler follows the same path: parse splits the payload into header, key, input
    // and signature, request_key yields the plain key where a secret one is needed, libcrypto does
    // the work, and respond sends the result or an error status. The handlers share one state,
    // made of the random generator and the device key. That key comes from a file through
    // load_device_key, or is drawn from the generator at first need. wrap produces the blobs that
    // request_key later opens, so the two must agree on padding, IV and device key.
    Bytes bytes;
    explicit Secret(size_t size = 0) : bytes(size) {}
    // OPENSSL_cleanse is used because a plain memset just before the memory is freed could be
    // optimised away.
    ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CryptoState {
    uint64_t trng = 0x5EEDC0FFEEull;
    uint8_t device_key[32] = {};
    bool device_key_set = false;
};

CryptoState& state() {
    static CryptoState s;
    return s;
}

uint64_t trng_next() {
    // Only the stored counter advances, by a fixed step; the mixing below works on a copy. The
    // same seed therefore gives the same sequence in every run.
    uint64_t z = (state().trng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void trng_fill(uint8_t* out, size_t length) {
    // Each step uses a whole 8-byte word, and what is left of the last one is discarded. A length
    // of 20 takes three words and copies 8, 8 and 4 bytes, so two requests for 4 bytes do not give
    // the same bytes as one request for 8.
    for(size_t i = 0; i < length; i += 8) {
        uint64_t word = trng_next();
        std::memcpy(out + i, &word, std::min<size_t>(8, length - i));
    }
}

const uint8_t* device_key() {
    // Reached without a loaded key, this draws 32 bytes, which is four words, from the generator.
    // That moves the later random numbers along, and a seed set after this point no longer changes
    // the key.
    if(!state().device_key_set) {
        trng_fill(state().device_key, sizeof(state().device_key));
        state().device_key_set = true;
    }
    return state().device_key;
}

/** A parsed request: header, then key, input and signature bytes. */
struct Request {
    NwpCryptoRequest header{};
    const uint8_t* key = nullptr;
    const uint8_t* input = nullptr;
    const uint8_t* signature = nullptr;
};

// Accepts a payload only if its size is exactly the header plus the three lengths the header
// states. The resulting pointers lead into the call's payload and are valid only while that Call
// exists.
bool parse(const Call& call, Request* request) {
    if(call.payload.size() < sizeof(NwpCryptoRequest)) return false;
    std::memcpy(&request->header, call.payload.data(), sizeof(NwpCryptoRequest));
    const NwpCryptoRequest& h = request->header;
    // Starting with sizeof makes the whole sum a size_t, so the lengths are not added in a
    // narrower type.
    size_t need = sizeof(NwpCryptoRequest) + h.key_length + h.input_length + h.signature_length;
    if(call.payload.size() != need) return false;
    request->key = call.payload.data() + sizeof(NwpCryptoRequest);
    request->input = request->key + h.key_length;
    request->signature = request->input + h.input_length;
    return true;
}

// Padding is off, so the length must be a multiple of 16: a partial block makes the final step
// fail. The output is then exactly as long as the input, which the return line confirms.
bool aes_cbc_256(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t length, uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0, tail = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &produced, in, (int)length) == 1 &&
              EVP_CipherFinal_ex(ctx, out + produced, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && size_t(produced + tail) == length;
}

/** The plain key of a request: as given, or opened from its blob. HMAC blobs carry their padding. */
bool request_key(const Request& request, bool hmac_padding, Secret* key) {
    const NwpCryptoRequest& h = request.header;
    if(h.key_type == SL_SI91X_TRANSPARENT_KEY) {
        key->bytes.assign(request.key, request.key + h.key_length);
        return true;
    }
    // A blob is whole AES blocks, so an empty or uneven one is refused before any decryption.
    if(h.key_type != SL_SI91X_WRAPPED_KEY || h.key_length == 0 || h.key_length % 16 != 0) return false;
    Secret plain(h.key_length);
    if(!aes_cbc_256(false, device_key(), h.wrap_iv, request.key, h.key_length, plain.bytes.data())) return false;
    // Zero padding cannot be told from key bytes, so the header has to give the real size: a
    // 24-byte key sits in a 32-byte blob with key_size 24.
    size_t size = h.key_size;
    if(hmac_padding) {
        // The last byte holds the padding count. A 20-byte key was wrapped as 32 bytes ending in
        // twelve bytes of value 12, so the size here is 32 - 12 = 20 and the header's key_size is
        // not used.
        uint8_t pad = plain.bytes.back();
        if(pad == 0 || pad > 16 || pad > plain.bytes.size()) return false;
        size = plain.bytes.size() - pad;
    }
    // Also catches a blob that is nothing but padding, such as 16 bytes ending in 16, which would
    // leave an empty key.
    if(size == 0 || size > plain.bytes.size()) return false;
    key->bytes.assign(plain.bytes.begin(), plain.bytes.begin() + long(size));
    return true;
}

// Rows follow the mode numbers from 1 and columns the key size, so CTR with a 32-byte key is row
// 2, column 2. A new mode needs its row in the same position as its number. An unknown mode or
// size gives null, which the caller turns into SL_STATUS_INVALID_PARAMETER.
const EVP_CIPHER* aes_cipher(uint8_t mode, size_t key_size) {
    static const EVP_CIPHER* (*const table[3][3])() = {
        {EVP_aes_128_cbc, EVP_aes_192_cbc, EVP_aes_256_cbc},
        {EVP_aes_128_ecb, EVP_aes_192_ecb, EVP_aes_256_ecb},
        {EVP_aes_128_ctr, EVP_aes_192_ctr, EVP_aes_256_ctr},
    };
    int size_index = key_size == 16 ? 0 : key_size == 24 ? 1 : key_size == 32 ? 2 : -1;
    if(mode < SL_SI91X_AES_CBC || mode > SL_SI91X_AES_CTR || size_index < 0) return nullptr;
    return table[mode - 1][size_index]();
}

void aes(Nwp& nwp, const Call& call) {
    Request request;
    Secret key;
    if(!parse(call, &request) || !request_key(request, false, &key))
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    const NwpCryptoRequest& h = request.header;
    const EVP_CIPHER* cipher = aes_cipher(h.mode, key.bytes.size());
    // Whole blocks are required in every mode, CTR included, although CTR itself could handle a
    // partial one.
    if(cipher == nullptr || h.input_length % 16 != 0 || h.input_length > SL_SI91X_MAX_DATA_SIZE)
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    // One spare block, because EVP may in general write up to a block more than it is given. With
    // padding off nothing extra is produced, and the answer carries input_length bytes.
    Bytes out(h.input_length + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0, tail = 0;
    bool encrypt = (h.flags & NWP_CRYPTO_FLAG_DECRYPT) == 0;
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.bytes.data(), h.iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &produced, request.input, h.input_length) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + produced, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if(!ok) return nwp.respond(call, SL_STATUS_FAIL);
    nwp.respond(call, SL_STATUS_OK, out.data(), h.input_length);
}

const EVP_MD* ecdsa_hash(uint8_t mode) {
    switch(mode) {
        case SL_SI91X_ECDSA_SHA_256: return EVP_sha256();
        case SL_SI91X_ECDSA_SHA_384: return EVP_sha384();
        case SL_SI91X_ECDSA_SHA_512: return EVP_sha512();
        default: return nullptr;
    }
}

int curve_nid(uint8_t curve) {
    return curve == SL_SI91X_ECC_SECP224R1 ? NID_secp224r1 : curve == SL_SI91X_ECC_SECP256R1 ? NID_X9_62_prime256v1 : 0;
}

// Gives 32 for a curve it does not know, so callers must first check that curve_nid did not return
// 0.
size_t curve_bytes(uint8_t curve) { return curve == SL_SI91X_ECC_SECP224R1 ? 28 : 32; }

/** The input's hash: computed with the mode's hash, or given (PSA drivers pass hashes). */
bool ecdsa_digest(const Request& request, Bytes* digest) {
    // The mode must name a known hash even when the caller supplies a finished digest.
    const EVP_MD* md = ecdsa_hash(request.header.mode);
    if(md == nullptr) return false;
    if(request.header.flags & NWP_CRYPTO_FLAG_DIGEST) {
        // 64 bytes is the length of a SHA-512 digest, the longest of the three hashes.
        if(request.header.input_length == 0 || request.header.input_length > 64) return false;
        digest->assign(request.input, request.input + request.header.input_length);
        return true;
    }
    // Sized for the largest hash, then cut to what was written: SHA-256 leaves 32 bytes.
    digest->resize(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if(EVP_Digest(request.input, request.header.input_length, digest->data(), &length, md, nullptr) != 1) return false;
    digest->resize(length);
    return true;
}

void ecdsa_sign(Nwp& nwp, const Call& call) {
    Request request;
    Secret key;
    Bytes digest;
    if(!parse(call, &request) || !request_key(request, false, &key) || !ecdsa_digest(request, &digest))
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    const NwpCryptoRequest& h = request.header;
    int nid = curve_nid(h.curve);
    if(nid == 0 || key.bytes.size() != curve_bytes(h.curve)) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    EC_KEY* ec = EC_KEY_new_by_curve_name(nid);
    BIGNUM* d = BN_bin2bn(key.bytes.data(), (int)key.bytes.size(), nullptr);
    ECDSA_SIG* sig = nullptr;
    // A private key must lie between 1 and the group order minus 1. A value outside that range is
    // the caller's mistake and is answered as an invalid parameter, while a failed signing gives
    // SL_STATUS_FAIL.
    bool key_ok = BN_is_zero(d) == 0 && BN_cmp(d, EC_GROUP_get0_order(EC_KEY_get0_group(ec))) < 0 &&
                  EC_KEY_set_private_key(ec, d) == 1;
    if(key_ok) sig = ECDSA_do_sign(digest.data(), (int)digest.size(), ec);
    // EC_KEY_set_private_key made its own copy, so this number still belongs here; the clearing
    // variant wipes it because it is the private key.
    BN_clear_free(d);
    EC_KEY_free(ec);
    if(!key_ok) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    if(sig == nullptr) return nwp.respond(call, SL_STATUS_FAIL);
    // Enough for the larger curve: each of the two integers takes at most 33 bytes plus a 2-byte
    // header, so 2 * 35 plus 2 for the sequence is 72.
    Bytes der(80);
    uint8_t* cursor = der.data();
    // The call moves the cursor past what it wrote, which is why the answer below is sent from
    // der.data().
    int length = i2d_ECDSA_SIG(sig, &cursor);
    ECDSA_SIG_free(sig);
    if(length <= 0) return nwp.respond(call, SL_STATUS_FAIL);
    // The DER length varies from one signature to the next, so it can be compared with the
    // caller's space only after signing.
    if(size_t(length) > h.output_space) return nwp.respond(call, SL_STATUS_WOULD_OVERFLOW);
    nwp.respond(call, SL_STATUS_OK, der.data(), size_t(length));
}

void ecdsa_verify(Nwp& nwp, const Call& call) {
    Request request;
    Bytes digest;
    if(!parse(call, &request) || request.header.key_type != SL_SI91X_TRANSPARENT_KEY || !ecdsa_digest(request, &digest))
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    const NwpCryptoRequest& h = request.header;
    int nid = curve_nid(h.curve);
    // The key is an uncompressed point, one format byte and two coordinates: 65 bytes for
    // secp256r1 and 57 for secp224r1.
    if(nid == 0 || h.key_length != 1 + 2 * curve_bytes(h.curve)) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    EC_KEY* ec = EC_KEY_new_by_curve_name(nid);
    EC_POINT* point = EC_POINT_new(EC_KEY_get0_group(ec));
    // Decoding also checks that the point lies on the curve; one that does not is answered as an
    // invalid parameter.
    bool point_ok = EC_POINT_oct2point(EC_KEY_get0_group(ec), point, request.key, h.key_length, nullptr) == 1 &&
                    EC_KEY_set_public_key(ec, point) == 1;
    // A signature that does not parse or does not match leaves this 0, and the command still
    // answers SL_STATUS_OK. The caller must read the byte as well as the status.
    uint8_t valid = 0;
    if(point_ok) {
        const uint8_t* cursor = request.signature;
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, h.signature_length);
        // Only a signature that is exactly one DER value can be valid.
        if(sig != nullptr && cursor == request.signature + h.signature_length)
            valid = ECDSA_do_verify(digest.data(), (int)digest.size(), sig, ec) == 1 ? 1 : 0;
        // Freeing null is allowed, so an unparsed signature needs no branch of its own.
        ECDSA_SIG_free(sig);
    }
    EC_POINT_free(point);
    EC_KEY_free(ec);
    if(!point_ok) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    nwp.respond(call, SL_STATUS_OK, &valid, 1);
}

const EVP_MD* hmac_hash(uint8_t mode) {
    switch(mode) {
        case SL_SI91X_HMAC_SHA_1: return EVP_sha1();
        case SL_SI91X_HMAC_SHA_256: return EVP_sha256();
        case SL_SI91X_HMAC_SHA_384: return EVP_sha384();
        case SL_SI91X_HMAC_SHA_512: return EVP_sha512();
        default: return nullptr;
    }
}

void hmac(Nwp& nwp, const Call& call) {
    Request request;
    Secret key;
    // For a wrapped key the length comes from the padding inside the blob, so it must have been
    // wrapped with NWP_CRYPTO_FLAG_HMAC_PADDING.
    if(!parse(call, &request) || !request_key(request, true, &key))
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    const EVP_MD* md = hmac_hash(request.header.mode);
    // An empty key given in plain passes request_key and is stopped here.
    if(md == nullptr || key.bytes.empty()) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if(HMAC(md, key.bytes.data(), (int)key.bytes.size(), request.input, request.header.input_length, out, &length) ==
       nullptr)
        return nwp.respond(call, SL_STATUS_FAIL);
    nwp.respond(call, SL_STATUS_OK, out, length);
}

void sha(Nwp& nwp, const Call& call) {
    Request request;
    if(!parse(call, &request)) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    // Ordered by mode number from 1, which puts SHA-224 last. The range check below must stay
    // ahead of the lookup by mode - 1.
    const EVP_MD* table[] = {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_sha224()};
    uint8_t mode = request.header.mode;
    if(mode < SL_SI91X_SHA_1 || mode > SL_SI91X_SHA_224) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if(EVP_Digest(request.input, request.header.input_length, out, &length, table[mode - 1], nullptr) != 1)
        return nwp.respond(call, SL_STATUS_FAIL);
    nwp.respond(call, SL_STATUS_OK, out, length);
}

void wrap(Nwp& nwp, const Call& call) {
    Request request;
    if(!parse(call, &request) || request.header.key_type != SL_SI91X_TRANSPARENT_KEY)
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    const NwpCryptoRequest& h = request.header;
    if(h.key_length == 0 || h.key_length > SL_SI91X_KEY_BUFFER_SIZE)
        return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    bool hmac_padding = (h.flags & NWP_CRYPTO_FLAG_HMAC_PADDING) != 0;
    // Zero padding rounds up to the block; HMAC padding always adds 1 to 16 bytes holding the count.
    size_t size = hmac_padding ? (h.key_length / 16 + 1) * 16 : (h.key_length + 15u) / 16 * 16;
    // The buffer starts zeroed, so zero padding needs no further step. A 16-byte key stays at 16
    // bytes with it, but grows to 32 with HMAC padding, which adds sixteen bytes of value 16.
    Secret plain(size);
    std::memcpy(plain.bytes.data(), request.key, h.key_length);
    if(hmac_padding) std::memset(plain.bytes.data() + h.key_length, int(size - h.key_length), size - h.key_length);
    Bytes blob(size);
    if(!aes_cbc_256(true, device_key(), h.wrap_iv, plain.bytes.data(), size, blob.data()))
        return nwp.respond(call, SL_STATUS_FAIL);
    nwp.respond(call, SL_STATUS_OK, blob.data(), blob.size());
}

void trng_random(Nwp& nwp, const Call& call) {
    uint32_t length = 0;
    // The payload must be exactly one 32-bit length; the limit is checked before the buffer is
    // allocated.
    if(!call.read(&length) || length == 0 || length > 1024) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    Bytes out(length);
    trng_fill(out.data(), out.size());
    nwp.respond(call, SL_STATUS_OK, out.data(), out.size());
}

}  // namespace

// Changes only the generator. A device key already made or loaded stays as it is.
void seed_trng(uint64_t seed) { state().trng = seed; }

// Opening creates a missing file with size 0, so a missing file and an empty one both count as a
// new board. A file of 32 bytes is read, and another size is refused without writing to it.
bool load_device_key(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if(fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    uint8_t key[32];
    if(ok && st.st_size == 0) {
        // A new board: a key of its own, from the host's entropy (never from the seeded simulation).
        std::random_device entropy;
        // Eight 4-byte words fill the 32 bytes.
        for(size_t i = 0; i < sizeof(key); i += 4) {
            uint32_t word = entropy();
            std::memcpy(key + i, &word, 4);
        }
        ok = ::pwrite(fd, key, sizeof(key), 0) == (ssize_t)sizeof(key);
        if(!ok) *error = path + ": cannot write: " + std::strerror(errno);
    } else if(ok && st.st_size != (off_t)sizeof(key)) {
        *error = path + ": holds " + std::to_string(st.st_size) + " bytes, expected 32";
        ok = false;
    } else if(ok) {
        ok = ::pread(fd, key, sizeof(key), 0) == (ssize_t)sizeof(key);
        if(!ok) *error = path + ": cannot read";
    }
    ::close(fd);
    // The key in use is replaced only after a complete read or write, so a failure leaves it
    // alone. Blobs wrapped under an earlier key no longer open afterwards.
    if(ok) {
        std::memcpy(state().device_key, key, sizeof(key));
        state().device_key_set = true;
    }
    // The local copy is wiped on failure too, since a failed write leaves a generated key in it.
    OPENSSL_cleanse(key, sizeof(key));
    return ok;
}

void install_crypto(Nwp& nwp) {
    using timing::kCryptoNs;
    // Every command here needs a started NWP. Signing and verifying have durations of their own,
    // while the others share one.
    nwp.add_command({NwpCommandCryptoAes, "sl_si91x_aes", kCryptoNs, true, aes});
    nwp.add_command({NwpCommandCryptoEcdsaSign, "sl_si91x_ecdsa", timing::kEcdsaSignNs, true, ecdsa_sign});
    nwp.add_command({NwpCommandCryptoEcdsaVerify, "sl_si91x_ecdsa_verify", timing::kEcdsaVerifyNs, true, ecdsa_verify});
    nwp.add_command({NwpCommandCryptoHmac, "sl_si91x_hmac", kCryptoNs, true, hmac});
    nwp.add_command({NwpCommandCryptoSha, "sl_si91x_sha", kCryptoNs, true, sha});
    nwp.add_command({NwpCommandCryptoWrap, "sl_si91x_wrap", kCryptoNs, true, wrap});
    // Only acknowledges the request: the generator's state is not changed.
    nwp.add_command({NwpCommandTrngEntropy, "sl_si91x_trng_entropy", kCryptoNs, true,
                     [](Nwp& n, const Call& call) { n.respond(call, SL_STATUS_OK); }});
    nwp.add_command(
        {NwpCommandTrngProgramKey, "sl_si91x_trng_program_key", kCryptoNs, true, [](Nwp& n, const Call& call) {
             // Checks the length alone; the key is not stored and does not affect later random
             // numbers.
             n.respond(call, call.payload.size() == 16 ? SL_STATUS_OK : SL_STATUS_INVALID_PARAMETER);
         }});
    nwp.add_command({NwpCommandTrngRandom, "sl_si91x_trng_get_random_num", kCryptoNs, true, trng_random});
}

}  // namespace sim::nwp
