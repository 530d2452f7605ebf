/**
 * @file kite_hal_crypto_storage.cpp
 * Key slots in the NWP's flash: finding a place, writing (wrapped when
 * asked), reading and iterating the append-only chain of each partition.
 * Unreadable contents are reported (with the slot's address), never loaded
 * past the slot's capacity; a copy failing its CRC neither blocks its key nor
 * hides a later valid copy. Writers hold the storage lock.
 */
#include "kite_hal_crypto_storage.h"

#include <stdlib.h>
#include <string.h>

#include "crc32.h"
#include "kite_check.h"
#include "kite_hal_crypto.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_mutex.h"
#include "radio/sl_si91x_flash.h"

// Keeps the keys of each partition as a log: header, data, next header, with no gaps and no index.
// Searches start at the partition's first slot and step by the size in each header until they meet
// an erased magic word, so a senseless header ends the walk. Writing finds the place, wraps,
// computes the CRC, writes header and data and reads them back, all under one lock. A
// KiteHalCryptoKey holds one slot's contents in RAM, and its address field is the cursor from
// which iteration goes on.
#define TAG "KiteHalCryptoStorage"
// Erased flash reads as ones, so this value in place of the magic number marks the end of the
// chain.
#define KITE_HAL_CRYPTO_ERASED_WORD 0xFFFFFFFFu
#define KITE_HAL_CRYPTO_CRC_HEADER_BYTES 24u

// Says what the header alone shows; Valid does not mean that the CRC holds. Erased ends a walk
// normally, while Corrupt and Unreadable stop it, because the next slot cannot be located without
// a sound size.
typedef enum {
    KiteHalCryptoSlotValid,
    KiteHalCryptoSlotErased,
    KiteHalCryptoSlotCorrupt,
    KiteHalCryptoSlotUnreadable,
} KiteHalCryptoSlotState;

// Indexed by KiteHalCryptoPartition. The ends are last-byte addresses: 16 KiB from 0x0000 and 4
// KiB from 0x4000.
static const uint32_t kite_hal_crypto_partition_start[KiteHalCryptoPartitionMax] = {0x0000u, 0x4000u};
static const uint32_t kite_hal_crypto_partition_end[KiteHalCryptoPartitionMax] = {0x3FFFu, 0x4FFFu};

static KiteMutex* kite_hal_crypto_storage_mutex;

// Creates the mutex on first use. Allocation happens outside the kernel lock, so two threads may
// each make one; the second look, under the kernel lock, keeps the first and the other thread
// frees its own. Being recursive, the mutex lets a thread that holds it call
// kite_hal_crypto_storage_write.
void kite_hal_crypto_storage_lock(void) {
    if(kite_hal_crypto_storage_mutex == NULL) {
        KiteMutex* mutex = kite_mutex_alloc(KiteMutexTypeRecursive);
        int32_t lock = kite_kernel_lock();
        if(kite_hal_crypto_storage_mutex == NULL) {
            kite_hal_crypto_storage_mutex = mutex;
            mutex = NULL;
        }
        kite_kernel_restore_lock(lock);
        if(mutex != NULL) kite_mutex_free(mutex);
    }
    kite_check(kite_mutex_acquire(kite_hal_crypto_storage_mutex, KiteWaitForever) == KiteStatusOk);
}

void kite_hal_crypto_storage_unlock(void) {
    kite_check(kite_hal_crypto_storage_mutex);
    kite_check(kite_mutex_release(kite_hal_crypto_storage_mutex) == KiteStatusOk);
}

static bool kite_hal_crypto_flash_read(uint32_t address, uint8_t* out, uint32_t length) {
    while(length > 0) {
        uint32_t chunk = length < SL_SI91X_COMMON_FLASH_MAX_CHUNK ? length : SL_SI91X_COMMON_FLASH_MAX_CHUNK;
        sl_status_t status = sl_si91x_command_to_read_common_flash(address, chunk, out);
        if(status != SL_STATUS_OK) {
            kite_log_print_format(KiteLogLevelError, TAG, "Failed to read from NWP flash: 0x%08lx\r\n",
                                  (unsigned long)status);
            return false;
        }
        address += chunk;
        out += chunk;
        length -= chunk;
    }
    return true;
}

// A failure in a later chunk leaves the earlier ones in flash, and nothing here takes them back;
// the slot's CRC is what exposes such a partial write.
static bool kite_hal_crypto_flash_write(uint32_t address, const uint8_t* data, uint32_t length) {
    while(length > 0) {
        uint32_t chunk = length < SL_SI91X_COMMON_FLASH_MAX_CHUNK ? length : SL_SI91X_COMMON_FLASH_MAX_CHUNK;
        sl_status_t status = sl_si91x_command_to_write_common_flash(address, data, (uint16_t)chunk, 0);
        if(status != SL_STATUS_OK) {
            kite_log_print_format(KiteLogLevelError, TAG, "Failed to write to NWP flash: 0x%08lx\r\n",
                                  (unsigned long)status);
            return false;
        }
        address += chunk;
        data += chunk;
        length -= chunk;
    }
    return true;
}

/* The header at `address`; a header that is neither a slot nor erased, or claims more data than a
 * slot holds, is corrupt (logged with its address). */
static KiteHalCryptoSlotState kite_hal_crypto_slot_header(uint32_t address, KiteHalCryptoKeyHeader* header) {
    if(!kite_hal_crypto_flash_read(address, (uint8_t*)header, sizeof(*header))) return KiteHalCryptoSlotUnreadable;
    // Looks at the magic word only; the bytes behind it may be programmed, which
    // kite_hal_crypto_storage_find_empty_slot checks before it offers the place.
    if(header->magic_number == KITE_HAL_CRYPTO_ERASED_WORD) return KiteHalCryptoSlotErased;
    if(header->magic_number != KITE_HAL_CRYPTO_KEY_MAGIC) {
        kite_log_print_format(KiteLogLevelError, TAG, "Corrupt slot header at 0x%08lx", (unsigned long)address);
        return KiteHalCryptoSlotCorrupt;
    }
    // This bound is what lets kite_hal_crypto_load read header.size bytes into a buffer of
    // KITE_HAL_CRYPTO_KEY_DATA_SIZE.
    if(header->size > KITE_HAL_CRYPTO_KEY_DATA_SIZE) {
        kite_log_print_format(KiteLogLevelError, TAG, "Corrupt slot size %u at 0x%08lx", (unsigned)header->size,
                              (unsigned long)address);
        return KiteHalCryptoSlotCorrupt;
    }
    return KiteHalCryptoSlotValid;
}

// The second call continues from the first one's result, giving one checksum over the header's
// first 24 bytes and the full data area. The padding counts too, so the buffer must be zeroed past
// `size` both when writing and when reading, or the same key would give different sums.
static uint32_t kite_hal_crypto_key_crc(const KiteHalCryptoKeyHeader* header, const uint8_t* data) {
    uint32_t crc = crc32_calc_buffer(0, header, KITE_HAL_CRYPTO_CRC_HEADER_BYTES);
    return crc32_calc_buffer(crc, data, KITE_HAL_CRYPTO_KEY_DATA_SIZE);
}

/* Loads header and data of a slot whose header was read; the data area past `size` is zeroed. */
static bool kite_hal_crypto_load(KiteHalCryptoKey* key, uint32_t address, const KiteHalCryptoKeyHeader* header) {
    // Zeroed before the read because the CRC and the read-back comparison cover the whole area,
    // where bytes of a longer key loaded earlier would show up.
    memset(key->data, 0, key->length);
    key->header = *header;
    if(header->size > 0 &&
       !kite_hal_crypto_flash_read(address + KITE_HAL_CRYPTO_KEY_HEADER_SIZE, key->data, header->size))
        return false;
    key->address = address;
    return true;
}

static bool kite_hal_crypto_key_crc_valid(const KiteHalCryptoKey* key) {
    return kite_hal_crypto_key_crc(&key->header, key->data) == key->header.crc32;
}

// type, id, flags and size are left unset and must be filled in before
// kite_hal_crypto_storage_write. The data buffer has a slot's full capacity whatever the key's
// size. KITE_HAL_CRYPTO_NO_ADDRESS makes kite_hal_crypto_storage_get_next_key begin at the
// partition's start.
KiteHalCryptoKey* kite_hal_crypto_storage_alloc(KiteHalCryptoPartition partition) {
    kite_check((unsigned)partition < KiteHalCryptoPartitionMax);
    KiteHalCryptoKey* key = (KiteHalCryptoKey*)malloc(sizeof(KiteHalCryptoKey));
    key->header.magic_number = KITE_HAL_CRYPTO_KEY_MAGIC;
    key->header.reserved = 0xFFFFu;
    key->header.reserved1 = 0xFFFFFFFFu;
    key->length = KITE_HAL_CRYPTO_KEY_DATA_SIZE;
    key->data = (uint8_t*)malloc(KITE_HAL_CRYPTO_KEY_DATA_SIZE);
    key->partition = (uint8_t)partition;
    key->address = KITE_HAL_CRYPTO_NO_ADDRESS;
    return key;
}

void kite_hal_crypto_storage_free(KiteHalCryptoKey* key) {
    kite_check(key);
    memset(key->data, 0, key->length);
    free(key->data);
    memset(&key->header, 0, sizeof(key->header));
    free(key);
}

// `max` is a byte count, not an end address: start 0 and max 100 read 64 bytes and then 36. Fail
// means either a byte other than 0xFF or a read error. The key serves only the null check.
KiteHalCryptoStatus kite_hal_crypto_storage_check_key_slot_is_free(KiteHalCryptoKey* key, uint32_t start,
                                                                   uint32_t max) {
    kite_check(key);
    uint8_t chunk[64];
    for(uint32_t at = start; at < start + max; at += sizeof(chunk)) {
        uint32_t count = start + max - at < sizeof(chunk) ? start + max - at : (uint32_t)sizeof(chunk);
        if(!kite_hal_crypto_flash_read(at, chunk, count)) return KiteHalCryptoStatusFail;
        for(uint32_t i = 0; i < count; i++) {
            if(chunk[i] != 0xFF) return KiteHalCryptoStatusFail;
        }
    }
    return KiteHalCryptoStatusOk;
}

/* True when the slot at `address` (header read) is a valid copy: its CRC holds. */
static bool kite_hal_crypto_slot_intact(uint32_t address, const KiteHalCryptoKeyHeader* header) {
    KiteHalCryptoKey* copy = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
    bool intact = kite_hal_crypto_load(copy, address, header) && kite_hal_crypto_key_crc_valid(copy);
    kite_hal_crypto_storage_free(copy);
    return intact;
}

// Expects header.size to be the size that will be stored, as the room is measured with it. The
// whole chain is walked before a place is chosen, since a duplicate can sit anywhere in it.
KiteHalCryptoStatus kite_hal_crypto_storage_find_empty_slot(KiteHalCryptoKey* key, uint32_t* address) {
    kite_check(key && address);
    uint32_t end = kite_hal_crypto_partition_end[key->partition];
    uint32_t at = kite_hal_crypto_partition_start[key->partition];
    bool candidate = false;
    while(at + KITE_HAL_CRYPTO_KEY_HEADER_SIZE <= end) {
        KiteHalCryptoKeyHeader header;
        KiteHalCryptoSlotState state = kite_hal_crypto_slot_header(at, &header);
        if(state == KiteHalCryptoSlotErased) {
            candidate = true;
            break;
        }
        // Past a bad header the next slot cannot be located, and appending at a guessed address
        // could hit live data, so the search gives up.
        if(state != KiteHalCryptoSlotValid) return KiteHalCryptoStatusFail;
        // A torn copy of the same key is no duplicate: the key may be written again.
        if(header.type == key->header.type && header.id == key->header.id && kite_hal_crypto_slot_intact(at, &header))
            return KiteHalCryptoStatusDuplicate;
        at += KITE_HAL_CRYPTO_KEY_HEADER_SIZE + header.size;
    }
    if(!candidate || at + KITE_HAL_CRYPTO_KEY_HEADER_SIZE >= end) return KiteHalCryptoStatusStorageFull;
    if(at + KITE_HAL_CRYPTO_KEY_HEADER_SIZE + key->header.size > end) {
        kite_log_print_format(KiteLogLevelError, TAG, "Key exceeds storage limits");
        return KiteHalCryptoStatusStorageFull;
    }
    // Programming flash only clears bits, so each byte of the place must still be 0xFF, not just
    // the magic word.
    KiteHalCryptoStatus status =
        kite_hal_crypto_storage_check_key_slot_is_free(key, at, KITE_HAL_CRYPTO_KEY_HEADER_SIZE + key->header.size);
    if(status != KiteHalCryptoStatusOk) return status;
    *address = at;
    return KiteHalCryptoStatusOk;
}

// Relies on the HMAC types being consecutive and in the order of KiteHalCryptoHmacShaMode, because
// kite_hal_crypto_wrap_in_place gets the mode by subtracting the first of them.
static bool kite_hal_crypto_is_hmac(uint32_t type) {
    return type >= KiteHalCryptoKeyTypeHmacSha1 && type <= KiteHalCryptoKeyTypeHmacSha512;
}

/* The size the slot will hold: the wrapped form's when wrapping; 0 when it cannot be stored. */
static uint32_t kite_hal_crypto_stored_size(const KiteHalCryptoKey* key) {
    uint32_t size = key->header.size;
    if((key->header.flags & KiteHalCryptoKeyFlagWrap) == 0) return size;
    if(size == 0) return 0;
    // HMAC keys take 1 to 16 padding bytes, others 0 to 15: a 32-byte HMAC key becomes 48 bytes, a
    // 32-byte AES key stays at 32 and a 24-byte one becomes 32.
    return kite_hal_crypto_is_hmac(key->header.type) ? kite_hal_crypto_hmac_wrapped_size(size)
                                                     : kite_hal_crypto_wrapped_size(size);
}

/* Replaces the plain data by its wrapped form of `stored` bytes; temporaries are zeroed. */
static bool kite_hal_crypto_wrap_in_place(KiteHalCryptoKey* key, uint32_t stored) {
    // A second buffer keeps the plain key intact until the blob's size is known to match; the 16
    // spare bytes leave room for padding.
    uint8_t* wrapped = (uint8_t*)malloc(KITE_HAL_CRYPTO_KEY_DATA_SIZE + 16u);
    size_t wrapped_size = KITE_HAL_CRYPTO_KEY_DATA_SIZE + 16u;
    if(kite_hal_crypto_is_hmac(key->header.type)) {
        KiteHalCryptoHmacShaMode mode = (KiteHalCryptoHmacShaMode)(key->header.type - KiteHalCryptoKeyTypeHmacSha1);
        kite_hal_crypto_hmac_wrap_key(key->header.size, key->data, mode, wrapped, &wrapped_size);
    } else {
        kite_hal_crypto_wrap_key(key->header.size, key->data, wrapped);
        wrapped_size = stored;
    }
    bool ok = wrapped_size == stored;
    if(ok) {
        memset(key->data, 0, key->length);
        memcpy(key->data, wrapped, stored);
        key->header.size = (uint16_t)stored;
    } else {
        kite_log_print_format(KiteLogLevelError, TAG, "Wrapped key has %u bytes, expected %u", (unsigned)wrapped_size,
                              (unsigned)stored);
    }
    memset(wrapped, 0, KITE_HAL_CRYPTO_KEY_DATA_SIZE + 16u);
    free(wrapped);
    return ok;
}

/* Step 5 of writing: the slot reads back exactly as written. */
static KiteHalCryptoStatus kite_hal_crypto_verify_slot(const KiteHalCryptoKey* key, uint32_t address) {
    // Reads through the same path as later readers and compares the header with its CRC and the
    // full data area. On a mismatch the slot stays in the chain, since nothing here removes it.
    KiteHalCryptoKey* back = kite_hal_crypto_storage_alloc((KiteHalCryptoPartition)key->partition);
    KiteHalCryptoKeyHeader header;
    bool same = kite_hal_crypto_slot_header(address, &header) == KiteHalCryptoSlotValid &&
                kite_hal_crypto_load(back, address, &header) &&
                memcmp(&back->header, &key->header, sizeof(header)) == 0 &&
                memcmp(back->data, key->data, KITE_HAL_CRYPTO_KEY_DATA_SIZE) == 0;
    kite_hal_crypto_storage_free(back);
    if(same) return KiteHalCryptoStatusOk;
    kite_log_print_format(KiteLogLevelError, TAG, "Failed to write key\r\n");
    return KiteHalCryptoStatusFailWrite;
}

// Changes the caller's key: after wrapping it holds the blob and the blob's size. Duplicate,
// StorageFull and other search failures return before that, with the data still plain.
static KiteHalCryptoStatus kite_hal_crypto_write_locked(KiteHalCryptoKey* key) {
    uint32_t stored = kite_hal_crypto_stored_size(key);
    if(stored == 0 && (key->header.flags & KiteHalCryptoKeyFlagWrap)) {
        kite_log_print_format(KiteLogLevelError, TAG, "Cannot wrap an empty key");
        return KiteHalCryptoStatusFail;
    }
    if(stored > key->length) {
        kite_log_print_format(KiteLogLevelError, TAG, "Wrapped key of %u bytes exceeds a slot's %u", (unsigned)stored,
                              (unsigned)key->length);
        return KiteHalCryptoStatusFail;
    }
    // The place must fit the form that is written: the wrapped one.
    uint16_t plain_size = key->header.size;
    key->header.size = (uint16_t)stored;
    uint32_t address = 0;
    KiteHalCryptoStatus status = kite_hal_crypto_storage_find_empty_slot(key, &address);
    // Wrapping takes header.size as the plain length, so it is put back at once, before the error
    // returns.
    key->header.size = plain_size;
    if(status == KiteHalCryptoStatusDuplicate) {
        kite_log_print_format(KiteLogLevelError, TAG, "Key with type %d and id 0x%08lx already exists",
                              (int)key->header.type, (unsigned long)key->header.id);
        return status;
    }
    if(status == KiteHalCryptoStatusStorageFull) {
        kite_log_print_format(KiteLogLevelError, TAG, "No free space for key storage");
        return status;
    }
    if(status != KiteHalCryptoStatusOk) {
        kite_log_print_format(KiteLogLevelError, TAG, "Failed to find a clean place for key storage: %d", (int)status);
        return status;
    }
    if((key->header.flags & KiteHalCryptoKeyFlagWrap) && !kite_hal_crypto_wrap_in_place(key, stored))
        return KiteHalCryptoStatusFail;
    // The checksum covers the whole data area, so nothing may linger past `size`.
    memset(key->data + key->header.size, 0, key->length - key->header.size);
    key->header.crc32 = kite_hal_crypto_key_crc(&key->header, key->data);
    // Header first: once it is in flash, its size leads walks past the slot even if the data write
    // stops midway. Such a copy fails its CRC, so the key can be written again further on.
    if(!kite_hal_crypto_flash_write(address, (const uint8_t*)&key->header, KITE_HAL_CRYPTO_KEY_HEADER_SIZE) ||
       (key->header.size > 0 &&
        !kite_hal_crypto_flash_write(address + KITE_HAL_CRYPTO_KEY_HEADER_SIZE, key->data, key->header.size)))
        return KiteHalCryptoStatusFail;
    status = kite_hal_crypto_verify_slot(key, address);
    if(status == KiteHalCryptoStatusOk) key->address = address;
    return status;
}

// The lock spans search, write and read-back; otherwise two writers could pick the same address.
// The size check keeps the padding length, key->length - header.size, from going below zero.
KiteHalCryptoStatus kite_hal_crypto_storage_write(KiteHalCryptoKey* key) {
    kite_check(key && key->header.magic_number == KITE_HAL_CRYPTO_KEY_MAGIC && key->header.size <= key->length);
    kite_hal_crypto_storage_lock();
    KiteHalCryptoStatus status = kite_hal_crypto_write_locked(key);
    kite_hal_crypto_storage_unlock();
    return status;
}

// Returns the first copy whose CRC holds. On Ok or ErrorCrc `key->address` is that copy's slot, on
// NotFound the place where the chain ended, and after a bad header the address of that header.
KiteHalCryptoStatus kite_hal_crypto_storage_read(KiteHalCryptoKey* key, KiteHalCryptoKeyType type, uint32_t id) {
    kite_check(key);
    uint32_t end = kite_hal_crypto_partition_end[key->partition];
    uint32_t at = kite_hal_crypto_partition_start[key->partition];
    uint32_t torn = KITE_HAL_CRYPTO_NO_ADDRESS;
    while(at + KITE_HAL_CRYPTO_KEY_HEADER_SIZE <= end) {
        KiteHalCryptoKeyHeader header;
        KiteHalCryptoSlotState state = kite_hal_crypto_slot_header(at, &header);
        if(state == KiteHalCryptoSlotErased) break;
        if(state != KiteHalCryptoSlotValid) {
            key->address = at;
            return KiteHalCryptoStatusFail;
        }
        if(header.type == (uint32_t)type && header.id == id) {
            if(!kite_hal_crypto_load(key, at, &header)) return KiteHalCryptoStatusFail;
            if(kite_hal_crypto_key_crc_valid(key)) return KiteHalCryptoStatusOk;
            torn = at;  // a later copy may be intact
        }
        at += KITE_HAL_CRYPTO_KEY_HEADER_SIZE + header.size;
    }
    if(torn != KITE_HAL_CRYPTO_NO_ADDRESS) {
        kite_log_print_format(KiteLogLevelError, TAG, "Error: Key CRC32 mismatch for read key\r\n");
        KiteHalCryptoKeyHeader header;
        // If several copies are torn, the last one is handed back with ErrorCrc.
        if(kite_hal_crypto_slot_header(torn, &header) == KiteHalCryptoSlotValid)
            kite_hal_crypto_load(key, torn, &header);
        key->address = torn;
        return KiteHalCryptoStatusErrorCrc;
    }
    key->address = at;
    return KiteHalCryptoStatusNotFound;
}

// Takes an absolute address and does not look at the key's partition. Ok means a plausible header
// and a complete read; the CRC is not compared here.
KiteHalCryptoStatus kite_hal_crypto_storage_read_address(KiteHalCryptoKey* key, uint32_t address) {
    kite_check(key);
    KiteHalCryptoKeyHeader header;
    KiteHalCryptoSlotState state = kite_hal_crypto_slot_header(address, &header);
    if(state == KiteHalCryptoSlotErased) return KiteHalCryptoStatusNotFound;
    if(state != KiteHalCryptoSlotValid) return KiteHalCryptoStatusFail;
    return kite_hal_crypto_load(key, address, &header) ? KiteHalCryptoStatusOk : KiteHalCryptoStatusFail;
}

// Called repeatedly on a key from kite_hal_crypto_storage_alloc, it reads the partition's first
// slot and then steps over the current one by its header.size, so address and size must not change
// between calls. Iteration ends with NotFound at an erased slot or StorageFull at the partition's
// end.
KiteHalCryptoStatus kite_hal_crypto_storage_get_next_key(KiteHalCryptoKey* key) {
    kite_check(key && key->header.magic_number == KITE_HAL_CRYPTO_KEY_MAGIC);
    uint32_t end = kite_hal_crypto_partition_end[key->partition];
    uint32_t next = key->address == KITE_HAL_CRYPTO_NO_ADDRESS
                        ? kite_hal_crypto_partition_start[key->partition]
                        : key->address + KITE_HAL_CRYPTO_KEY_HEADER_SIZE + key->header.size;
    if(next + KITE_HAL_CRYPTO_KEY_HEADER_SIZE >= end) return KiteHalCryptoStatusStorageFull;
    return kite_hal_crypto_storage_read_address(key, next);
}
