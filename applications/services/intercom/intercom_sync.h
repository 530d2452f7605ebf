/**
 * @file intercom_sync.h
 * Establishing frame alignment with the host: the device's sync request pulse on
 * the shared open-drain line and the byte handshake on the polled UART.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kite_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One step of the handshake. */
typedef struct {
    uint8_t leader;     /**< the byte exchanged */
    uint32_t interval;  /**< milliseconds between polls */
    bool repeat_leader; /**< send the leader on every poll, or only once */
} IntercomSyncSequence;

#define INTERCOM_SYNC_SEQUENCE_COUNT 2u
/** Run in order: 0x55 every 5 ms until the host's 0x55 is read, then one 0xAA and a poll every
 * millisecond for the host's 0xAA. */
extern const IntercomSyncSequence intercom_sync_sequences[INTERCOM_SYNC_SEQUENCE_COUNT];

/** Pulses the sync line low for 10 us, asking the host for a handshake. Device start only. */
void intercom_sync_request(void);

/** One step: succeeds when the leader is read back within 1000 ms; other bytes are dropped. */
bool intercom_sync_sequence(KiteHalSerialHandle* serial, const IntercomSyncSequence* sequence);

/** Both steps in order; the receive DMA must be stopped. */
bool intercom_sync_serial(KiteHalSerialHandle* serial);

#ifdef __cplusplus
}
#endif
