/**
 * @file crypto_backup_server.h
 * The key backup server on intercom channel 6: copies the NWP flash's key
 * partitions (20480 bytes) to the host, writes blocks back, wipes them. One
 * command at a time, each served on a thread "CryptoBackup"; the receive
 * callback holds the intercom receive thread while a command is served.
 */
#pragma once

#include <stdint.h>

#include "intercom_wire_crypto_backup.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Start hook: registers the channel-6 receive callback. */
void crypto_backup_server_init(void);

#ifdef __cplusplus
}
#endif
