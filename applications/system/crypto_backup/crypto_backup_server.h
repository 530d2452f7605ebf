/**
 * @file crypto_backup_server.h
 * The key backup server on intercom channel 6: copies the NWP flash's key
 * partitions (20480 bytes) to the host, writes blocks back, wipes them. One
 * command at a time, each served on a thread "CryptoBackup"; the receive
 * callback holds the intercom receive thread while a command is served.
 */
#pragma once

#include <stdint.h>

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
/** Read: the data events, 512 bytes each, 10 ms apart, after the Ask. */
#define CRYPTO_BACKUP_READ_EVENTS (CRYPTO_BACKUP_FLASH_SIZE / CRYPTO_BACKUP_DATA_SIZE)
#define CRYPTO_BACKUP_EVENT_GAP_MS 10u

/** Channel 6 message, both directions, little-endian. */
typedef struct __attribute__((packed)) {
    uint32_t cmd; /**< CryptoBackupCmd */
    uint32_t address;
    uint32_t data_size;
    uint8_t data[CRYPTO_BACKUP_DATA_SIZE];
} CryptoBackupEvent;

/** Start hook: registers the channel-6 receive callback. */
void crypto_backup_server_init(void);

#ifdef __cplusplus
}
#endif
