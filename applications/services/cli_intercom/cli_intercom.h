/**
 * @file cli_intercom.h
 * The remote shell: intercom channel 4 carried as a terminal byte stream. On the
 * host's Spawn the service creates a pipe and a shell on its far end, relays
 * keystrokes into the pipe and the shell's output back, and tears both down when
 * either side disconnects. At most one remote shell exists at a time.
 *
 * Channel 4 message: a status byte (bits 7-6 the type, bits 5-0 the payload
 * length, 0 to 63) followed by the payload; the frame holds exactly 1 + length
 * bytes.
 */
#pragma once

#include <stdint.h>

#include "intercom_wire_cli.h"
#include "kite_event_flag.h"
#include "pipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CliIntercomMessageType and the status byte are channel 4's wire facts (intercom_wire_cli.h). */

typedef enum {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2, /**< local spawning interface: not offered, never posted */
    CliIntercomInternalEventTypeApiJoin = 3,
} CliIntercomInternalEventType;

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

typedef struct {
    CliIntercomInternalEventType type;
    KiteEventFlag* api_lock;
    PipeSide* pipe;                 /**< API events only */
    CliIntercomSpawnStatus* status; /**< API events only */
} CliIntercomInternalEvent;

typedef struct CliIntercom CliIntercom;

/** Service entry ("CliIntercomSrv"): creates the object, publishes "cli_intercom" and runs the loop. */
int32_t cli_intercom_srv(void* arg);

/** The status byte; a type above Data or a length above 63 stops the system. */
uint8_t cli_intercom_construct_status(CliIntercomMessageType type, uint8_t length);
void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* type, uint8_t* length);

#ifdef __cplusplus
}
#endif
