/**
 * @file intercom.h
 * The intercom: the frame link to the host over one UART with hardware flow
 * control and a shared open-drain sync line. Every frame is 1024 bytes and names
 * one of 16 channels; a service registers a receive callback for its channel and
 * sends with intercom_tx. The service publishes its object under the record
 * "intercom" and announces link state and fatal errors on its hub.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "intercom_wire.h"
#include "kite_pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* IntercomChannel and the frame's layout are the link's wire facts (intercom_wire.h). */

/**
 * Called on the receive thread with a pointer into the one receive buffer, valid
 * only until the callback returns; the next frame of any channel is received only
 * after that, so copy what you keep and return quickly.
 */
typedef void (*IntercomRxCallback)(const void* data, size_t data_size, void* context);

typedef enum {
    IntercomErrorSync = 0,     /**< a sync requested by the host failed */
    IntercomErrorFraming = 1,  /**< a received frame failed validation */
    IntercomErrorTransmit = 2, /**< a frame was not sent within the transmit time-out */
} IntercomError;

typedef enum {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
} IntercomEventType;

/** The message published on the intercom's hub. */
typedef struct {
    IntercomEventType type;
    union {
        const char* message; /**< Error: the fatal error text */
        bool is_in_sync;     /**< SyncStateChanged */
    };
} IntercomEvent;

typedef struct Intercom Intercom;

/** Service entry: creates the link (blocking until the first sync succeeds) and runs its event loop. */
int32_t intercom_srv(void* arg);

/** Registers `callback` for `channel` (0 to 15), replacing an earlier one; null drops the channel's frames. */
void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel, IntercomRxCallback callback, void* context);

/**
 * Sends `data_size` (non-zero) bytes on `channel`, cut into frames of at most 1019
 * bytes. Returns the bytes handed to the link: fewer than `data_size` when
 * `timeout` (ms, KiteWaitForever for no limit) ran out. Returns once the last frame
 * is queued, not when it has left the wire. Any thread.
 */
size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size, uint32_t timeout);

/** The hub on which IntercomEvent messages are published. */
KitePubSub* intercom_get_pubsub(Intercom* instance);
bool intercom_is_in_sync(Intercom* instance);

/** With error handling disabled, link errors are only logged. Enabled at creation. */
void intercom_error_handling_enable(Intercom* instance);
void intercom_error_handling_disable(Intercom* instance);

#ifdef __cplusplus
}
#endif
