/**
 * @file intercom_wire_cli_vectors.h
 * Known-answer vectors of channel 4: the remote shell's messages written out as
 * bytes (status byte and payload), with what they mean.
 */
#pragma once

#include "intercom_wire_cli.h"

typedef struct {
    const char* name;
    const uint8_t* bytes;
    size_t size;
    uint8_t type; /**< CliIntercomMessageType */
    const char* payload;
} IntercomWireCliVector;

static const uint8_t INTERCOM_WIRE_CLI_SPAWN[] = {0x00};
static const uint8_t INTERCOM_WIRE_CLI_DISCONNECT[] = {0x40};
static const uint8_t INTERCOM_WIRE_CLI_DATA_LS[] = {0x83, 0x6C, 0x73, 0x0D};

static const IntercomWireCliVector INTERCOM_WIRE_CLI_VECTORS[] = {
    {"Spawn", INTERCOM_WIRE_CLI_SPAWN, sizeof(INTERCOM_WIRE_CLI_SPAWN), CliIntercomMessageTypeSpawn, ""},
    {"Disconnect", INTERCOM_WIRE_CLI_DISCONNECT, sizeof(INTERCOM_WIRE_CLI_DISCONNECT), CliIntercomMessageTypeDisconnect,
     ""},
    {"DataLs", INTERCOM_WIRE_CLI_DATA_LS, sizeof(INTERCOM_WIRE_CLI_DATA_LS), CliIntercomMessageTypeData, "ls\r"},
};
