/**
 * @file intercom.cpp
 * The intercom service: creation and the initial sync, the receive thread, the
 * senders' side of transmission and the event loop that starts transmissions,
 * completes them, watches them and runs host-requested re-syncs.
 *
 * One frame buffer per direction. The transmit right (tx_semaphore) guards
 * tx_frame from the moment a sender takes it until the frame's DMA finished;
 * the receive DMA is started and stopped only by the receive thread.
 */
#include "intercom_i.h"

#include <stdlib.h>
#include <string.h>

#include "intercom_sync.h"
#include "kite_check.h"
#include "kite_hal_gpio.h"
#include "kite_hal_resources.h"
#include "kite_hal_serial_control.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_record.h"

#define INTERCOM_BAUD_RATE 11250000u
#define INTERCOM_RX_THREAD_STACK 2048u
#define INTERCOM_TX_TIMEOUT_MS 1000u
#define INTERCOM_INITIAL_SYNC_RETRY_MS 500
#define INTERCOM_SYNC_SETTLE_MS 100u

/* ---- Receive thread ---------------------------------------------------------- */

static void intercom_rx_dma_start(Intercom* instance) {
    kite_hal_serial_dma_rx_start(instance->serial, (uint8_t*)&instance->rx_frame, INTERCOM_FRAME_SIZE);
}

static void intercom_deliver_frame(Intercom* instance) {
    const IntercomFrame* frame = &instance->rx_frame;
    if(!intercom_frame_is_valid(frame)) {
        intercom_error_handler(IntercomErrorFraming, instance);
        return;
    }
    if(frame->channel >= IntercomChannelMax) {
        /* A well-formed frame for a channel the table cannot hold: outside input, refuse it. */
        kite_log_print_format(KiteLogLevelWarn, INTERCOM_LOG_TAG, "Frame for invalid channel %u dropped",
                              (unsigned)frame->channel);
        return;
    }
    IntercomChannelData* channel = &instance->channels[frame->channel];
    IntercomRxCallback callback = __atomic_load_n(&channel->rx_callback, __ATOMIC_ACQUIRE);
    if(callback) callback(frame->data, frame->data_size, channel->callback_context);
}

static int32_t intercom_rx_thread(void* context) {
    Intercom* instance = (Intercom*)context;
    /* Reception starts paused: the first sync resumes it. A DMA completion that races
     * with a pause still delivers its complete frame but must not restart the DMA. */
    bool paused = true;
    for(;;) {
        uint32_t flags = kite_thread_flags_wait(IntercomThreadFlagAll, KiteFlagWaitAny, KiteWaitForever);
        kite_check((flags & KiteFlagError) == 0);
        if(flags & IntercomThreadFlagFrameReceived) {
            intercom_deliver_frame(instance);
            if(!paused) intercom_rx_dma_start(instance);
        }
        if(flags & IntercomThreadFlagSyncStarted) {
            kite_hal_serial_dma_rx_stop(instance->serial);
            paused = true;
            kite_check(kite_semaphore_release(instance->sync_semaphore) == KiteStatusOk);
        }
        if(flags & IntercomThreadFlagSyncFinished) {
            paused = false;
            intercom_rx_dma_start(instance);
            kite_check(kite_semaphore_release(instance->sync_semaphore) == KiteStatusOk);
        }
    }
    return 0;
}

/* ---- Interrupt context --------------------------------------------------------- */

static void intercom_serial_tx_callback(KiteHalSerialHandle* handle, KiteHalSerialTxEvent event, void* context) {
    (void)handle;
    Intercom* instance = (Intercom*)context;
    if(event & KiteHalSerialTxEventComplete) {
        kite_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventFrameSent);
    }
}

static void intercom_serial_rx_callback(KiteHalSerialHandle* handle, KiteHalSerialRxEvent event, void* context) {
    (void)handle;
    Intercom* instance = (Intercom*)context;
    if(event & KiteHalSerialRxEventData) {
        kite_thread_flags_set(kite_thread_get_id(instance->rx_thread), IntercomThreadFlagFrameReceived);
    }
}

static void intercom_gpio_irq_callback(void* context) {
    Intercom* instance = (Intercom*)context;
    /* Each arming serves one request: further edges are ignored until the sync succeeded. */
    kite_hal_gpio_remove_int_callback(&gpio_u5_irq);
    kite_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventSyncRequested);
}

/* ---- Sync attempt ------------------------------------------------------------------ */

/** Asks the receive thread to pause or resume reception and waits for its confirmation. */
static void intercom_rx_handshake(Intercom* instance, IntercomThreadFlag flag) {
    uint32_t result = kite_thread_flags_set(kite_thread_get_id(instance->rx_thread), flag);
    kite_check((result & KiteFlagError) == 0);
    kite_check(kite_semaphore_acquire(instance->sync_semaphore, KiteWaitForever) == KiteStatusOk);
}

bool intercom_sync_holding_tx_right(Intercom* instance) {
    intercom_rx_handshake(instance, IntercomThreadFlagSyncStarted);
    bool synced = intercom_sync_serial(instance->serial);
    if(synced) {
        kite_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, intercom_gpio_irq_callback, instance);
        kite_hal_serial_clear(instance->serial, KiteHalSerialDirectionTxRx);
        intercom_publish_sync_state_change(instance, true);
        instance->is_initial_sync_done = true;
        /* Give the host time to turn its own reception back on before frames flow. */
        kite_delay_ms(INTERCOM_SYNC_SETTLE_MS);
        kite_check(kite_semaphore_release(instance->tx_semaphore) == KiteStatusOk);
    } else if(instance->is_initial_sync_done) {
        intercom_error_handler(IntercomErrorSync, instance);
    }
    intercom_rx_handshake(instance, IntercomThreadFlagSyncFinished);
    return synced;
}

/** Takes the transmit right without waiting: never given before the first sync, always free
 * when the loop runs a sync after it. */
static bool intercom_try_sync(Intercom* instance) {
    KiteStatus status = kite_semaphore_acquire(instance->tx_semaphore, 0);
    kite_check(status == (instance->is_initial_sync_done ? KiteStatusOk : KiteStatusErrorResource));
    return intercom_sync_holding_tx_right(instance);
}

/* ---- Event loop ---------------------------------------------------------------------- */

/**
 * A host request finds the right either free (sync now) or held by a frame being filled or
 * sent. In that case the request waits for the frame's FrameSent, which hands the right over
 * and re-raises the request, so the sync runs at the next iteration, after the loop has
 * applied the watchdog's stop.
 */
static void intercom_on_sync_requested(Intercom* instance) {
    if(__atomic_load_n(&instance->has_failed, __ATOMIC_SEQ_CST)) {
        /* Reception is held by the failure, so a sync could never finish: refuse it and keep
         * transmission going. */
        kite_log_print_format(KiteLogLevelError, INTERCOM_LOG_TAG, "Sync request ignored: link has failed");
        if(instance->resync == IntercomResyncRightHandedOver) {
            instance->resync = IntercomResyncIdle;
            kite_check(kite_semaphore_release(instance->tx_semaphore) == KiteStatusOk);
        }
        return;
    }
    if(instance->resync == IntercomResyncRightHandedOver) {
        instance->resync = IntercomResyncIdle;
        intercom_sync_holding_tx_right(instance);
    } else if(kite_semaphore_acquire(instance->tx_semaphore, 0) == KiteStatusOk) {
        intercom_sync_holding_tx_right(instance);
    } else {
        instance->resync = IntercomResyncAwaitingFrame;
    }
}

static void intercom_on_frame_sent(Intercom* instance) {
    kite_event_loop_timer_stop(instance->tx_timer);
    if(instance->resync == IntercomResyncAwaitingFrame) {
        instance->resync = IntercomResyncRightHandedOver;
        kite_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventSyncRequested);
        return;
    }
    kite_check(kite_semaphore_release(instance->tx_semaphore) == KiteStatusOk);
}

static void intercom_on_data_available(Intercom* instance) {
    kite_event_loop_timer_start(instance->tx_timer, kite_ms_to_ticks(INTERCOM_TX_TIMEOUT_MS));
    kite_hal_serial_dma_tx(instance->serial, (const uint8_t*)&instance->tx_frame, INTERCOM_FRAME_SIZE);
}

static void intercom_custom_event_callback(uint32_t events, void* context) {
    Intercom* instance = (Intercom*)context;
    if(events & IntercomCustomEventSyncRequested) intercom_on_sync_requested(instance);
    if(events & IntercomCustomEventFrameSent) intercom_on_frame_sent(instance);
    if(events & IntercomCustomEventDataAvailable) intercom_on_data_available(instance);
}

static void intercom_tx_timer_callback(void* context) {
    intercom_error_handler(IntercomErrorTransmit, (Intercom*)context);
}

/* ---- Creation ---------------------------------------------------------------------------- */

static Intercom* intercom_alloc(void) {
    Intercom* instance = (Intercom*)malloc(sizeof(Intercom));
    instance->rx_thread = kite_thread_alloc_ex("IntercomRxSrv", INTERCOM_RX_THREAD_STACK, intercom_rx_thread, instance);
    instance->sync_semaphore = kite_semaphore_alloc(1, 0);
    instance->event_loop = kite_event_loop_alloc();
    instance->tx_semaphore = kite_semaphore_alloc(1, 0);
    instance->tx_timer = kite_event_loop_timer_alloc(instance->event_loop, intercom_tx_timer_callback,
                                                     KiteEventLoopTimerTypeOnce, instance);
    instance->serial = kite_hal_serial_control_acquire(KiteHalSerialIdUsart0);
    kite_check(instance->serial);
    instance->pubsub = kite_pubsub_alloc();
    intercom_error_handling_enable(instance);
    kite_event_loop_set_custom_event_callback(instance->event_loop, intercom_custom_event_callback, instance);

    kite_hal_serial_init(instance->serial, INTERCOM_BAUD_RATE);
    kite_hal_serial_set_hw_flow_control(instance->serial, KiteHalSerialHwFlowControlRtsCts);
    kite_hal_serial_set_callback(instance->serial, intercom_serial_tx_callback, intercom_serial_rx_callback, instance);

    kite_thread_start(instance->rx_thread);
    kite_record_create("intercom", instance);

    for(;;) {
        intercom_sync_request();
        if(intercom_try_sync(instance)) break;
        kite_log_print_format(KiteLogLevelError, INTERCOM_LOG_TAG, "Initial sync failed, retrying in %ld ms",
                              (long)INTERCOM_INITIAL_SYNC_RETRY_MS);
        kite_delay_ms(INTERCOM_INITIAL_SYNC_RETRY_MS);
    }
    return instance;
}

int32_t intercom_srv(void* arg) {
    (void)arg;
    Intercom* instance = intercom_alloc();
    kite_event_loop_run(instance->event_loop);
    kite_crash(NULL);
}

/* ---- Public operations ------------------------------------------------------------------- */

void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel, IntercomRxCallback callback, void* context) {
    kite_check(instance);
    kite_check((unsigned)channel < IntercomChannelMax);
    /* The receive thread reads the table without a lock: services register once, at start,
     * and the context is in place before the callback becomes visible. */
    instance->channels[channel].callback_context = context;
    __atomic_store_n(&instance->channels[channel].rx_callback, callback, __ATOMIC_RELEASE);
}

/** Fills tx_frame (the caller holds the transmit right) and hands it to the event loop. */
static void intercom_queue_frame(Intercom* instance, IntercomChannel channel, const uint8_t* data, size_t size) {
    IntercomFrame* frame = &instance->tx_frame;
    memcpy(frame->data, data, size);
    frame->data_size = (uint16_t)size;
    frame->channel = (uint8_t)channel;
    frame->check = intercom_frame_get_checksum(frame);
    kite_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);
}

size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size, uint32_t timeout) {
    kite_check(instance);
    kite_check(data);
    kite_check(data_size > 0);
    kite_check((unsigned)channel < IntercomChannelMax);
    const uint8_t* bytes = (const uint8_t*)data;
    uint32_t start = kite_get_tick();
    KiteWait remaining = timeout == KiteWaitForever ? KiteWaitForever : kite_ms_to_ticks(timeout);
    size_t sent = 0;
    for(;;) {
        if(kite_semaphore_acquire(instance->tx_semaphore, remaining) != KiteStatusOk) return sent;
        size_t chunk = data_size - sent;
        if(chunk > INTERCOM_FRAME_DATA_SIZE) chunk = INTERCOM_FRAME_DATA_SIZE;
        intercom_queue_frame(instance, channel, bytes + sent, chunk);
        sent += chunk;
        if(sent == data_size) return sent;
        if(timeout != KiteWaitForever) {
            uint32_t elapsed = kite_get_tick() - start;
            if(elapsed >= kite_ms_to_ticks(timeout)) return sent;
            remaining = kite_ms_to_ticks(timeout) - elapsed;
        }
    }
}

KitePubSub* intercom_get_pubsub(Intercom* instance) {
    kite_check(instance);
    return instance->pubsub;
}

bool intercom_is_in_sync(Intercom* instance) {
    kite_check(instance);
    return __atomic_load_n(&instance->is_in_sync, __ATOMIC_SEQ_CST);
}

void intercom_error_handling_enable(Intercom* instance) {
    kite_check(instance);
    instance->error_handling_disabled = false;
}

void intercom_error_handling_disable(Intercom* instance) {
    kite_check(instance);
    instance->error_handling_disabled = true;
}
