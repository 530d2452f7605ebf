/**
 * @file kite_hal_crypto.cpp
 * The crypto engine's handles over the SDK's crypto calls. Handles are owned
 * by one thread; the SDK serialises requests to the NWP. Wrapped keys use one
 * fixed IV in CBC wrapping mode: a key wrapped under it opens only with it.
 */
#include "kite_hal_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "kite_check.h"
#include "kite_log.h"
#include "radio/sl_si91x_crypto.h"

#define TAG "Crypto"
// Upper limit in bytes for the message of one request. Nothing here splits longer input, so
// callers must stay within it.
#define KITE_HAL_CRYPTO_MAX_DATA 1400u
#define KITE_HAL_CRYPTO_BLOCK 16u

// Copied both when a key is wrapped and when a handle is set up to use one. The two sides must
// stay identical, so changing a byte makes keys wrapped earlier unusable.
static const uint8_t kite_hal_crypto_wrap_iv[SL_SI91X_IV_SIZE] = {'T', 'o', 'v', 'i', 'H', 'u', 'b', 'W',
                                                                  'r', 'a', 'p', 'I', 'V', '0', '0', '1'};

// The tables below translate this HAL's mode enums into SDK constants. The enum value is the
// index, so the order of entries must follow the enum, and each user range-checks the mode before
// indexing.
const uint8_t kite_hal_crypto_aes_mode[3] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
const uint8_t kite_hal_crypto_ecdsa_sha_mode[3] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384,
                                                   SL_SI91X_ECDSA_SHA_512};
const uint8_t kite_hal_crypto_hmac_sha_mode[4] = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256, SL_SI91X_HMAC_SHA_384,
                                                  SL_SI91X_HMAC_SHA_512};
const uint8_t kite_hal_crypto_sha_mode[5] = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384, SL_SI91X_SHA_512,
                                             SL_SI91X_SHA_224};

// Digest sizes in bytes, parallel to kite_hal_crypto_sha_mode: entry 4 pairs SL_SI91X_SHA_224 with
// 28. Reordering one table means reordering the other.
static const uint8_t kite_hal_crypto_sha_length[5] = {20, 32, 48, 64, 28};
static const uint8_t kite_hal_crypto_hmac_length[4] = {20, 32, 48, 64};

// The SDK configuration points at the key array in the same allocation, so a handle must not be
// copied by value: the copy would still refer to the key of the first one.
struct KiteHalCryptoAes {
    sl_si91x_aes_config_t config;
    // Fits the largest case, a 32-byte key. A wrapped 24-byte key also takes 32 bytes, as it is
    // padded to whole blocks.
    uint8_t key[32];
};

struct KiteHalCryptoEcdsa {
    sl_si91x_ecdsa_config_t config;
    // Sized for the longest key accepted, a 65-byte public key: one prefix byte and two 32-byte
    // coordinates. Private keys take at most 32 bytes of it.
    uint8_t key[65];
};

// Unlike the AES and ECDSA handles this one has no key storage; its configuration refers to the
// caller's buffer.
struct KiteHalCryptoHmac {
    sl_si91x_hmac_config_t config;
};

// Rounds up to whole 16-byte blocks and leaves an exact multiple alone: 24 gives 39 / 16 * 16 =
// 32, while 16 stays 16.
uint32_t kite_hal_crypto_wrapped_size(uint32_t key_size) {
    return (key_size + KITE_HAL_CRYPTO_BLOCK - 1u) / KITE_HAL_CRYPTO_BLOCK * KITE_HAL_CRYPTO_BLOCK;
}

// Always goes to the next block boundary, so there is at least one byte of padding: 20 gives 32,
// and 16 gives 32 as well, not 16.
uint32_t kite_hal_crypto_hmac_wrapped_size(uint32_t key_size) {
    return (key_size / KITE_HAL_CRYPTO_BLOCK + 1u) * KITE_HAL_CRYPTO_BLOCK;
}

// Stores the key pointer without copying the bytes, so the buffer must live as long as the
// configuration is used. `plain_size` is the size of the key itself, `length` the number of bytes
// stored at `key`; for a wrapped 24-byte AES key they are 24 and 32.
static void kite_hal_crypto_key_config(sl_si91x_key_config_t* config, const uint8_t* key, uint32_t plain_size,
                                       uint32_t length, KiteHalCryptoWrappingMode wrapping) {
    config->type = wrapping == KiteHalCryptoWrappingModeOn ? SL_SI91X_WRAPPED_KEY : SL_SI91X_TRANSPARENT_KEY;
    config->size = plain_size;
    config->key_slot = 0;
    config->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    // Filled in for transparent keys too; the type field tells the two kinds apart.
    memcpy(config->wrap_iv, kite_hal_crypto_wrap_iv, sizeof(config->wrap_iv));
    config->key = key;
    config->length = length;
}

/* ---- AES ---- */

KiteHalCryptoAes* kite_hal_crypto_aes_init(KiteHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           KiteHalCryptoWrappingMode wrapping) {
    // Has to come before the mode is used as an index into the table.
    kite_check(key != NULL && (unsigned)mode <= KiteHalCryptoAesModeCTR);
    if(key_size != 16 && key_size != 24 && key_size != 32) kite_crash("Invalid key size");
    KiteHalCryptoAes* handle = (KiteHalCryptoAes*)malloc(sizeof(KiteHalCryptoAes));
    uint32_t length =
        wrapping == KiteHalCryptoWrappingModeOn ? kite_hal_crypto_wrapped_size((uint32_t)key_size) : (uint32_t)key_size;
    // With wrapping on, this reads the padded size, so the caller's buffer must hold 32 bytes for
    // a 24-byte key. The caller's buffer is no longer needed after this copy.
    memcpy(handle->key, key, length);
    handle->config.aes_mode = kite_hal_crypto_aes_mode[mode];
    // Only a starting value; kite_hal_crypto_aes_run sets the direction on each call, so one
    // handle serves both encryption and decryption.
    handle->config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    kite_hal_crypto_key_config(&handle->config.key_config, handle->key, (uint32_t)key_size, length, wrapping);
    return handle;
}

static bool kite_hal_crypto_aes_run(KiteHalCryptoAes* handle, uint32_t direction, uint8_t* iv, uint8_t* input,
                                    uint16_t input_length, uint8_t* output) {
    kite_check(handle && input && output);
    // Nothing is padded here, so the input must be whole blocks in every mode, CTR included. As
    // 1400 is not a multiple of 16, the longest input that passes is 1392 bytes.
    kite_check(input_length % KITE_HAL_CRYPTO_BLOCK == 0 && input_length <= KITE_HAL_CRYPTO_MAX_DATA);
    // ECB is the one mode that works without an IV.
    kite_check(iv != NULL || handle->config.aes_mode == SL_SI91X_AES_ECB);
    handle->config.encrypt_decrypt = direction;
    // The configuration keeps these caller pointers after the call, but the next run overwrites
    // them before the SDK is called again.
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    handle->config.iv = iv;
    sl_status_t status = sl_si91x_aes(&handle->config, output);
    if(status == SL_STATUS_OK) return true;
    kite_log_print_format(KiteLogLevelError, TAG,
                          direction == SL_SI91X_AES_ENCRYPT ? "AES encryption failed, Error Code : 0x%08lX"
                                                            : "AES decryption failed, Error Code : 0x%08lX",
                          (unsigned long)status);
    return false;
}

bool kite_hal_crypto_aes_encrypt(KiteHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return kite_hal_crypto_aes_run(handle, SL_SI91X_AES_ENCRYPT, iv, input, input_length, output);
}

bool kite_hal_crypto_aes_decrypt(KiteHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return kite_hal_crypto_aes_run(handle, SL_SI91X_AES_DECRYPT, iv, input, input_length, output);
}

void kite_hal_crypto_aes_deinit(KiteHalCryptoAes* handle) {
    kite_check(handle);
    memset(handle, 0, sizeof(*handle));
    free(handle);
}

/* ---- ECDSA ---- */

static KiteHalCryptoEcdsa* kite_hal_crypto_ecdsa_alloc(uint32_t operation, KiteHalCryptoEcdsaMode mode,
                                                       uint32_t curve) {
    // The allocation is not zeroed: this fills in the operation, curve and hash only. The init
    // functions must add the key configuration, and the run functions the message fields.
    kite_check((unsigned)mode <= KiteHalCryptoEcdsaModeSha512);
    KiteHalCryptoEcdsa* handle = (KiteHalCryptoEcdsa*)malloc(sizeof(KiteHalCryptoEcdsa));
    handle->config.operation = operation;
    handle->config.curve = curve;
    handle->config.sha_mode = kite_hal_crypto_ecdsa_sha_mode[mode];
    return handle;
}

KiteHalCryptoEcdsa* kite_hal_crypto_ecdsa_sign_init(KiteHalCryptoEcdsaMode mode, uint8_t* private_key,
                                                    uint32_t key_size, KiteHalCryptoWrappingMode wrapping) {
    kite_check(private_key);
    // The key size selects the curve: 28 bytes means secp224r1, 32 bytes secp256r1.
    if(key_size != 28 && key_size != 32) kite_crash("Invalid key size");
    KiteHalCryptoEcdsa* handle = kite_hal_crypto_ecdsa_alloc(
        SL_SI91X_ECDSA_GENERATE_SIGN, mode, key_size == 28 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1);
    // Both private key sizes wrap to two blocks, since 28 rounds up to 32. A wrapped 28-byte key
    // must therefore come in a 32-byte buffer.
    uint32_t length = wrapping == KiteHalCryptoWrappingModeOn ? 32u : key_size;
    memcpy(handle->key, private_key, length);
    kite_hal_crypto_key_config(&handle->config.key_config, handle->key, key_size, length, wrapping);
    return handle;
}

KiteHalCryptoEcdsa* kite_hal_crypto_ecdsa_verify_init(KiteHalCryptoEcdsaMode mode, uint8_t* public_key,
                                                      uint32_t key_size) {
    kite_check(public_key);
    // Public keys are a prefix byte and two coordinates: 1 + 2 * 28 = 57 for secp224r1 and 1 + 2 *
    // 32 = 65 for secp256r1.
    if(key_size != 57 && key_size != 65) kite_crash("Invalid key size");
    KiteHalCryptoEcdsa* handle = kite_hal_crypto_ecdsa_alloc(
        SL_SI91X_ECDSA_VERIFY_SIGN, mode, key_size == 57 ? SL_SI91X_ECC_SECP224R1 : SL_SI91X_ECC_SECP256R1);
    memcpy(handle->key, public_key, key_size);
    // Public keys are passed in the clear, so the plain size and the stored length are the same.
    kite_hal_crypto_key_config(&handle->config.key_config, handle->key, key_size, key_size,
                               KiteHalCryptoWrappingModeOff);
    return handle;
}

static bool kite_hal_crypto_ecdsa_sign_run(KiteHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                           bool digest, uint8_t* output, size_t* output_length) {
    kite_check(handle && input && output && output_length);
    // Signing and verifying handles share one type; this stops a handle made for verification from
    // being used to sign.
    kite_check(handle->config.operation == SL_SI91X_ECDSA_GENERATE_SIGN);
    kite_check(input_length <= KITE_HAL_CRYPTO_MAX_DATA);
    // Tells the SDK whether the input is already a hash or a message it still has to hash. It is
    // set on each call, so one handle can mix both kinds.
    handle->config.is_digest = digest ? 1u : 0u;
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    // The SDK works on a copy, so a failed request leaves the caller's *output_length as it was.
    // On success it receives the length the SDK reported.
    size_t length = *output_length;
    sl_status_t status = sl_si91x_ecdsa(&handle->config, output, &length);
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to sign data");
        return false;
    }
    *output_length = length;
    return true;
}

bool kite_hal_crypto_ecdsa_sign(KiteHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length) {
    return kite_hal_crypto_ecdsa_sign_run(handle, input, input_length, false, output, output_length);
}

bool kite_hal_crypto_ecdsa_sign_digest(KiteHalCryptoEcdsa* handle, const uint8_t* digest, uint16_t digest_length,
                                       uint8_t* output, size_t* output_length) {
    return kite_hal_crypto_ecdsa_sign_run(handle, digest, digest_length, true, output, output_length);
}

static bool kite_hal_crypto_ecdsa_verify_run(KiteHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                             bool digest, const uint8_t* signature, uint16_t signature_length) {
    kite_check(handle && input && signature);
    kite_check(handle->config.operation == SL_SI91X_ECDSA_VERIFY_SIGN);
    kite_check(input_length <= KITE_HAL_CRYPTO_MAX_DATA);
    handle->config.is_digest = digest ? 1u : 0u;
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    handle->config.signature = signature;
    handle->config.signature_length = signature_length;
    // For verification the SDK's output is a single verdict byte rather than a signature. Starting
    // from 0 means a verdict that was never written counts as a mismatch.
    uint8_t result = 0;
    size_t length = 1;
    sl_status_t status = sl_si91x_ecdsa(&handle->config, &result, &length);
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to verify data, Error Code : 0x%08lX",
                              (unsigned long)status);
        return false;
    }
    // The request itself went through but the signature does not match. That is an ordinary
    // outcome, so it is logged at debug level; the caller sees false for this and for a failed
    // request alike.
    if(result != 1) {
        kite_log_print_format(KiteLogLevelDebug, TAG, "Failed to verify data");
        return false;
    }
    return true;
}

bool kite_hal_crypto_ecdsa_verify(KiteHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length, uint8_t* signature,
                                  uint16_t signature_length) {
    return kite_hal_crypto_ecdsa_verify_run(handle, input, input_length, false, signature, signature_length);
}

bool kite_hal_crypto_ecdsa_verify_digest(KiteHalCryptoEcdsa* handle, const uint8_t* digest, uint16_t digest_length,
                                         const uint8_t* signature, uint16_t signature_length) {
    return kite_hal_crypto_ecdsa_verify_run(handle, digest, digest_length, true, signature, signature_length);
}

// The handle owns its copy of the key, so nothing else needs releasing. The pointer is invalid
// afterwards, and a null handle is a kite_check failure.
void kite_hal_crypto_ecdsa_deinit(KiteHalCryptoEcdsa* handle) {
    kite_check(handle);
    memset(handle, 0, sizeof(*handle));
    free(handle);
}

/* ---- HMAC and SHA ---- */

KiteHalCryptoHmac* kite_hal_crypto_hmac_init(KiteHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             KiteHalCryptoWrappingMode wrapping) {
    kite_check(key != NULL && (unsigned)mode <= KiteHalCryptoHmacShaModeSha512);
    kite_check(key_size != 0 && key_size <= SL_SI91X_KEY_BUFFER_SIZE);
    KiteHalCryptoHmac* handle = (KiteHalCryptoHmac*)malloc(sizeof(KiteHalCryptoHmac));
    handle->config.hmac_mode = kite_hal_crypto_hmac_sha_mode[mode];
    // The key is not copied: the caller must keep the buffer alive and unchanged until the last
    // digest made with this handle.
    kite_hal_crypto_key_config(&handle->config.key_config, key, (uint32_t)key_size, (uint32_t)key_size, wrapping);
    return handle;
}

bool kite_hal_crypto_hmac_digest(KiteHalCryptoHmac* handle, uint8_t* input, uint16_t input_length, uint8_t* output,
                                 size_t output_length) {
    kite_check(handle && input && output);
    // The SDK mode minus one is the index, which relies on the SDK numbering these modes from 1 in
    // table order. The length must match exactly, so for SHA-256 a buffer declared as 64 bytes is
    // rejected just like one of 16.
    kite_check(output_length == kite_hal_crypto_hmac_length[handle->config.hmac_mode - 1u]);
    kite_check(input_length <= KITE_HAL_CRYPTO_MAX_DATA);
    handle->config.msg = input;
    handle->config.msg_length = input_length;
    if(sl_si91x_hmac(&handle->config, output) == SL_STATUS_OK) return true;
    kite_log_print_format(KiteLogLevelError, TAG, "Failed to compute HMAC");
    return false;
}

void kite_hal_crypto_hmac_deinit(KiteHalCryptoHmac* handle) {
    kite_check(handle);
    memset(handle, 0, sizeof(*handle));
    free(handle);
}

bool kite_hal_crypto_sha(KiteHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length) {
    // Must precede the two table lookups below, which index with the mode.
    if((unsigned)mode > KiteHalCryptoShaModeSha244) kite_crash("Invalid SHA mode");
    // An empty message is refused here, whereas kite_hal_crypto_hmac_digest lets a length of 0
    // through to the SDK.
    kite_check(msg && digest && msg_length != 0 && msg_length <= KITE_HAL_CRYPTO_MAX_DATA);
    kite_check(digest_length == kite_hal_crypto_sha_length[mode]);
    sl_status_t status = sl_si91x_sha(kite_hal_crypto_sha_mode[mode], msg, msg_length, digest);
    if(status == SL_STATUS_OK) return true;
    kite_log_print_format(KiteLogLevelError, TAG, "Failed, Error Code : 0x%08lX", (unsigned long)status);
    return false;
}

/* ---- Key wrapping ---- */

static uint32_t kite_hal_crypto_wrap(uint32_t key_size, const uint8_t* key, uint32_t padding, uint32_t hmac_mode,
                                     uint8_t* wrapped_key, uint32_t room) {
    kite_check(key && wrapped_key && key_size != 0 && key_size <= SL_SI91X_KEY_BUFFER_SIZE);
    sl_si91x_wrap_config_t* config = (sl_si91x_wrap_config_t*)malloc(sizeof(sl_si91x_wrap_config_t));
    config->key_type = SL_SI91X_TRANSPARENT_KEY;
    config->key_size = key_size;
    config->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(config->wrap_iv, kite_hal_crypto_wrap_iv, sizeof(config->wrap_iv));
    config->padding = padding;
    config->hmac_sha_mode = hmac_mode;
    memcpy(config->key_buffer, key, key_size);
    // One extra block covers both paddings. The tightest case is HMAC padding of a whole number of
    // blocks: a 32-byte key becomes 48 bytes, exactly key_size + 16.
    uint8_t* blob = (uint8_t*)malloc(key_size + KITE_HAL_CRYPTO_BLOCK);
    uint32_t length = 0;
    sl_status_t status = sl_si91x_wrap(config, blob, &length);
    // Placed ahead of the status test so that success and failure share it; config holds a copy of
    // the plain key.
    memset(config, 0, sizeof(*config));
    free(config);
    if(status != SL_STATUS_OK) {
        free(blob);
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to wrap key: 0x%08lX", (unsigned long)status);
        // This must not return, because the blob has been freed and the code below would read it.
        kite_crash("Failed to wrap key");
    }
    // Wrapping into a temporary buffer lets the length be checked before any byte reaches the
    // caller's memory.
    kite_check(length <= room);
    memcpy(wrapped_key, blob, length);
    free(blob);
    return length;
}

// `wrapped_key` must have room for kite_hal_crypto_wrapped_size(key_size) bytes, for example 32
// for a 24-byte key.
void kite_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
    uint32_t expected = kite_hal_crypto_wrapped_size(key_size);
    uint32_t length = kite_hal_crypto_wrap(key_size, key, SL_SI91X_WRAP_PADDING_ZERO, 0, wrapped_key, expected);
    // A longer result has already failed the room check, so this catches a shorter one.
    if(length != expected) kite_crash("Invalid key size");
}

// `*wrapped_key_size` is the capacity of the buffer on entry and the actual length on return. A
// 32-byte key needs 48 bytes, as kite_hal_crypto_hmac_wrapped_size computes.
void kite_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, KiteHalCryptoHmacShaMode mode, uint8_t* wrapped_key,
                                   size_t* wrapped_key_size) {
    kite_check(wrapped_key_size && (unsigned)mode <= KiteHalCryptoHmacShaModeSha512);
    // Where size_t is 64 bits wide, a plain cast would drop the upper half and turn a capacity of
    // 0x100000010 into 16. Clamping keeps a huge capacity huge.
    uint32_t room = *wrapped_key_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)*wrapped_key_size;
    *wrapped_key_size = kite_hal_crypto_wrap(key_size, key, SL_SI91X_WRAP_PADDING_HMAC,
                                             kite_hal_crypto_hmac_sha_mode[mode], wrapped_key, room);
}
