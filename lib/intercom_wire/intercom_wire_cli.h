/**
 * @file intercom_wire_cli.h
 * Channel 4 (IntercomChannelCli), both ways: the remote shell's messages. The
 * frame's data is a status byte, bits 7-6 the message type and bits 5-0 the
 * payload length (0 to 63), followed by that many payload bytes; the frame holds
 * exactly 1 + length bytes. Spawn and Disconnect have no payload (status bytes
 * 0x00 and 0x40); Data with n bytes has status 0x80 + n.
 */
#pragma once

#include "intercom_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_INTERCOM_MAX_PAYLOAD 63

typedef enum {
    CliIntercomMessageTypeSpawn = 0,      /**< host to device: open a shell */
    CliIntercomMessageTypeDisconnect = 1, /**< both ways: the shell is closed */
    CliIntercomMessageTypeData = 2,       /**< both ways: terminal bytes */
    CliIntercomMessageTypeMAX = 3,        /**< not a type */
} CliIntercomMessageType;

/** The status byte; `type` at most Data and `length` at most 63 (the caller checks). */
static inline uint8_t intercom_wire_cli_status(uint8_t type, uint8_t length) {
    return (uint8_t)((type << 6) | (length & 0x3Fu));
}

static inline uint8_t intercom_wire_cli_status_type(uint8_t status) { return (uint8_t)(status >> 6); }

static inline uint8_t intercom_wire_cli_status_length(uint8_t status) { return (uint8_t)(status & 0x3Fu); }

#ifdef __cplusplus
}
#endif
