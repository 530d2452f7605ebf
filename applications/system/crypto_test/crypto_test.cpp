/**
 * @file crypto_test.cpp
 * The `crypto_test` shell. Each sub-command runs on its own thread (the
 * nested shell's default) and creates and frees its engine handles there.
 * Every test prints one green or red result line; a failure never stops the
 * sequence. PSA calls hold the PSA lock.
 */
#include "crypto_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli_registry.h"
#include "cli_shell.h"
#include "crypto_test_data.h"
#include "kite_check.h"
#include "kite_hal_crypto.h"
#include "kite_hal_crypto_storage.h"
#include "kite_log.h"
#include "kite_record.h"
#include "kite_string.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "sl_mbedtls.h"

// Runs fixed test data through the AES, ECDSA, HMAC and SHA engine and through mbedTLS, and prints
// whether the results match. crypto_test_command registers one callback for each sub-command,
// starts the nested shell and waits until it ends before freeing anything. The AES, ECDSA and HMAC
// callbacks make two passes, first with the plain key and then with the same key wrapped by the
// engine. The PSA callbacks import a key, use it by its id and destroy it, all inside one lock.
// The callbacks keep their working state in locals, so they can run in any order and be repeated.
#define TAG "CryptoTestApp"
#define GREEN "\033[32m"
#define RED "\033[31m"
#define YELLOW "\033[33m"
#define RESET "\033[0m"
// Must stay at 64 or more, because crypto_aes_check prints 64 bytes of each buffer although the
// message fills only 32.
#define CRYPTO_TEST_BUFFER 128u
// Serves as the capacity for new signatures and also as the length of the stored SECP256R1
// signature, so it has to equal the size of crypto_test_p256_signature.
#define CRYPTO_TEST_SIGNATURE 72u
// The allocation in crypto_csr_command and the end-of-buffer arithmetic in crypto_csr_write both
// rely on this value, so the two must keep using the same constant.
#define CRYPTO_TEST_CSR_BUFFER 2048u

// Lives for one run of the shell. It owns msg, while shell is a borrowed pointer that
// crypto_test_command frees separately.
typedef struct {
    KiteString* msg;
    CliShell* shell;
} CryptoTestApp;

static void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, size_t length) {
    printf("%s", tag);
    for(size_t i = 0; i < length; i++) printf("%02X", buffer[i]);
    printf("\r\n");
}

// Zero bytes appear as [00], which makes the unused tail of a buffer visible; other bytes go out
// unchanged, so the data should be printable text.
static void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, size_t length) {
    printf("%s", tag);
    for(size_t i = 0; i < length; i++) {
        if(buffer[i] == 0) {
            printf("[00]");
        } else {
            printf("%c", buffer[i]);
        }
    }
    printf("\r\n");
}

/* ---- AES ---- */

static void crypto_aes_check(const char* tag, const uint8_t* encrypted, const uint8_t* decrypted) {
    crypto_common_print_buffer_char("msg =\t\t", crypto_test_aes_message, 32);
    crypto_common_print_buffer_hex("msg =\t\t", crypto_test_aes_message, 32);
    crypto_common_print_buffer_hex("msg ecrypt =\t", encrypted, 64);
    crypto_common_print_buffer_hex("msg decrypt= \t", decrypted, 64);
    if(memcmp(decrypted, crypto_test_aes_message, 32) == 0) {
        crypto_common_print_buffer_char("msg decrypt= \t", decrypted, 64);
        printf(GREEN "%s mode success\r\n" RESET, tag);
    } else {
        printf(RED "%s mode failed\r\n" RESET, tag);
    }
}

/* One round trip: encrypt with the plain key, decrypt with `key` (plain or wrapped). */
static void crypto_aes_round_trip(KiteHalCryptoAesMode mode, const uint8_t* key, size_t size,
                                  KiteHalCryptoWrappingMode wrapping, const char* tag) {
    uint8_t encrypted[CRYPTO_TEST_BUFFER], decrypted[CRYPTO_TEST_BUFFER];
    // Clearing first gives the 64-byte dumps defined contents past byte 32, and leaves zeros to be
    // compared when the decrypt is skipped.
    memset(encrypted, 0, sizeof(encrypted));
    memset(decrypted, 0, sizeof(decrypted));
    // ECB has no initialisation vector. CTR and CBC must use the same one in both directions, or
    // the decrypted text would differ from the message.
    uint8_t* iv = mode == KiteHalCryptoAesModeECB ? NULL : (uint8_t*)crypto_test_aes_iv;
    KiteHalCryptoAes* plain =
        kite_hal_crypto_aes_init(mode, (uint8_t*)crypto_test_aes_key, size, KiteHalCryptoWrappingModeOff);
    // The 32-byte message is exactly two 16-byte AES blocks, so ECB and CBC need no padding.
    bool ok = kite_hal_crypto_aes_encrypt(plain, iv, (uint8_t*)crypto_test_aes_message, 32, encrypted);
    kite_hal_crypto_aes_deinit(plain);
    // The first handle is already released here, so the two are never open together. For a wrapped
    // key, size is still the plain key length, and a match shows that the engine recovered the
    // same key from its wrapped form.
    KiteHalCryptoAes* handle = kite_hal_crypto_aes_init(mode, (uint8_t*)key, size, wrapping);
    // A failed encrypt only skips this step. The flag is not reported; the comparison in
    // crypto_aes_check decides the printed result.
    if(ok) ok = kite_hal_crypto_aes_decrypt(handle, iv, encrypted, 32, decrypted);
    kite_hal_crypto_aes_deinit(handle);
    (void)ok;
    crypto_aes_check(tag, encrypted, decrypted);
}

// For each key size this runs the three modes with the plain key, wraps that key once, and runs
// the three modes again with the wrapped copy.
static void crypto_aes_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    static const KiteHalCryptoAesMode modes[3] = {KiteHalCryptoAesModeECB, KiteHalCryptoAesModeCTR,
                                                  KiteHalCryptoAesModeCBC};
    static const char* const names[3] = {"ECB", "CTR", "CBC"};
    // Sizes are in bytes and select a prefix of the one 32-byte test key: 16, 24 and 32 give the
    // 128, 192 and 256 bit titles.
    static const size_t sizes[3] = {16, 24, 32};
    for(int s = 0; s < 3; s++) {
        printf("\r\n\r\nCrypto AES %d bit key\r\n", (int)sizes[s] * 8);
        for(int m = 0; m < 3; m++) {
            char tag[64];
            snprintf(tag, sizeof(tag), "KiteHalCryptoAesMode%s", names[m]);
            printf("Crypto AES %s\r\n", tag);
            crypto_aes_round_trip(modes[m], crypto_test_aes_key, sizes[s], KiteHalCryptoWrappingModeOff, tag);
        }
        // puts adds the line feed itself, so the string ends in a carriage return only and the
        // terminal still receives both.
        puts("Crypto AES Wrap key\r");
        // Sized for the longest key. The shorter keys use only the first 16 or 24 bytes in the
        // dump below.
        uint8_t wrapped[32];
        memset(wrapped, 0, sizeof(wrapped));
        kite_hal_crypto_wrap_key((uint32_t)sizes[s], (uint8_t*)crypto_test_aes_key, wrapped);
        crypto_common_print_buffer_hex("Key =\t\t", crypto_test_aes_key, sizes[s]);
        crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, sizes[s]);
        for(int m = 0; m < 3; m++) {
            char tag[64];
            snprintf(tag, sizeof(tag), "KiteHalCryptoAesMode%s, Wrap key", names[m]);
            printf("Crypto AES %s\r\n", tag);
            crypto_aes_round_trip(modes[m], wrapped, sizes[s], KiteHalCryptoWrappingModeOn, tag);
        }
    }
    puts("Crypto AES Encryption done\r");
}

/* ---- ECDSA ---- */

static void crypto_ecdsa_sign_test(KiteHalCryptoEcdsaMode mode, const uint8_t* key, uint32_t key_size,
                                   KiteHalCryptoWrappingMode wrapping, const uint8_t* public_key, uint32_t public_size,
                                   const char* success) {
    static const char* const names[3] = {"ECDSA SHA256 mode\r", "ECDSA SHA384 mode\r", "ECDSA SHA512 mode\r"};
    // The mode is used directly as an index, so the SHA256, SHA384 and SHA512 enum values have to
    // be 0, 1 and 2.
    puts(names[mode]);
    uint8_t signature[CRYPTO_TEST_SIGNATURE];
    memset(signature, 0, sizeof(signature));
    // Goes in as the capacity of the buffer and comes back as the length of the signature, which
    // is what gets printed and verified.
    size_t length = sizeof(signature);
    KiteHalCryptoEcdsa* sign = kite_hal_crypto_ecdsa_sign_init(mode, (uint8_t*)key, key_size, wrapping);
    bool ok = kite_hal_crypto_ecdsa_sign(sign, crypto_test_ecdsa_input, 32, signature, &length);
    kite_hal_crypto_ecdsa_deinit(sign);
    // After a failed signing the dump is empty, and the short-circuit below skips the verify call,
    // while the verify handle is still created and released.
    if(!ok) length = 0;
    crypto_common_print_buffer_hex("Signature =\t", signature, length);
    KiteHalCryptoEcdsa* verify = kite_hal_crypto_ecdsa_verify_init(mode, (uint8_t*)public_key, public_size);
    ok = ok && kite_hal_crypto_ecdsa_verify(verify, (uint8_t*)crypto_test_ecdsa_input, 32, signature, (uint16_t)length);
    kite_hal_crypto_ecdsa_deinit(verify);
    printf("%s", ok ? success : RED " ECDSA mode failed" RESET "\r\n");
}

static void crypto_ecdsa_group(const char* title, const uint8_t* key, uint32_t key_size,
                               KiteHalCryptoWrappingMode wrapping, const uint8_t* public_key, uint32_t public_size,
                               const char* success) {
    puts(title);
    // Stepping through the enum as an int needs the three SHA modes to be consecutive.
    for(int mode = KiteHalCryptoEcdsaModeSha256; mode <= KiteHalCryptoEcdsaModeSha512; mode++) {
        crypto_ecdsa_sign_test((KiteHalCryptoEcdsaMode)mode, key, key_size, wrapping, public_key, public_size, success);
    }
}

// Tests one curve with the plain key and then with the wrapped key. The public key is passed
// unchanged to both passes, because wrapping alters only how the private key is stored, not the
// key pair.
static void crypto_ecdsa_curve(const char* name, const uint8_t* key, uint32_t key_size, const uint8_t* public_key,
                               uint32_t public_size, const char* plain_success) {
    char title[96];
    snprintf(title, sizeof(title), YELLOW "ECDSA %s key wrap off test" RESET "\r", name);
    crypto_ecdsa_group(title, key, key_size, KiteHalCryptoWrappingModeOff, public_key, public_size, plain_success);
    snprintf(title, sizeof(title), YELLOW "ECDSA %s key wrap on test" RESET "\r", name);
    puts(title);
    // Holds 32 bytes for either curve. The dump prints all of them, while key_size stays the plain
    // length, 28 for SECP224R1, in both the wrap and the sign calls.
    uint8_t wrapped[32];
    memset(wrapped, 0, sizeof(wrapped));
    kite_hal_crypto_wrap_key(key_size, (uint8_t*)key, wrapped);
    crypto_common_print_buffer_hex("Key =\t\t", key, key_size);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, 32);
    for(int mode = KiteHalCryptoEcdsaModeSha256; mode <= KiteHalCryptoEcdsaModeSha512; mode++) {
        crypto_ecdsa_sign_test((KiteHalCryptoEcdsaMode)mode, wrapped, key_size, KiteHalCryptoWrappingModeOn, public_key,
                               public_size, GREEN " ECDSA mode success" RESET "\r\n");
    }
    memset(wrapped, 0, sizeof(wrapped));
}

static void crypto_ecdsa_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    crypto_common_print_buffer_hex("message =\t\t", crypto_test_ecdsa_input, 32);
    // Checks a stored signature before any signing takes place, so verification is tested on its
    // own, independent of the signatures the engine makes later.
    KiteHalCryptoEcdsa* verify =
        kite_hal_crypto_ecdsa_verify_init(KiteHalCryptoEcdsaModeSha256, (uint8_t*)crypto_test_p256_public, 65);
    bool ok = kite_hal_crypto_ecdsa_verify(verify, (uint8_t*)crypto_test_ecdsa_input, 32,
                                           (uint8_t*)crypto_test_p256_signature, CRYPTO_TEST_SIGNATURE);
    kite_hal_crypto_ecdsa_deinit(verify);
    puts(ok ? GREEN " ECDSA signature_test success" RESET "\r" : RED " ECDSA signature_test failed" RESET "\r");
    // A public key here is one prefix byte and two coordinates: 1 + 2 * 32 = 65 bytes for
    // SECP256R1 and 1 + 2 * 28 = 57 for SECP224R1.
    crypto_ecdsa_curve("SECP256R1", crypto_test_p256_private, 32, crypto_test_p256_public, 65,
                       GREEN "ECDSA mode success\r\n" RESET);
    crypto_ecdsa_curve("SECP224R1", crypto_test_p224_private, 28, crypto_test_p224_public, 57,
                       GREEN " ECDSA mode success" RESET "\r\n");
    puts("Crypto ECDSA done\r");
}

/* ---- HMAC and SHA ---- */

static void crypto_digest_check(const char* tag, const char* message_tag, const uint8_t* message, size_t message_length,
                                const char* digest_tag, const uint8_t* digest, const uint8_t* expected, size_t length) {
    crypto_common_print_buffer_hex(message_tag, message, message_length);
    crypto_common_print_buffer_hex(digest_tag, digest, length);
    crypto_common_print_buffer_hex("Expected =\t", expected, length);
    if(memcmp(digest, expected, length) == 0) {
        printf(GREEN "%s mode success" RESET "\r\n", tag);
    } else {
        printf(RED "%s mode failed" RESET "\r\n", tag);
    }
}

// This table and the two after it are indexed by the HMAC mode value, so their order must follow
// the enum from SHA1 to SHA512, starting at 0.
static const uint8_t* const crypto_hmac_expected[4] = {crypto_test_hmac_sha1, crypto_test_hmac_sha256,
                                                       crypto_test_hmac_sha384, crypto_test_hmac_sha512};
static const size_t crypto_hmac_lengths[4] = {20, 32, 48, 64};
static const char* const crypto_hmac_tags[4] = {"HMAC_SHA1", "HMAC_SHA256", "HMAC_SHA384", "HMAC_SHA512"};

static void crypto_hmac_test(KiteHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                             KiteHalCryptoWrappingMode wrapping) {
    // 64 bytes fit the longest digest, SHA512. The engine's return value is dropped, so a failure
    // shows up only as a mismatch against this cleared buffer.
    uint8_t digest[64];
    memset(digest, 0, sizeof(digest));
    KiteHalCryptoHmac* hmac = kite_hal_crypto_hmac_init(mode, key, key_size, wrapping);
    (void)kite_hal_crypto_hmac_digest(hmac, (uint8_t*)crypto_test_hmac_message, 54, digest, crypto_hmac_lengths[mode]);
    kite_hal_crypto_hmac_deinit(hmac);
    crypto_digest_check(crypto_hmac_tags[mode], "Message =\t", (const uint8_t*)crypto_test_hmac_message, 54,
                        "Digest =\t", digest, crypto_hmac_expected[mode], crypto_hmac_lengths[mode]);
}

static void crypto_hmac_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    puts(YELLOW "HMAC key wrap off test" RESET "\r");
    for(int mode = KiteHalCryptoHmacShaModeSha1; mode <= KiteHalCryptoHmacShaModeSha512; mode++) {
        crypto_hmac_test((KiteHalCryptoHmacShaMode)mode, (uint8_t*)crypto_test_hmac_key, 64,
                         KiteHalCryptoWrappingModeOff);
    }
    puts(YELLOW "HMAC key wrap on test" RESET "\r");
    for(int mode = KiteHalCryptoHmacShaModeSha1; mode <= KiteHalCryptoHmacShaModeSha512; mode++) {
        // The wrap call takes the hash mode, so the key is wrapped anew for each mode and used
        // only with that mode.
        uint8_t wrapped[256];
        memset(wrapped, 0, sizeof(wrapped));
        // In: the room in the buffer. Out: the wrapped length, which then replaces the plain 64 as
        // the key size given to crypto_hmac_test.
        size_t size = sizeof(wrapped);
        kite_hal_crypto_hmac_wrap_key(64, (uint8_t*)crypto_test_hmac_key, (KiteHalCryptoHmacShaMode)mode, wrapped,
                                      &size);
        crypto_common_print_buffer_hex("Key =\t\t", crypto_test_hmac_key, 64);
        printf("Wrapped key size = %d\r\n", (int)size);
        crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, size);
        crypto_hmac_test((KiteHalCryptoHmacShaMode)mode, wrapped, size, KiteHalCryptoWrappingModeOn);
    }
    puts("Crypto HMAC done\r");
}

static void crypto_sha_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // The five tables in this function are parallel, so an entry must sit at the same index in
    // each. The 28-byte SHA224 case comes last, after SHA512.
    static const KiteHalCryptoShaMode modes[5] = {KiteHalCryptoShaModeSha1, KiteHalCryptoShaModeSha256,
                                                  KiteHalCryptoShaModeSha384, KiteHalCryptoShaModeSha512,
                                                  KiteHalCryptoShaModeSha244};
    static const size_t lengths[5] = {20, 32, 48, 64, 28};
    static const char* const tags[5] = {"SHA1", "SHA256", "SHA384", "SHA512", "SHA224"};
    const uint8_t* const expected[5] = {crypto_test_sha1, crypto_test_sha256, crypto_test_sha384, crypto_test_sha512,
                                        crypto_test_sha224};
    for(int i = 0; i < 5; i++) {
        uint8_t digest[64];
        memset(digest, 0, sizeof(digest));
        (void)kite_hal_crypto_sha(modes[i], (uint8_t*)crypto_test_sha_message, 112, digest, lengths[i]);
        // The dump shows all 113 bytes of the array, while the digest above covers the first 112.
        crypto_digest_check(tags[i], "Message =\t\t", (const uint8_t*)crypto_test_sha_message, 113, "Digest =\t\t",
                            digest, expected[i], lengths[i]);
    }
    puts("Crypto SHA done\r");
}

/* ---- PSA and X.509 ---- */

static void crypto_psa_report(psa_status_t status, const char* success, const char* failure) {
    if(status == PSA_SUCCESS) {
        printf("%s", success);
    } else {
        // PSA errors are negative 32-bit values. Going through uint32_t first keeps the output at
        // eight digits even where long is 64 bits: -134 prints as 0xFFFFFF7A.
        printf(failure, (unsigned long)(uint32_t)status);
    }
}

static void crypto_psa_init(void) {
    crypto_psa_report((psa_status_t)kite_hal_crypto_psa_init(),
                      GREEN "PSA crypto library initialization Success\r\n" RESET,
                      RED "PSA crypto library initialization failed with error: 0x%08lX\r\n" RESET);
}

// Builds the attributes, imports the key and reports the outcome. The caller owns the returned id
// and must destroy it. If the import fails the id is 0, which is no valid key, and the callers
// carry on so that the later steps report their own errors.
static psa_key_id_t crypto_psa_import(psa_key_type_t type, psa_key_usage_t usage, psa_key_lifetime_t lifetime,
                                      const uint8_t* data, size_t length, const char* success, const char* failure) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, type);
    // Private keys here are all 256 bit. For a public key the size stays 0, which lets PSA derive
    // it from the imported data.
    if(PSA_KEY_TYPE_IS_KEY_PAIR(type)) psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, usage);
    // PSA permits a key only for the algorithm named here, so the sign and verify calls have to
    // ask for ECDSA with SHA-256 as well.
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_set_key_lifetime(&attributes, lifetime);
    psa_key_id_t id = 0;
    crypto_psa_report(psa_import_key(&attributes, data, length, &id), success, failure);
    return id;
}

// PSA treats destroying id 0 as a success, so the green line can also follow an import that
// failed.
static void crypto_psa_destroy(psa_key_id_t id) {
    crypto_psa_report(psa_destroy_key(id), GREEN "Destroy Key Success\r\n" RESET,
                      RED "Destroy Key failed with error : 0x%08lX\r\n" RESET);
}

static void crypto_mbedtls_edsa_wrap(const uint8_t* key, size_t size, uint8_t* wrapped) {
    // The wrap call below works on a fixed 32 bytes, so no other size may pass; wrapped must have
    // room for 32 bytes too.
    kite_check(size == 32);
    kite_hal_crypto_wrap_key(32, (uint8_t*)key, wrapped);
}

// Works through three keys in turn: the plain private key yields the public key, the wrapped
// private key signs, and the exported public key verifies. The final check thus ties together the
// export, the wrapped import and the signature.
static void crypto_mbedtls_edsa_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    static const char* const import_ok = GREEN "Import Key success\r\n" RESET;
    static const char* const import_failed = RED "Import Key failed with error: status 0x%08lX\r\n" RESET;
    const psa_key_type_t pair = PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1);
    // Held from initialisation to the last destroy, so the whole sequence runs as one locked
    // section. There is no early return, which guarantees that the unlock at the end is reached.
    sl_mbedtls_psa_lock();
    crypto_psa_init();
    psa_key_id_t key =
        crypto_psa_import(pair, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, PSA_KEY_LIFETIME_VOLATILE,
                          crypto_test_p256_private, 32, import_ok, import_failed);
    uint8_t public_key[65];
    memset(public_key, 0, sizeof(public_key));
    size_t public_length = 0;
    crypto_psa_report(psa_export_public_key(key, public_key, sizeof(public_key), &public_length),
                      GREEN "Export Public Key from Private Key Success\r\n" RESET,
                      RED "Exporting a Public Key from Private key Failed with error: 0x%08lX\r\n" RESET);
    // The exported bytes are now in public_key, so the private key is no longer needed and the
    // variable can take the next id.
    crypto_psa_destroy(key);
    printf("Public Key: ");
    for(size_t i = 0; i < sizeof(public_key); i++) printf("%02X ", public_key[i]);
    printf("\r\n");
    if(memcmp(public_key, crypto_test_p256_public, sizeof(public_key)) == 0) {
        printf(GREEN "Public Key generated and Public Key Check match\r\n" RESET);
    } else {
        printf(RED "Public Key and Public Key Check do not match\r\n" RESET);
    }

    uint8_t wrapped[32];
    crypto_mbedtls_edsa_wrap(crypto_test_p256_private, 32, wrapped);
    printf("Wrapped Key: ");
    for(size_t i = 0; i < sizeof(wrapped); i++) printf("%02X ", wrapped[i]);
    printf("\r\n");
    // Apart from the key bytes, the lifetime is the only argument that differs from the first
    // import.
    key = crypto_psa_import(pair, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, 0x00000100, wrapped,
                            sizeof(wrapped), import_ok, import_failed);
    uint8_t signature[CRYPTO_TEST_SIGNATURE];
    size_t signature_length = 0;
    // PSA hashes the message itself and writes an ECDSA signature as two raw 32-byte numbers, so
    // 64 of the 72 bytes are used. Verification must pass signature_length, not the buffer size.
    crypto_psa_report(psa_sign_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), crypto_test_ecdsa_input, 32, signature,
                                       sizeof(signature), &signature_length),
                      GREEN "Sign Message with Private Key Success\r\n" RESET,
                      RED "Sign Message with Private key Failed with error: 0x%08lX\r\n" RESET);
    crypto_psa_destroy(key);

    // Imports the key exported earlier, not the stored constant, with public_length as reported by
    // the export.
    key = crypto_psa_import(PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1), PSA_KEY_USAGE_VERIFY_MESSAGE,
                            PSA_KEY_LIFETIME_VOLATILE, public_key, public_length,
                            GREEN "Import Public Key Success\r\n" RESET,
                            RED "Import Public Key failed with error : 0x%08lX\r\n" RESET);
    crypto_psa_report(psa_verify_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), crypto_test_ecdsa_input, 32, signature,
                                         signature_length),
                      GREEN "Signature Verification with Public Key Success\r\n" RESET,
                      RED "Signature Verification with Public Key failed with error: 0x%08lX\r\n" RESET);
    crypto_psa_destroy(key);
    sl_mbedtls_psa_unlock();
    puts("Crypto MbedTLS ECDSA done\r");
}

// Builds a certificate signing request for the key and prints it as PEM text and as DER bytes. The
// buffer must hold CRYPTO_TEST_CSR_BUFFER bytes, and the caller must hold the PSA lock and keep
// the key alive throughout. Errors are printed and the remaining steps still run.
static void crypto_csr_write(psa_key_id_t key, uint8_t* buffer) {
    puts("Generating CSR...\r");
    mbedtls_x509write_csr writer;
    mbedtls_x509write_csr_init(&writer);
    char subject[512];
    // Expands to CN=Matter Light #1 Mvid:1049 Mpid:8005. With no comma in it, the whole text forms
    // a single common name.
    snprintf(subject, sizeof(subject), "CN=%s Mvid:%04X Mpid:%04X", "Matter Light #1", 0x1049, 0x8005);
    printf("Subject name: %s\r\n", subject);
    int result = mbedtls_x509write_csr_set_subject_name(&writer, subject);
    if(result == 0) {
        printf(GREEN "Subject name set to: %s\r\n" RESET, subject);
    } else {
        printf(RED "Failed to set subject name: %d\r\n" RESET, result);
    }
    // Has to stay SHA-256, the hash that crypto_psa_import allows for the key.
    mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    // The context refers to the PSA key by id and never holds the private bytes. Freeing the
    // context does not destroy the key; that remains with the caller.
    result = mbedtls_pk_setup_opaque(&pk, key);
    if(result == 0) {
        printf(GREEN "Key context setup successful\r\n" RESET);
    } else {
        printf(RED "Failed to setup key context: %d\r\n" RESET, result);
    }
    // The writer stores only the pointer, so pk must stay valid until both requests have been
    // written.
    mbedtls_x509write_csr_set_key(&writer, &pk);
    // No random generator is passed, because the opaque key signs inside PSA. PEM output is a
    // terminated string at the start of the buffer and has to be printed before the DER call
    // overwrites it.
    result = mbedtls_x509write_csr_pem(&writer, buffer, CRYPTO_TEST_CSR_BUFFER, NULL, NULL);
    if(result == 0) {
        printf(GREEN "CSR in PEM format generated successfully\r\n" RESET);
        printf("CSR in PEM format:\r\n\r\n%s\r\n", (const char*)buffer);
    } else {
        printf(RED "Failed to write CSR in PEM format: %d\r\n" RESET, result);
    }
    // Unlike the PEM call, which returns 0 on success, this one returns the number of bytes
    // written. A result of 200, for instance, places the request at offset 2048 - 200 = 1848.
    result = mbedtls_x509write_csr_der(&writer, buffer, CRYPTO_TEST_CSR_BUFFER, NULL, NULL);
    if(result < 0) {
        printf(RED "Failed to write CSR in DER format: %d\r\n" RESET, result);
    } else {
        printf(GREEN "CSR in DER format generated successfully\r\n" RESET);
        printf("CSR in DER format, size: %d bytes\r\n\r\n", result);
        // mbedTLS writes the request at the end of the buffer.
        const uint8_t* der = buffer + CRYPTO_TEST_CSR_BUFFER - result;
        // Breaks the line after every sixteenth byte: i = 15 gives 16 % 16 == 0 and ends the first
        // row.
        for(int i = 0; i < result; i++) printf((i + 1) % 16 == 0 ? "%02X\r\n" : "%02X ", der[i]);
        printf("\r\n");
    }
    mbedtls_x509write_csr_free(&writer);
    mbedtls_pk_free(&pk);
}

static void crypto_csr_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // The buffer comes from the heap, which keeps 2048 bytes off the stack of the shell thread.
    uint8_t* buffer = (uint8_t*)malloc(CRYPTO_TEST_CSR_BUFFER);
    sl_mbedtls_psa_lock();
    crypto_psa_init();
    // Unlike the ECDSA command, this key also needs the hash usages: mbedTLS hashes the request
    // itself and asks PSA to sign the finished hash.
    psa_key_id_t key = crypto_psa_import(
        PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1),
        PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH | PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE,
        PSA_KEY_LIFETIME_VOLATILE, crypto_test_csr_private, 32, GREEN "Import Key success\r\n" RESET,
        RED "Import Key failed with error: status 0x%08lX\r\n" RESET);
    crypto_csr_write(key, buffer);
    // Must follow crypto_csr_write, whose key context refers to this id while signing.
    psa_destroy_key(key);
    sl_mbedtls_psa_unlock();
    memset(buffer, 0, CRYPTO_TEST_CSR_BUFFER);
    free(buffer);
}

/* ---- The shell ---- */

static void crypto_test_motd(void* context) {
    (void)context;
    puts("\r\n+-------------------------------+\r");
    puts("| Welcome to crypto test shell! |\r");
    puts("+-------------------------------+\r\n\r");
}

// Blocks the calling shell until the nested one exits. Setup runs from registry to shell to start,
// and teardown begins only after the join, because the running shell still uses the pipe and the
// registry.
void crypto_test_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)args;
    (void)context;
    // All commands are added before the shell is allocated and started, so the full set is there
    // from the first prompt.
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "aes", CliCommandFlagDefault, crypto_aes_command, NULL);
    cli_registry_add_command(registry, "ecdsa", CliCommandFlagDefault, crypto_ecdsa_command, NULL);
    cli_registry_add_command(registry, "hmac", CliCommandFlagDefault, crypto_hmac_command, NULL);
    cli_registry_add_command(registry, "sha", CliCommandFlagDefault, crypto_sha_command, NULL);
    cli_registry_add_command(registry, "mbedtls_edsa", CliCommandFlagDefault, crypto_mbedtls_edsa_command, NULL);
    cli_registry_add_command(registry, "csr", CliCommandFlagDefault, crypto_csr_command, NULL);
    CliShell* shell = cli_shell_alloc(crypto_test_motd, NULL, pipe, registry, NULL);
    cli_shell_set_prompt(shell, "crypto_test");
    kite_log_print_format(KiteLogLevelInfo, TAG, "Starting");
    (void)kite_record_open("wifi");
    CryptoTestApp* app = (CryptoTestApp*)malloc(sizeof(CryptoTestApp));
    app->msg = kite_string_alloc();
    app->shell = shell;
    cli_shell_start(shell);
    // Returns once the shell thread has ended; freeing anything it uses before this point would
    // pull it from under a running command.
    cli_shell_join(shell);
    kite_log_print_format(KiteLogLevelInfo, TAG, "Stopping");
    kite_string_free(app->msg);
    free(app);
    kite_record_close("wifi");
    // The shell was given the registry, so it goes first and the registry last.
    cli_shell_free(shell);
    cli_registry_free(registry);
}
