/**
 * @file input_i.h
 * The input service's object and its internal messages.
 */
#pragma once

#include <stdbool.h>

#include "input.h"
#include "intercom.h"
#include "kite_event_flag.h"
#include "kite_event_loop.h"
#include "kite_message_queue.h"
#include "kite_pubsub.h"

#define INPUT_QUEUE_LENGTH 32
#define INPUT_REQUEST_QUEUE_LENGTH 4
/** Passes (one every INPUT_DEBOUNCE_INTERVAL_TICKS) that a contact must read the same before it counts. */
#define INPUT_DEBOUNCE_COUNT 10
#define INPUT_DEBOUNCE_INTERVAL_TICKS 2
#define INPUT_SEND_TIMEOUT_MS 100
/** Bit of the request's event flag that answers it. */
#define INPUT_REQUEST_DONE 1u

typedef enum {
    InputEventFlagActivity = 1,     /**< an edge on an input pin */
    InputEventFlagIntercomSync = 2, /**< the link came into sync */
} InputEventFlag;

typedef struct {
    const InputPin* pin;
    uint16_t debounce_count; /**< 0 (released) to INPUT_DEBOUNCE_COUNT (pressed) */
    bool level;              /**< pressed, as last reported */
} InputKeyState;

typedef enum {
    InputRequestTypeGetAbsState = 0,
} InputRequestType;

typedef struct {
    uint8_t type;                  /**< InputRequestType */
    KiteEventFlag* lock;           /**< the caller waits on INPUT_REQUEST_DONE; may be null */
    InputAbsoluteState* abs_state; /**< GetAbsState: where the answer goes */
} InputRequest;

struct Input {
    KitePubSub* event_pubsub;
    KitePubSub* intercom_pubsub;
    KiteEventLoop* event_loop;
    KiteMessageQueue* input_queue;
    KiteEventLoopTimer* debounce_timer;
    InputKeyState* key_states; /**< one per row of input_pins, in table order */
    Intercom* intercom;
    KiteMessageQueue* request_queue;
    InputAbsoluteState absolute_state;
    /** The last start or stop asked of debounce_timer; the timer itself reports only applied requests. */
    bool is_debouncing;
};
