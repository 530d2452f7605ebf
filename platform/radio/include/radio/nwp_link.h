/**
 * @file nwp_link.h
 * The link between the application core and the radio processor (NWP): the
 * shared-memory message queues and the NWP's interrupt. Only the SDK's driver
 * uses it (sl_si91x_driver.h); services call the SDK.
 *
 * Four kinds of message, each a 16-byte header and its payload:
 *   Command  core -> NWP   one call with its arguments; answered by exactly one Response
 *   Response NWP -> core   the answer (status, data) to the Command of the same token
 *   Event    NWP -> core   unsolicited: a scan ended, the link was lost, BLE traffic
 *   Frame    both ways     one raw Ethernet frame
 * The NWP runs one command at a time, in the order received. Nothing else is
 * shared: both sides keep their own state.
 *
 * Locking: call from threads (not interrupts); the calls are short and never block.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "chip/chip_map.h"
#include "radio/sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NwpMessageKindCommand = 1,
    NwpMessageKindResponse = 2,
    NwpMessageKindEvent = 3,
    NwpMessageKindFrame = 4,
} NwpMessageKind;

/** Header of every message. Its first field is the payload length, as in the SDK's packet descriptor,
 * so a received frame is handed on as it arrived. */
typedef struct {
    uint16_t length; /**< payload bytes after the header */
    uint16_t kind;   /**< NwpMessageKind */
    uint16_t id;     /**< command (Command, Response) or event (Event) number, nwp_commands.h */
    uint16_t reserved;
    uint32_t token;  /**< pairs a Response with its Command */
    uint32_t status; /**< sl_status_t of a Response or an Event */
} NwpMessageHeader;

#define NWP_MESSAGE_HEADER_SIZE 16u
/** Event numbers have this bit set; commands do not. */
#define NWP_EVENT_BIT 0x8000u
/** The area (device, Wi-Fi, BLE, ...) of a command or event number: its high byte without the event bit. */
#define NWP_AREA(id) ((uint16_t)(((id) >> 8) & 0x7Fu))
/** Largest payload of one message. */
#define NWP_MESSAGE_MAX_PAYLOAD 0xFFFFu

/** The NWP's interrupt line: raised whenever a message waits for the core. */
#define NWP_LINK_IRQ CHIP_IRQ_NWP

/**
 * Hands a message (header and `header->length` payload bytes, copied) to the NWP.
 * Commands answer 0 and are answered later; a Frame is accepted (0) or refused at
 * once with the reason (not started, not connected, transmit queue full).
 */
sl_status_t nwp_link_send(const NwpMessageHeader* header, const void* payload);

/**
 * The next message from the NWP, or null when none waits. The message is one
 * block of exactly NWP_MESSAGE_HEADER_SIZE + length bytes; give it back with
 * nwp_link_release().
 */
NwpMessageHeader* nwp_link_receive(void);
void nwp_link_release(NwpMessageHeader* message);

static inline uint8_t* nwp_message_payload(NwpMessageHeader* message) {
    return (uint8_t*)message + NWP_MESSAGE_HEADER_SIZE;
}

#ifdef __cplusplus
}
#endif
