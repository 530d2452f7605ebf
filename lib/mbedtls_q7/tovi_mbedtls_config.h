/**
 * @file tovi_mbedtls_config.h
 * The firmware's mbedTLS configuration: what key storage, the crypto test
 * shell and the Matter stack need, nothing that touches files, sockets or time.
 *
 * - PSA Crypto with secure-element support, so keys wrapped by the radio
 *   processor (location 1) are served by our driver; mbedTLS's own X.509 and
 *   PK code goes through PSA (opaque keys can sign a CSR).
 * - Persistent PSA keys live in an in-RAM store (the file store would write
 *   into the current directory of the process).
 * - Entropy comes from the chip's random generator only.
 * - Allocations go to the firmware heap; mutexes are kite mutexes.
 * Glue functions named here are defined in lib/sl_glue/sl_mbedtls.cpp.
 */
#pragma once

#include <stddef.h>

/* System support: no OS entropy, no clock, no file system. */
#define MBEDTLS_PLATFORM_C
#define MBEDTLS_PLATFORM_MEMORY
#define MBEDTLS_PLATFORM_CALLOC_MACRO tovi_mbedtls_calloc
#define MBEDTLS_PLATFORM_FREE_MACRO tovi_mbedtls_free
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_ENTROPY_HARDWARE_ALT
#define MBEDTLS_THREADING_C
#define MBEDTLS_THREADING_ALT
#define MBEDTLS_DEPRECATED_REMOVED

/* Ciphers and modes. */
#define MBEDTLS_AES_C
#define MBEDTLS_CIPHER_C
#define MBEDTLS_CIPHER_MODE_CBC
#define MBEDTLS_CIPHER_MODE_CTR
#define MBEDTLS_CIPHER_PADDING_PKCS7
#define MBEDTLS_CCM_C
#define MBEDTLS_GCM_C
#define MBEDTLS_CMAC_C

/* Hashes, MACs and key derivation. */
#define MBEDTLS_MD_C
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA512_C
#define MBEDTLS_HKDF_C
#define MBEDTLS_PKCS5_C

/* Random generators. */
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_CTR_DRBG_C
#define MBEDTLS_HMAC_DRBG_C

/* Elliptic curves (raw point arithmetic stays public for SPAKE2+). */
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECDSA_C
#define MBEDTLS_ECDSA_DETERMINISTIC
#define MBEDTLS_ECDH_C

/* Keys, encodings and certificates. */
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_PEM_WRITE_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_X509_USE_C
#define MBEDTLS_X509_CRT_PARSE_C
#define MBEDTLS_X509_CSR_PARSE_C
#define MBEDTLS_X509_CREATE_C
#define MBEDTLS_X509_CRT_WRITE_C
#define MBEDTLS_X509_CSR_WRITE_C

/* PSA Crypto. */
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_PSA_CRYPTO_STORAGE_C
#define MBEDTLS_PSA_CRYPTO_SE_C
#define MBEDTLS_PSA_CRYPTO_DRIVERS
#define MBEDTLS_USE_PSA_CRYPTO
#define MBEDTLS_PSA_KEY_SLOT_COUNT 16

#ifdef __cplusplus
extern "C" {
#endif
/** Zero-filled block from the firmware heap; NULL only when n * size overflows. */
void* tovi_mbedtls_calloc(size_t n, size_t size);
void tovi_mbedtls_free(void* block);
#ifdef __cplusplus
}
#endif

#include "mbedtls/check_config.h"
