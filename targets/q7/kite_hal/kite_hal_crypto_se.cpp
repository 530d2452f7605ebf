/**
 * @file kite_hal_crypto_se.cpp
 * PSA secure-element driver for location 1: ECDSA keys wrapped by the NWP.
 * PSA imports the 32-byte wrapped blob into one of a few driver slots; a
 * signature is made by the NWP's engine over PSA's hash, and its DER form
 * turned into PSA's raw r || s. The blob never opens here. Called under the
 * PSA lock (PSA is not re-entrant).
 */
#include <string.h>

#include "kite_hal_crypto.h"
#include "kite_hal_crypto_storage.h"
#include "psa/crypto.h"
#include "psa/crypto_se_driver.h"

// Lets PSA sign with ECDSA keys it cannot read. PSA reaches these functions through the driver
// table near the end: allocate reserves a slot, import copies the blob in, sign uses it by slot
// number and destroy clears it. The slot number is the only link between these calls, and the
// slots live in RAM, so they are empty after a reset. kite_hal_crypto_psa_init hands the table to
// PSA and then starts PSA, so it comes before other PSA calls.
#define KITE_HAL_CRYPTO_SE_LOCATION ((psa_key_location_t)1)
#define KITE_HAL_CRYPTO_SE_SLOTS 8u
#define KITE_HAL_CRYPTO_SE_BLOB 32u

// `bits` is kept because the blob does not tell the curves apart: a 28-byte P-224 key and a
// 32-byte P-256 key both wrap to 32 bytes.
typedef struct {
    bool used;
    size_t bits;
    uint8_t blob[KITE_HAL_CRYPTO_SE_BLOB];
} KiteHalCryptoSeSlot;

static KiteHalCryptoSeSlot kite_hal_crypto_se_slots[KITE_HAL_CRYPTO_SE_SLOTS];
static bool kite_hal_crypto_se_registered;

static psa_status_t kite_hal_crypto_se_allocate(psa_drv_se_context_t* context, void* persistent_data,
                                                const psa_key_attributes_t* attributes,
                                                psa_key_creation_method_t method, psa_key_slot_number_t* key_slot) {
    (void)context;
    (void)persistent_data;
    if(method != PSA_KEY_CREATION_IMPORT) return PSA_ERROR_NOT_SUPPORTED;
    if(psa_get_key_type(attributes) != PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1))
        return PSA_ERROR_NOT_SUPPORTED;
    for(uint32_t i = 0; i < KITE_HAL_CRYPTO_SE_SLOTS; i++) {
        if(kite_hal_crypto_se_slots[i].used) continue;
        // Reserved before import fills it, so the next allocation passes it by; destroy is what
        // gives it back.
        kite_hal_crypto_se_slots[i].used = true;
        *key_slot = i;
        return PSA_SUCCESS;
    }
    return PSA_ERROR_INSUFFICIENT_MEMORY;
}

static psa_status_t kite_hal_crypto_se_import(psa_drv_se_context_t* context, psa_key_slot_number_t key_slot,
                                              const psa_key_attributes_t* attributes, const uint8_t* data,
                                              size_t data_length, size_t* bits) {
    (void)context;
    size_t key_bits = psa_get_key_bits(attributes);
    // Without a size in the attributes the key counts as P-256. A P-224 key must state 224, as its
    // blob has the same length.
    if(key_bits == 0) key_bits = 256;
    if(key_slot >= KITE_HAL_CRYPTO_SE_SLOTS || data_length != KITE_HAL_CRYPTO_SE_BLOB ||
       (key_bits != 224 && key_bits != 256))
        return PSA_ERROR_INVALID_ARGUMENT;
    memcpy(kite_hal_crypto_se_slots[key_slot].blob, data, KITE_HAL_CRYPTO_SE_BLOB);
    kite_hal_crypto_se_slots[key_slot].bits = key_bits;
    *bits = key_bits;
    return PSA_SUCCESS;
}

static psa_status_t kite_hal_crypto_se_destroy(psa_drv_se_context_t* context, void* persistent_data,
                                               psa_key_slot_number_t key_slot) {
    (void)context;
    (void)persistent_data;
    if(key_slot >= KITE_HAL_CRYPTO_SE_SLOTS) return PSA_ERROR_INVALID_ARGUMENT;
    memset(&kite_hal_crypto_se_slots[key_slot], 0, sizeof(KiteHalCryptoSeSlot));
    return PSA_SUCCESS;
}

/* One DER INTEGER into `size` big-endian bytes; the cursor moves past it. */
static bool kite_hal_crypto_der_integer(const uint8_t** cursor, const uint8_t* end, uint8_t* out, size_t size) {
    const uint8_t* p = *cursor;
    if(end - p < 2 || p[0] != 0x02 || p[1] > end - p - 2) return false;
    size_t length = p[1];
    p += 2;
    // DER puts a zero in front of a number whose top bit is set, so a 32-byte value may arrive as
    // 33 bytes, and a small one as 31. Zeros are stripped first and the rest is right-aligned: 31
    // bytes in a field of 32 get one leading zero.
    while(length > 0 && *p == 0) {
        p++;
        length--;
    }
    if(length > size) return false;
    memset(out, 0, size - length);
    memcpy(out + size - length, p, length);
    *cursor = p + length;
    return true;
}

static bool kite_hal_crypto_der_to_raw(const uint8_t* der, size_t der_length, uint8_t* raw, size_t half) {
    // One length byte is enough: a P-256 signature has at most 2 + 2 * (2 + 33) = 72 bytes, below
    // the 128 where DER switches to longer length fields.
    if(der_length < 2 || der[0] != 0x30 || der[1] != der_length - 2) return false;
    const uint8_t* cursor = der + 2;
    const uint8_t* end = der + der_length;
    // r is read before s, since the second call starts where the first left the cursor; bytes left
    // over after s are refused.
    return kite_hal_crypto_der_integer(&cursor, end, raw, half) &&
           kite_hal_crypto_der_integer(&cursor, end, raw + half, half) && cursor == end;
}

static psa_status_t kite_hal_crypto_se_sign(psa_drv_se_context_t* context, psa_key_slot_number_t key_slot,
                                            psa_algorithm_t alg, const uint8_t* hash, size_t hash_length,
                                            uint8_t* signature, size_t signature_size, size_t* signature_length) {
    (void)context;
    if(key_slot >= KITE_HAL_CRYPTO_SE_SLOTS || !kite_hal_crypto_se_slots[key_slot].used)
        return PSA_ERROR_INVALID_HANDLE;
    if(!PSA_ALG_IS_ECDSA(alg) || hash_length > 64) return PSA_ERROR_NOT_SUPPORTED;
    psa_algorithm_t hash_alg = PSA_ALG_SIGN_GET_HASH(alg);
    KiteHalCryptoEcdsaMode mode = hash_alg == PSA_ALG_SHA_384   ? KiteHalCryptoEcdsaModeSha384
                                  : hash_alg == PSA_ALG_SHA_512 ? KiteHalCryptoEcdsaModeSha512
                                                                : KiteHalCryptoEcdsaModeSha256;
    // Length of r, of s and of the plain key: 32 bytes for P-256, 28 for P-224. The engine is told
    // this plain size although the blob has 32 bytes.
    size_t half = kite_hal_crypto_se_slots[key_slot].bits / 8;
    if(signature_size < 2 * half) return PSA_ERROR_BUFFER_TOO_SMALL;
    KiteHalCryptoEcdsa* handle = kite_hal_crypto_ecdsa_sign_init(mode, kite_hal_crypto_se_slots[key_slot].blob,
                                                                 (uint32_t)half, KiteHalCryptoWrappingModeOn);
    uint8_t der[80];
    size_t der_length = sizeof(der);
    bool signed_ok = kite_hal_crypto_ecdsa_sign_digest(handle, hash, (uint16_t)hash_length, der, &der_length);
    // Released before the result is tested, so a failed signature leaks no handle.
    kite_hal_crypto_ecdsa_deinit(handle);
    if(!signed_ok) return PSA_ERROR_HARDWARE_FAILURE;
    if(!kite_hal_crypto_der_to_raw(der, der_length, signature, half)) return PSA_ERROR_CORRUPTION_DETECTED;
    *signature_length = 2 * half;
    return PSA_SUCCESS;
}

static const psa_drv_se_key_management_t kite_hal_crypto_se_keys = {
    kite_hal_crypto_se_allocate, NULL, kite_hal_crypto_se_import, NULL, kite_hal_crypto_se_destroy, NULL, NULL,
};

static const psa_drv_se_asymmetric_t kite_hal_crypto_se_asymmetric = {kite_hal_crypto_se_sign, NULL, NULL, NULL};

static const psa_drv_se_t kite_hal_crypto_se_driver = {
    PSA_DRV_SE_HAL_VERSION, 0, NULL, &kite_hal_crypto_se_keys, NULL, NULL, NULL, &kite_hal_crypto_se_asymmetric, NULL,
};

// The flag is set whatever registration returned, so registration is tried once per boot. Callers
// hold the PSA lock, as nothing here guards the flag. The result is that of psa_crypto_init, not
// of the registration.
int32_t kite_hal_crypto_psa_init(void) {
    if(!kite_hal_crypto_se_registered) {
        // Only possible before PSA starts; afterwards wrapped keys stay unavailable to PSA.
        (void)psa_register_se_driver(KITE_HAL_CRYPTO_SE_LOCATION, &kite_hal_crypto_se_driver);
        kite_hal_crypto_se_registered = true;
    }
    return psa_crypto_init();
}
