/**
 * @file intercom_wire_crypto_backup.h
 * Channel 6 (IntercomChannelCryptoBackup), both directions: one 524-byte
 * event per frame, little-endian.
 *
 *     offset 0   cmd        u32  CryptoBackupCmd
 *     offset 4   address    u32  flash address (host to device, Write); 0 otherwise
 *     offset 8   data_size  u32  meaningful bytes in data (Write at most 512; Read events 512)
 *     offset 12  data       512 bytes
 *
 * Read: the device answers Ask, then 40 events (cmd Read, address 0,
 * data_size 512) 10 ms apart covering the 20480 bytes of the key partitions in
 * address order; a read error ends the copy with Nack.
 */
#pragma once

#include "intercom_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = (int)0xFFFFFFFF,
} CryptoBackupCmd;

#define CRYPTO_BACKUP_DATA_SIZE 512u
#define CRYPTO_BACKUP_EVENT_SIZE 524u
#define CRYPTO_BACKUP_FLASH_SIZE 20480u
#define CRYPTO_BACKUP_READ_EVENTS (CRYPTO_BACKUP_FLASH_SIZE / CRYPTO_BACKUP_DATA_SIZE)
#define CRYPTO_BACKUP_EVENT_GAP_MS 10u

typedef struct __attribute__((packed)) {
    uint32_t cmd; /**< CryptoBackupCmd */
    uint32_t address;
    uint32_t data_size;
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

INTERCOM_WIRE_STATIC_ASSERT(sizeof(CryptoBackupEvent) == CRYPTO_BACKUP_EVENT_SIZE, "channel 6 event is 524 bytes");
INTERCOM_WIRE_STATIC_ASSERT(offsetof(CryptoBackupEvent, data) == 12, "data follows the three words");

#ifdef __cplusplus
}
#endif
