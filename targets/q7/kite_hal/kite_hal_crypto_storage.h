/**
 * @file kite_hal_crypto_storage.h
 * Keys, certificates and small secrets in slots of the radio processor's
 * flash, in two append-only partitions (main 0x0000-0x3FFF, user
 * 0x4000-0x4FFF). A slot is a 28-byte header and its data; symmetric and
 * private keys are normally stored wrapped by the NWP. Also derives public
 * keys and certificate requests from stored private keys (PSA, mbedTLS) and
 * draws random bytes from the NWP's generator.
 *
 * Writers of the partitions (the key command, the backup server, Matter
 * provisioning) hold kite_hal_crypto_storage_lock() so that two of them never
 * take the same free place; kite_hal_crypto_storage_write takes it itself.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KiteHalCryptoPartitionMain = 0,
    KiteHalCryptoPartitionUser = 1,
    KiteHalCryptoPartitionMax = 2,
} KiteHalCryptoPartition;

typedef enum {
    KiteHalCryptoKeyTypeAes128 = 0,
    KiteHalCryptoKeyTypeAes192 = 1,
    KiteHalCryptoKeyTypeAes256 = 2,
    KiteHalCryptoKeyTypeHmacSha1 = 3,
    KiteHalCryptoKeyTypeHmacSha256 = 4,
    KiteHalCryptoKeyTypeHmacSha384 = 5,
    KiteHalCryptoKeyTypeHmacSha512 = 6,
    KiteHalCryptoKeyTypeEcdsaPriv224 = 7,
    KiteHalCryptoKeyTypeEcdsaPriv256 = 8,
    KiteHalCryptoKeyTypeEcdsaPub224 = 9,
    KiteHalCryptoKeyTypeEcdsaPub256 = 10,
    KiteHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    KiteHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    KiteHalCryptoKeyTypeMatterAttestation = 13,
    KiteHalCryptoKeyTypeMatterSetup = 14,
    KiteHalCryptoKeyTypeMatterDeviceInfo = 15,
    KiteHalCryptoKeyTypeNone = (int)0xFFFFFFFF,
} KiteHalCryptoKeyType;

typedef enum {
    KiteHalCryptoKeyFlagWrap = 1,
    KiteHalCryptoKeyFlagNone = (int)0xFFFFFFFF,
} KiteHalCryptoKeyFlag;

typedef enum {
    KiteHalCryptoStatusOk = 0,
    KiteHalCryptoStatusFail = 1,
    KiteHalCryptoStatusFailWrite = 2,
    KiteHalCryptoStatusStorageFull = 3,
    KiteHalCryptoStatusDuplicate = 4,
    KiteHalCryptoStatusNotFound = 5,
    KiteHalCryptoStatusErrorCrc = 6,
} KiteHalCryptoStatus;

#define KITE_HAL_CRYPTO_KEY_MAGIC 0x41564F4Bu /* "KOVA" */
#define KITE_HAL_CRYPTO_KEY_HEADER_SIZE 28u
#define KITE_HAL_CRYPTO_KEY_DATA_SIZE 996u
#define KITE_HAL_CRYPTO_NO_ADDRESS 0xFFFFFFFFu
/** Both partitions, as the backup server copies and wipes them. */
#define KITE_HAL_CRYPTO_STORAGE_SIZE 20480u

typedef struct __attribute__((packed)) {
    uint32_t magic_number;
    uint16_t reserved;
    uint16_t size;
    uint32_t type;
    uint32_t flags;
    uint32_t id;
    uint32_t reserved1;
    uint32_t crc32;
} KiteHalCryptoKeyHeader;

typedef struct __attribute__((packed)) {
    KiteHalCryptoKeyHeader header;
    uint16_t length;   /**< capacity of data */
    uint8_t* data;     /**< owned */
    uint8_t partition; /**< KiteHalCryptoPartition */
    uint32_t address;  /**< slot address after a read, write or iteration step */
} KiteHalCryptoKey;

KiteHalCryptoKey* kite_hal_crypto_storage_alloc(KiteHalCryptoPartition partition);
/** Zeroes the data and the header, frees both. */
void kite_hal_crypto_storage_free(KiteHalCryptoKey* key);

/** Stores the key (wrapped when flags bit 0 is set: data and size become the wrapped form). */
KiteHalCryptoStatus kite_hal_crypto_storage_write(KiteHalCryptoKey* key);
/** Loads the slot (type, id) of the key's partition; a copy failing its CRC gives way to a later valid one. */
KiteHalCryptoStatus kite_hal_crypto_storage_read(KiteHalCryptoKey* key, KiteHalCryptoKeyType type, uint32_t id);
/** The first slot (address 0xFFFFFFFF) or the one after `address`; NotFound or StorageFull at the end. */
KiteHalCryptoStatus kite_hal_crypto_storage_get_next_key(KiteHalCryptoKey* key);
KiteHalCryptoStatus kite_hal_crypto_storage_read_address(KiteHalCryptoKey* key, uint32_t address);
/** A free place for the key's header and `size` data bytes. */
KiteHalCryptoStatus kite_hal_crypto_storage_find_empty_slot(KiteHalCryptoKey* key, uint32_t* address);
/** Ok when every byte of [start, start + max) reads 0xFF. */
KiteHalCryptoStatus kite_hal_crypto_storage_check_key_slot_is_free(KiteHalCryptoKey* key, uint32_t start, uint32_t max);

/** Derives and stores the public key (type 9 or 10, plain) of a plain ECDSA private key (7 or 8). */
KiteHalCryptoStatus kite_hal_crypto_storage_gen_asymmetric_pub_key(KiteHalCryptoKey* private_key);
/** Builds and stores (type 11, plain) a DER certificate request signed by a plain P-256 key. */
KiteHalCryptoStatus kite_hal_crypto_storage_gen_csr_der_ecdsa256(KiteHalCryptoKey* private_key,
                                                                 const char* subject_name);
/** 1 to 1024 random bytes from the NWP's generator. */
KiteHalCryptoStatus kite_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

/** Serialises writers of the partitions (recursive). */
void kite_hal_crypto_storage_lock(void);
void kite_hal_crypto_storage_unlock(void);

/** Registers the secure-element driver (location 1: keys wrapped by the NWP) and initialises PSA.
 * Call it, not psa_crypto_init, first: a driver can only join before PSA starts. */
int32_t kite_hal_crypto_psa_init(void);

#ifdef __cplusplus
}
#endif
