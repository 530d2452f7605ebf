/**
 * @file intercom_i.h
 * The intercom object and the pieces of the service shared between its files.
 * Not for users of the link.
 */
#pragma once

#include "intercom.h"
#include "intercom_frame.h"
#include "kite_event_loop.h"
#include "kite_hal_serial.h"
#include "kite_semaphore.h"
#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_LOG_TAG "IntercomSrv"

/** Custom event bits of the service's event loop, handled in this order. */
typedef enum {
    IntercomCustomEventSyncRequested = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
} IntercomCustomEvent;

/** Thread flags of the receive thread, handled in this order. */
typedef enum {
    IntercomThreadFlagFrameReceived = 1,
    IntercomThreadFlagSyncStarted = 2,
    IntercomThreadFlagSyncFinished = 4,
    IntercomThreadFlagAll = 7,
} IntercomThreadFlag;

/** Where a host re-sync request stands (owned by the event loop). */
typedef enum {
    IntercomResyncIdle = 0,
    IntercomResyncAwaitingFrame = 1,   /**< a frame held the transmit right when the host asked */
    IntercomResyncRightHandedOver = 2, /**< that frame finished; its right now belongs to the sync */
} IntercomResync;

typedef struct {
    IntercomRxCallback rx_callback; /**< null when no service listens */
    void* callback_context;
} IntercomChannelData;

struct Intercom {
    KiteThread* rx_thread;
    KiteSemaphore* sync_semaphore; /**< the receive thread confirms a pause or resume of reception */
    KiteEventLoop* event_loop;
    KiteSemaphore* tx_semaphore;  /**< the right to fill tx_frame, held until its DMA finished */
    KiteEventLoopTimer* tx_timer; /**< transmit watchdog */
    KiteHalSerialHandle* serial;
    KitePubSub* pubsub;
    bool is_initial_sync_done;
    bool error_handling_disabled;
    bool is_in_sync; /**< read and written atomically */
    bool has_failed; /**< a fatal error was handled: the link stays down; atomic */
    IntercomResync resync;
    IntercomChannelData channels[IntercomChannelMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame; /**< receive DMA target */
};

/* intercom.cpp */
/** Pauses reception, runs the byte handshake, resumes reception. The caller holds the transmit
 * right (at the initial sync: it was never given), which is given on success. */
bool intercom_sync_holding_tx_right(Intercom* instance);

/* intercom_error.cpp */
/** Publishes the sync state; `false` is published only on a change. */
void intercom_publish_sync_state_change(Intercom* instance, bool is_in_sync);
/** Handles a link error on the detecting thread; with error handling enabled it never returns. */
void intercom_error_handler(IntercomError error, Intercom* instance);
/** Writes the frame to the log's raw output in one piece. */
void intercom_dump_frame(const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
