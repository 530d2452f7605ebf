/**
 * @file intercom_wire_crypto_backup_vectors.h
 * Known-answer vectors of channel 6: the first 16 bytes of events written out,
 * with their fields (the rest of an event is its data).
 */
#pragma once

#include "intercom_wire_crypto_backup.h"

typedef struct {
    const char* name;
    uint8_t head[16]; /**< cmd, address, data_size, data[0..3] */
    uint32_t cmd;
    uint32_t address;
    uint32_t data_size;
    uint8_t data0; /**< data[i] is (data0 + i) & 0xFF in these vectors */
} IntercomWireCryptoBackupVector;

static const IntercomWireCryptoBackupVector INTERCOM_WIRE_CRYPTO_BACKUP_VECTORS[] = {
    {"WriteBlockAt0x1234",
     {0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},
     CryptoBackupCmdWrite,
     0x1234,
     512,
     0x00},
    {"ReadRequest",
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03},
     CryptoBackupCmdRead,
     0,
     0,
     0x00},
    {"Error",
     {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x11, 0x12, 0x13},
     (uint32_t)CryptoBackupCmdError,
     0,
     0,
     0x10},
};
