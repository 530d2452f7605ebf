/**
 * @file sl_si91x_crypto.h
 * The radio processor's crypto accelerator as the SDK offers it: AES, ECDSA,
 * HMAC, SHA, key wrapping and the true random generator. Keys are plain
 * ("transparent") or wrapped: a blob made by the NWP under its device key,
 * usable only inside the NWP. Each call blocks the caller until the NWP has
 * answered; the SDK serialises callers.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "radio/sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_SI91X_TRANSPARENT_KEY 0u
#define SL_SI91X_WRAPPED_KEY 1u
#define SL_SI91X_WRAP_IV_ECB_MODE 0u
#define SL_SI91X_WRAP_IV_CBC_MODE 1u
#define SL_SI91X_IV_SIZE 16u
/** Largest key (plain or wrapped) and largest message of one call. */
#define SL_SI91X_KEY_BUFFER_SIZE 1400u
#define SL_SI91X_MAX_DATA_SIZE 1400u
/** The TRNG answers this while its entropy is not yet ready: ask again. */
#define SL_STATUS_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0xB62)

/** A key as the accelerator takes it. */
typedef struct {
    uint32_t type;         /**< SL_SI91X_TRANSPARENT_KEY or SL_SI91X_WRAPPED_KEY */
    uint32_t size;         /**< the plain key's size in bytes */
    uint32_t key_slot;     /**< 0: the key is in `key` */
    uint32_t wrap_iv_mode; /**< wrapped keys: SL_SI91X_WRAP_IV_CBC_MODE */
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    const uint8_t* key; /**< `length` bytes: the plain key, or the wrapped blob */
    uint32_t length;
} sl_si91x_key_config_t;

/* ---- AES ---- */
#define SL_SI91X_AES_CBC 1u
#define SL_SI91X_AES_ECB 2u
#define SL_SI91X_AES_CTR 3u
#define SL_SI91X_AES_ENCRYPT 0u
#define SL_SI91X_AES_DECRYPT 1u

typedef struct {
    uint32_t aes_mode;        /**< SL_SI91X_AES_CBC ... */
    uint32_t encrypt_decrypt; /**< SL_SI91X_AES_ENCRYPT or _DECRYPT */
    const uint8_t* msg;
    uint16_t msg_length; /**< a multiple of 16, at most 1400 */
    const uint8_t* iv;   /**< 16 bytes, CBC and CTR */
    sl_si91x_key_config_t key_config;
} sl_si91x_aes_config_t;

/** `output` receives msg_length bytes. */
sl_status_t sl_si91x_aes(const sl_si91x_aes_config_t* config, uint8_t* output);

/* ---- ECDSA ---- */
#define SL_SI91X_ECDSA_GENERATE_SIGN 1u
#define SL_SI91X_ECDSA_VERIFY_SIGN 2u
#define SL_SI91X_ECC_SECP224R1 1u
#define SL_SI91X_ECC_SECP256R1 2u
#define SL_SI91X_ECDSA_SHA_256 1u
#define SL_SI91X_ECDSA_SHA_384 2u
#define SL_SI91X_ECDSA_SHA_512 3u

typedef struct {
    uint32_t operation; /**< SL_SI91X_ECDSA_GENERATE_SIGN or _VERIFY_SIGN */
    uint32_t curve;     /**< SL_SI91X_ECC_SECP224R1 or _SECP256R1 */
    uint32_t sha_mode;  /**< SL_SI91X_ECDSA_SHA_256 ... */
    uint32_t is_digest; /**< non-zero: `msg` is already the hash (of sha_mode's length or less) */
    const uint8_t* msg;
    uint16_t msg_length;
    sl_si91x_key_config_t key_config; /**< private key (sign) or uncompressed public point (verify) */
    const uint8_t* signature;         /**< verify: DER signature */
    uint16_t signature_length;
} sl_si91x_ecdsa_config_t;

/** Sign: writes the DER signature (at most *output_length bytes) and sets *output_length; a
 * signature that does not fit is SL_STATUS_WOULD_OVERFLOW. Verify: output[0] is 1 when valid. */
sl_status_t sl_si91x_ecdsa(const sl_si91x_ecdsa_config_t* config, uint8_t* output, size_t* output_length);

/* ---- HMAC and SHA ---- */
#define SL_SI91X_HMAC_SHA_1 1u
#define SL_SI91X_HMAC_SHA_256 2u
#define SL_SI91X_HMAC_SHA_384 3u
#define SL_SI91X_HMAC_SHA_512 4u
#define SL_SI91X_SHA_1 1u
#define SL_SI91X_SHA_256 2u
#define SL_SI91X_SHA_384 3u
#define SL_SI91X_SHA_512 4u
#define SL_SI91X_SHA_224 5u

typedef struct {
    uint32_t hmac_mode; /**< SL_SI91X_HMAC_SHA_1 ... */
    const uint8_t* msg;
    uint16_t msg_length;
    sl_si91x_key_config_t key_config;
} sl_si91x_hmac_config_t;

/** `output` receives the mode's digest. */
sl_status_t sl_si91x_hmac(const sl_si91x_hmac_config_t* config, uint8_t* output);
sl_status_t sl_si91x_sha(uint8_t sha_mode, const uint8_t* msg, uint16_t msg_length, uint8_t* digest);

/* ---- Key wrapping ---- */
#define SL_SI91X_WRAP_PADDING_ZERO 0u /**< zero bytes up to a multiple of 16 */
#define SL_SI91X_WRAP_PADDING_HMAC 1u /**< 1 to 16 bytes, each holding the count */

typedef struct {
    uint32_t key_type;     /**< 0: the plain key is in key_buffer */
    uint32_t key_size;     /**< bytes in key_buffer, at most 1400 */
    uint32_t wrap_iv_mode; /**< SL_SI91X_WRAP_IV_CBC_MODE */
    uint8_t wrap_iv[SL_SI91X_IV_SIZE];
    uint32_t padding; /**< SL_SI91X_WRAP_PADDING_* */
    uint32_t hmac_sha_mode;
    uint8_t key_buffer[SL_SI91X_KEY_BUFFER_SIZE];
} sl_si91x_wrap_config_t;

/** Writes the blob to `output` (room for key_size + 16) and its size to *output_length. */
sl_status_t sl_si91x_wrap(const sl_si91x_wrap_config_t* config, uint8_t* output, uint32_t* output_length);

/* ---- True random generator ---- */
sl_status_t sl_si91x_trng_entropy(void);
sl_status_t sl_si91x_trng_program_key(const uint32_t* key, uint16_t key_words);
/** `length` bytes, at most 1024. */
sl_status_t sl_si91x_trng_get_random_num(uint8_t* output, uint16_t length);

#ifdef __cplusplus
}
#endif
