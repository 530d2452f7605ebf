/**
 * @file kite_hal_crypto_derive.cpp
 * What key storage derives from stored keys: public keys and certificate
 * requests (PSA and mbedTLS's X.509 writer, under the PSA lock), and random
 * bytes from the NWP's generator. Plain key material in PSA is destroyed and
 * every temporary buffer zeroed before it is freed.
 */
#include <stdlib.h>
#include <string.h>

#include "kite_check.h"
#include "kite_hal_crypto_storage.h"
#include "kite_log.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "radio/sl_si91x_crypto.h"
#include "sl_mbedtls.h"

// Turns a stored private key into a second stored object with the same id and partition, either
// its public point or a DER certificate request, and fills buffers with hardware random numbers.
// Both derivations take the same path: import the key into PSA as a temporary key, use it, destroy
// it, then pass the result to kite_hal_crypto_storage_write. The PSA lock covers the stretch from
// PSA start to key destruction and is released before storage takes its own lock. Random numbers
// use neither PSA nor storage.
#define TAG "KiteHalCryptoStorage"
#define KITE_HAL_CRYPTO_CSR_BUFFER 2048u
#define KITE_HAL_CRYPTO_RANDOM_ATTEMPTS 10
// Largest single request; it also keeps the size within the uint16_t that the generator call
// takes.
#define KITE_HAL_CRYPTO_RANDOM_MAX 1024u

/* The generator's programming key: a fixed constant, as the engine expects one. */
static const uint32_t kite_hal_crypto_trng_key[4] = {0x16157E2Bu, 0xA6D2AE28u, 0x8815F7ABu, 0x3C4FCF09u};

// Runs before each import here, since PSA refuses work until it is started; once PSA is up,
// psa_crypto_init simply succeeds again. The caller holds the PSA lock, which also guards the
// registration flag inside kite_hal_crypto_psa_init.
static bool kite_hal_crypto_psa_ready(void) {
    int32_t status = kite_hal_crypto_psa_init();
    if(status != PSA_SUCCESS) {
        kite_log_print_format(KiteLogLevelError, TAG, "PSA crypto library initialization failed with error: %ld",
                              (long)status);
        return false;
    }
    kite_log_print_format(KiteLogLevelDebug, TAG, "PSA crypto library initialization Success");
    return true;
}

/* Imports a plain private key of `bits` into PSA; 0 on failure (logged). */
static psa_key_id_t kite_hal_crypto_import(const KiteHalCryptoKey* key, size_t bits, psa_key_usage_t usage) {
    // No lifetime is set, so the key is volatile and local to PSA: it stays in RAM until destroyed
    // and does not go to the driver at location 1.
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    // PSA compares a non-zero bit count with the data, so 256 needs 32 bytes and 224 needs 28;
    // another header.size makes the import fail.
    psa_set_key_bits(&attributes, bits);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_key_id_t id = 0;
    psa_status_t status = psa_import_key(&attributes, key->data, key->header.size, &id);
    if(status != PSA_SUCCESS) {
        kite_log_print_format(KiteLogLevelError, TAG, "Import Key failed with error: status %ld", (long)status);
        return 0;
    }
    kite_log_print_format(KiteLogLevelDebug, TAG, "Import Key success");
    return id;
}

// A false result makes both callers drop what they derived, even if it was complete, because the
// key may still be in PSA.
static bool kite_hal_crypto_destroy(psa_key_id_t id) {
    psa_status_t status = psa_destroy_key(id);
    if(status != PSA_SUCCESS) {
        kite_log_print_format(KiteLogLevelError, TAG, "Destroy Key failed with error : %ld", (long)status);
        return false;
    }
    kite_log_print_format(KiteLogLevelDebug, TAG, "Destroy Key Success");
    return true;
}

/* Fills `public_key` (type 9 or 10) from the private key; under the PSA lock. */
static bool kite_hal_crypto_export_public(const KiteHalCryptoKey* private_key, KiteHalCryptoKey* public_key) {
    bool p224 = private_key->header.type == KiteHalCryptoKeyTypeEcdsaPriv224;
    if(!kite_hal_crypto_psa_ready()) return false;
    psa_key_id_t id = kite_hal_crypto_import(private_key, p224 ? 224 : 256,
                                             PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
    if(id == 0) return false;
    size_t length = 0;
    psa_status_t status = psa_export_public_key(id, public_key->data, public_key->length, &length);
    bool exported = status == PSA_SUCCESS;
    if(exported) {
        kite_log_print_format(KiteLogLevelDebug, TAG, "Export Public Key from Private Key Success");
        // PSA exports the uncompressed point, one format byte followed by X and Y: 1 + 2 * 28 = 57
        // bytes for P-224, 1 + 2 * 32 = 65 for P-256.
        kite_check(length == (p224 ? 57u : 65u));
        public_key->header.size = (uint16_t)length;
    } else {
        kite_log_print_format(KiteLogLevelError, TAG, "Exporting a Public Key from Private key Failed with error: %ld",
                              (long)status);
    }
    // Destroy stands first so that it also runs after a failed export; with the operands swapped,
    // && would skip it and leave the private key in PSA.
    return kite_hal_crypto_destroy(id) && exported;
}

// The public key gets the private key's id but another type, so the two do not collide in
// storage's duplicate check. A public key already stored for this id comes back as Duplicate, a
// PSA failure as Fail.
KiteHalCryptoStatus kite_hal_crypto_storage_gen_asymmetric_pub_key(KiteHalCryptoKey* private_key) {
    kite_check(private_key && private_key->header.magic_number == KITE_HAL_CRYPTO_KEY_MAGIC);
    kite_check(private_key->header.type == KiteHalCryptoKeyTypeEcdsaPriv224 ||
               private_key->header.type == KiteHalCryptoKeyTypeEcdsaPriv256);
    bool p224 = private_key->header.type == KiteHalCryptoKeyTypeEcdsaPriv224;
    KiteHalCryptoKey* public_key = kite_hal_crypto_storage_alloc((KiteHalCryptoPartition)private_key->partition);
    public_key->header.type = p224 ? KiteHalCryptoKeyTypeEcdsaPub224 : KiteHalCryptoKeyTypeEcdsaPub256;
    public_key->header.id = private_key->header.id;
    // Without the wrap bit kite_hal_crypto_storage_write stores the point in plain form; the other
    // flag bits carry over.
    public_key->header.flags = private_key->header.flags & ~(uint32_t)KiteHalCryptoKeyFlagWrap;
    sl_mbedtls_psa_lock();
    bool exported = kite_hal_crypto_export_public(private_key, public_key);
    sl_mbedtls_psa_unlock();
    KiteHalCryptoStatus status = exported ? kite_hal_crypto_storage_write(public_key) : KiteHalCryptoStatusFail;
    kite_hal_crypto_storage_free(public_key);
    return status;
}

/* Writes the DER request for the PSA key into the end of `buffer`; its length, or a negative error (logged). */
static int kite_hal_crypto_write_csr(psa_key_id_t id, const char* subject_name, uint8_t* buffer) {
    // Both contexts are initialised before the first step that can fail, so the two frees at the
    // end are valid on each path.
    mbedtls_x509write_csr writer;
    mbedtls_pk_context pk;
    mbedtls_x509write_csr_init(&writer);
    mbedtls_pk_init(&pk);
    int result = mbedtls_x509write_csr_set_subject_name(&writer, subject_name);
    if(result != 0) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to set subject name for CSR: %d", result);
    } else {
        kite_log_print_format(KiteLogLevelDebug, TAG, "Subject name set for CSR: %s", subject_name);
        mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        // The context only refers to the PSA key by its id: signing takes place inside PSA, and
        // freeing pk leaves the key for the caller to destroy.
        result = mbedtls_pk_setup_opaque(&pk, id);
        if(result != 0)
            kite_log_print_format(KiteLogLevelError, TAG, "Failed to setup key context for CSR: %d", result);
    }
    if(result == 0) {
        kite_log_print_format(KiteLogLevelDebug, TAG, "Key context setup for CSR");
        mbedtls_x509write_csr_set_key(&writer, &pk);
        // Returns the number of bytes written, counted back from the buffer's end: a 300-byte
        // request fills buffer[1748] to buffer[2047]. The writer keeps a pointer to pk, so pk must
        // stay alive until here.
        result = mbedtls_x509write_csr_der(&writer, buffer, KITE_HAL_CRYPTO_CSR_BUFFER, NULL, NULL);
        if(result < 0) {
            kite_log_print_format(KiteLogLevelError, TAG, "Failed to generate CSR DER: %d", result);
        } else {
            kite_log_print_format(KiteLogLevelDebug, TAG, "CSR DER generated successfully");
        }
    } else {
        // Setup errors are made negative, so a positive return can only be a length.
        result = result > 0 ? -result : (result == 0 ? -1 : result);
    }
    mbedtls_pk_free(&pk);
    mbedtls_x509write_csr_free(&writer);
    return result;
}

KiteHalCryptoStatus kite_hal_crypto_storage_gen_csr_der_ecdsa256(KiteHalCryptoKey* private_key,
                                                                 const char* subject_name) {
    kite_check(private_key && subject_name && private_key->header.magic_number == KITE_HAL_CRYPTO_KEY_MAGIC);
    kite_check(private_key->header.type == KiteHalCryptoKeyTypeEcdsaPriv256 && private_key->header.size == 32 &&
               (private_key->header.flags & KiteHalCryptoKeyFlagWrap) == 0);
    uint8_t* buffer = (uint8_t*)malloc(KITE_HAL_CRYPTO_CSR_BUFFER);
    // Stays negative unless a request was written and the key destroyed, so failures below end in
    // Fail.
    int length = -1;
    sl_mbedtls_psa_lock();
    if(kite_hal_crypto_psa_ready()) {
        psa_key_id_t id = kite_hal_crypto_import(private_key, 256,
                                                 PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH |
                                                     PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
        if(id != 0) {
            length = kite_hal_crypto_write_csr(id, subject_name, buffer);
            if(!kite_hal_crypto_destroy(id)) length = -1;
        }
    }
    sl_mbedtls_psa_unlock();
    KiteHalCryptoStatus status = KiteHalCryptoStatusFail;
    if(length > (int)KITE_HAL_CRYPTO_KEY_DATA_SIZE) {
        kite_log_print_format(KiteLogLevelError, TAG, "CSR of %d bytes exceeds a slot", length);
    } else if(length > 0) {
        KiteHalCryptoKey* csr = kite_hal_crypto_storage_alloc((KiteHalCryptoPartition)private_key->partition);
        csr->header.type = KiteHalCryptoKeyTypeCsrDerEcdsa256;
        csr->header.id = private_key->header.id;
        csr->header.flags = 0;
        csr->header.size = (uint16_t)length;
        // mbedTLS writes the request at the end of its buffer.
        memcpy(csr->data, buffer + KITE_HAL_CRYPTO_CSR_BUFFER - length, (size_t)length);
        status = kite_hal_crypto_storage_write(csr);
        kite_hal_crypto_storage_free(csr);
    }
    memset(buffer, 0, KITE_HAL_CRYPTO_CSR_BUFFER);
    free(buffer);
    return status;
}

// Three engine steps in a fixed order: entropy check, key programming, drawing. The contents of
// `buf` count only when Ok is returned.
KiteHalCryptoStatus kite_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    kite_check(buf && size >= 1 && size <= KITE_HAL_CRYPTO_RANDOM_MAX);
    sl_status_t status = sl_si91x_trng_entropy();
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to check TRNG entropy: 0x%08lx\r\n",
                              (unsigned long)status);
        return KiteHalCryptoStatusFail;
    }
    status = sl_si91x_trng_program_key(kite_hal_crypto_trng_key, 4);
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to program TRNG key: 0x%08lx\r\n", (unsigned long)status);
        return KiteHalCryptoStatusFail;
    }
    // Only the duplicate-entropy status leads to another draw; success or another error ends the
    // loop at once. If all 10 draws report duplicates, that status survives the loop and the call
    // fails.
    for(int attempt = 0; attempt < KITE_HAL_CRYPTO_RANDOM_ATTEMPTS; attempt++) {
        status = sl_si91x_trng_get_random_num(buf, (uint16_t)size);
        if(status != SL_STATUS_TRNG_DUPLICATE_ENTROPY) break;
    }
    if(status != SL_STATUS_OK) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to get random numbers: 0x%08lx\r\n",
                              (unsigned long)status);
        return KiteHalCryptoStatusFail;
    }
    return KiteHalCryptoStatusOk;
}
