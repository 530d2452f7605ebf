/**
 * @file intercom_error.cpp
 * Link state publication and fatal link errors. A fatal error is handled on the
 * thread that detected it, which from then on only repeats the error: a
 * framing error holds the receive thread, a transmit or sync error the event
 * loop.
 */
#include "intercom_i.h"

#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_string.h"

#define INTERCOM_ERROR_REPEAT_MS 5000u
#define INTERCOM_DUMP_BYTES_PER_LINE 32u

void intercom_publish_sync_state_change(Intercom* instance, bool is_in_sync) {
    kite_check(instance);
    // A loss is announced only when the link was in sync, so an error before the first sync
    // publishes no state change. A gain is published every time, even when a re-sync finds the
    // flag already true.
    if(!is_in_sync && !__atomic_load_n(&instance->is_in_sync, __ATOMIC_SEQ_CST)) return;
    IntercomEvent event = {};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = is_in_sync;
    kite_pubsub_publish(instance->pubsub, &event);
    // Stored after publishing: until the publish call returns, intercom_is_in_sync still reports
    // the previous state.
    __atomic_store_n(&instance->is_in_sync, is_in_sync, __ATOMIC_SEQ_CST);
}

void intercom_dump_frame(const IntercomFrame* frame) {
    kite_check(frame);
    KiteString* text = kite_string_alloc();
    kite_string_printf(text, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n", frame->channel,
                       (unsigned short)frame->data_size);
    // Dumps the whole data area, not just data_size bytes, because the size field of a rejected
    // frame may itself be corrupt. With 1019 data bytes this gives 31 full lines and a last one of
    // 27.
    for(uint32_t i = 0; i < INTERCOM_FRAME_DATA_SIZE; i++) {
        if(i != 0 && i % INTERCOM_DUMP_BYTES_PER_LINE == 0) kite_string_cat_str(text, "\r\n");
        kite_string_cat_printf(text, "%02X ", frame->data[i]);
    }
    kite_string_cat_printf(text, "\r\ncheck: 0x%04X", (unsigned)frame->check);
    kite_log_puts(kite_string_get_cstr(text));
    kite_string_free(text);
}

static void intercom_unrecoverable_error(Intercom* instance, const char* message) __attribute__((noreturn));
// Keeps the calling thread for good, so the event on its stack stays valid, and repeating it also
// reaches later subscribers.
static void intercom_unrecoverable_error(Intercom* instance, const char* message) {
    IntercomEvent event = {};
    event.type = IntercomEventTypeError;
    event.message = message;
    for(;;) {
        kite_pubsub_publish(instance->pubsub, &event);
        kite_log_print_format(KiteLogLevelError, INTERCOM_LOG_TAG, "%s", message);
        kite_delay_ms(INTERCOM_ERROR_REPEAT_MS);
    }
}

static const char* intercom_error_message(IntercomError error) {
    switch(error) {
        case IntercomErrorSync: return "Externally requested sync failed";
        case IntercomErrorFraming: return "Corrupted frame received";
        case IntercomErrorTransmit: return "Other side has died";
        default: return "Unknown error";
    }
}

void intercom_error_handler(IntercomError error, Intercom* instance) {
    kite_check(instance);
    // Returning here lets the caller carry on: after a framing error the receive thread can
    // restart its DMA.
    if(instance->error_handling_disabled) {
        kite_log_print_format(KiteLogLevelError, INTERCOM_LOG_TAG, "Intercom error in disabled state: %d", (int)error);
        return;
    }
    if(error == IntercomErrorFraming) intercom_dump_frame(&instance->rx_frame);
    const char* message = intercom_error_message(error);
    // Must be set before the endless loop below: the event loop reads it to refuse syncs that a
    // held receive thread could never confirm.
    __atomic_store_n(&instance->has_failed, true, __ATOMIC_SEQ_CST);
    intercom_publish_sync_state_change(instance, false);
    intercom_unrecoverable_error(instance, message);
}
