/**
 * @file kite_hal_crypto.h
 * AES, ECDSA, HMAC, SHA and key wrapping on the radio processor's crypto
 * engine. Keys are plain or wrapped (a blob only the NWP can open). Each
 * family has a small handle holding the engine's configuration record;
 * handles belong to one thread. Argument errors stop the system; engine
 * errors are logged (tag "Crypto") and return false, except wrapping, which
 * stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KiteHalCryptoWrappingModeOff = 0,
    KiteHalCryptoWrappingModeOn = 1,
} KiteHalCryptoWrappingMode;

typedef enum {
    KiteHalCryptoAesModeCBC = 0,
    KiteHalCryptoAesModeECB = 1,
    KiteHalCryptoAesModeCTR = 2,
} KiteHalCryptoAesMode;

typedef enum {
    KiteHalCryptoEcdsaModeSha256 = 0,
    KiteHalCryptoEcdsaModeSha384 = 1,
    KiteHalCryptoEcdsaModeSha512 = 2,
} KiteHalCryptoEcdsaMode;

typedef enum {
    KiteHalCryptoHmacShaModeSha1 = 0,
    KiteHalCryptoHmacShaModeSha256 = 1,
    KiteHalCryptoHmacShaModeSha384 = 2,
    KiteHalCryptoHmacShaModeSha512 = 3,
} KiteHalCryptoHmacShaMode;

typedef enum {
    KiteHalCryptoShaModeSha1 = 0,
    KiteHalCryptoShaModeSha256 = 1,
    KiteHalCryptoShaModeSha384 = 2,
    KiteHalCryptoShaModeSha512 = 3,
    KiteHalCryptoShaModeSha244 = 4, /**< SHA-224 */
    KiteHalCryptoShaModeMAX = 5,
} KiteHalCryptoShaMode;

/** Engine numbers of the modes. */
extern const uint8_t kite_hal_crypto_aes_mode[3];
extern const uint8_t kite_hal_crypto_ecdsa_sha_mode[3];
extern const uint8_t kite_hal_crypto_hmac_sha_mode[4];
extern const uint8_t kite_hal_crypto_sha_mode[5];

/** Size of a wrapped blob of a plain key of `key_size` bytes (zero padding: rounded up to 16). */
uint32_t kite_hal_crypto_wrapped_size(uint32_t key_size);
/** Size of a wrapped HMAC key of `key_size` bytes (1 to 16 padding bytes). */
uint32_t kite_hal_crypto_hmac_wrapped_size(uint32_t key_size);

typedef struct KiteHalCryptoAes KiteHalCryptoAes;
typedef struct KiteHalCryptoEcdsa KiteHalCryptoEcdsa;
typedef struct KiteHalCryptoHmac KiteHalCryptoHmac;

/** `key_size` 16, 24 or 32 (the plain size; a wrapped key is its 16- or 32-byte blob). */
KiteHalCryptoAes* kite_hal_crypto_aes_init(KiteHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           KiteHalCryptoWrappingMode wrapping);
/** `input_length` a multiple of 16, at most 1400; `iv` (16 bytes) for CBC and CTR. */
bool kite_hal_crypto_aes_encrypt(KiteHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
bool kite_hal_crypto_aes_decrypt(KiteHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
void kite_hal_crypto_aes_deinit(KiteHalCryptoAes* handle);

/** `key_size` 28 (P-224) or 32 (P-256), the plain size; a wrapped key is its 32-byte blob. */
KiteHalCryptoEcdsa* kite_hal_crypto_ecdsa_sign_init(KiteHalCryptoEcdsaMode mode, uint8_t* private_key,
                                                    uint32_t key_size, KiteHalCryptoWrappingMode wrapping);
/** `key_size` 57 (P-224) or 65 (P-256): an uncompressed point. */
KiteHalCryptoEcdsa* kite_hal_crypto_ecdsa_verify_init(KiteHalCryptoEcdsaMode mode, uint8_t* public_key,
                                                      uint32_t key_size);
/** DER signature of the message's hash; *output_length gives the room and returns the length. */
bool kite_hal_crypto_ecdsa_sign(KiteHalCryptoEcdsa* handle, const uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length);
/** As kite_hal_crypto_ecdsa_sign, over a hash the caller computed. */
bool kite_hal_crypto_ecdsa_sign_digest(KiteHalCryptoEcdsa* handle, const uint8_t* digest, uint16_t digest_length,
                                       uint8_t* output, size_t* output_length);
bool kite_hal_crypto_ecdsa_verify(KiteHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length, uint8_t* signature,
                                  uint16_t signature_length);
/** As kite_hal_crypto_ecdsa_verify, over a hash the caller computed. */
bool kite_hal_crypto_ecdsa_verify_digest(KiteHalCryptoEcdsa* handle, const uint8_t* digest, uint16_t digest_length,
                                         const uint8_t* signature, uint16_t signature_length);
void kite_hal_crypto_ecdsa_deinit(KiteHalCryptoEcdsa* handle);

/** The key is not copied: it must outlive the handle. */
KiteHalCryptoHmac* kite_hal_crypto_hmac_init(KiteHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             KiteHalCryptoWrappingMode wrapping);
/** `output_length` must be the mode's digest length. */
bool kite_hal_crypto_hmac_digest(KiteHalCryptoHmac* handle, uint8_t* input, uint16_t input_length, uint8_t* output,
                                 size_t output_length);
void kite_hal_crypto_hmac_deinit(KiteHalCryptoHmac* handle);

/** `msg_length` non-zero, `digest_length` the mode's digest length. */
bool kite_hal_crypto_sha(KiteHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length);

/** Wraps `key_size` (1 to 1400) bytes; `wrapped_key` receives kite_hal_crypto_wrapped_size(key_size) bytes. */
void kite_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);
/** Wraps an HMAC key; `*wrapped_key_size` gives the room and returns the blob's size. */
void kite_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, KiteHalCryptoHmacShaMode mode, uint8_t* wrapped_key,
                                   size_t* wrapped_key_size);

#ifdef __cplusplus
}
#endif
