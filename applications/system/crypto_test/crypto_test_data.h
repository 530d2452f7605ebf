/**
 * @file crypto_test_data.h
 * The crypto test shell's constants: messages, keys, IVs and expected values.
 * Test keys only: none of them protects anything.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the inputs and expected results that the test commands feed to the engine and compare
   with its output. The commands repeat many of these sizes as literal lengths, so changing an
   array means changing its callers too. */
extern const uint8_t crypto_test_aes_message[32];
extern const uint8_t crypto_test_aes_key[32];
extern const uint8_t crypto_test_aes_iv[16];

extern const uint8_t crypto_test_ecdsa_input[32];
extern const uint8_t crypto_test_p256_private[32];
/* Must be the public half of crypto_test_p256_private, since signatures made with one are verified
   with the other. */
extern const uint8_t crypto_test_p256_public[65];
extern const uint8_t crypto_test_p256_signature[72];
extern const uint8_t crypto_test_p224_private[28];
extern const uint8_t crypto_test_p224_public[57];

/* The HMAC tests use 54 of these 55 bytes. */
extern const char crypto_test_hmac_message[55];
extern const uint8_t crypto_test_hmac_key[64];
extern const uint8_t crypto_test_hmac_sha1[20];
extern const uint8_t crypto_test_hmac_sha256[32];
extern const uint8_t crypto_test_hmac_sha384[48];
extern const uint8_t crypto_test_hmac_sha512[64];

extern const char crypto_test_sha_message[113];
extern const uint8_t crypto_test_sha1[20];
extern const uint8_t crypto_test_sha256[32];
extern const uint8_t crypto_test_sha384[48];
extern const uint8_t crypto_test_sha512[64];
extern const uint8_t crypto_test_sha224[28];

extern const uint8_t crypto_test_csr_private[32];

#ifdef __cplusplus
}
#endif
