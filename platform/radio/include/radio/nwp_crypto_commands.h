/**
 * @file nwp_crypto_commands.h
 * NWP link messages of the crypto (0x04xx) and common flash (0x05xx) calls.
 * A crypto request is an NwpCryptoRequest followed by its key bytes, then its
 * input bytes, then (verify) the signature; the response carries the output.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NwpCommandCryptoAes = 0x0401,
    NwpCommandCryptoEcdsaSign = 0x0402,
    NwpCommandCryptoEcdsaVerify = 0x0403, /**< -> uint8_t 1 valid, 0 not */
    NwpCommandCryptoHmac = 0x0404,
    NwpCommandCryptoSha = 0x0405,
    NwpCommandCryptoWrap = 0x0406,
    NwpCommandTrngEntropy = 0x0407,    /**< - */
    NwpCommandTrngProgramKey = 0x0408, /**< uint32_t[4] */
    NwpCommandTrngRandom = 0x0409,     /**< uint32_t length -> bytes */
    NwpCommandFlashRead = 0x0501,      /**< NwpFlashRequest -> bytes */
    NwpCommandFlashWrite = 0x0502,     /**< NwpFlashRequest, then the data (not when erasing) */
} NwpCryptoCommand;

#define NWP_CRYPTO_FLAG_DECRYPT 0x01u      /**< AES */
#define NWP_CRYPTO_FLAG_DIGEST 0x02u       /**< ECDSA: the input is the hash */
#define NWP_CRYPTO_FLAG_HMAC_PADDING 0x04u /**< wrap */

typedef struct {
    uint8_t mode;              /**< the call's mode number (AES, hash, HMAC or SHA mode) */
    uint8_t curve;             /**< ECDSA */
    uint8_t flags;             /**< NWP_CRYPTO_FLAG_* */
    uint8_t key_type;          /**< SL_SI91X_TRANSPARENT_KEY or SL_SI91X_WRAPPED_KEY */
    uint32_t key_size;         /**< plain key size */
    uint16_t key_length;       /**< key bytes that follow */
    uint16_t input_length;     /**< input bytes after the key */
    uint16_t signature_length; /**< verify: signature bytes after the input */
    uint16_t output_space;     /**< sign: the caller's room for the signature */
    uint8_t wrap_iv[16];
    uint8_t iv[16];
} NwpCryptoRequest;

typedef struct {
    uint32_t address;
    uint32_t length;
    uint32_t erase; /**< write: erase `length` bytes instead of programming */
} NwpFlashRequest;

#ifdef __cplusplus
}
#endif
