/**
 * @file input_report.cpp
 * Events from contact changes and the encoder, and their delivery. Events go
 * through input_queue so that the encoder's interrupt and the loop share one
 * ordered path to the subscribers and the host.
 */
#include "input_report.h"

#include <string.h>

#include "kite_check.h"

static InputCommonEvent input_event_for(const InputPin* pin) {
    InputCommonEvent event;
    memset(&event, 0, sizeof(event));
    event.device = (uint8_t)pin->device;
    return event;
}

void input_send(Input* instance, const InputPin* pin, InputAction action) {
    InputCommonEvent event = input_event_for(pin);
    if(pin->device == InputDeviceSwitch) {
        // Only the position that closes matters; the contact that opens says nothing new.
        if(action == InputActionRelease) return;
        event.switch_position = (uint8_t)pin->pos;
        instance->absolute_state.switch_position = (uint8_t)pin->pos;
    } else {
        kite_check(pin->device == InputDeviceButton);
        event.button = (uint8_t)pin->button;
        event.action = (uint8_t)action;
        uint8_t mask = (uint8_t)(1u << pin->button);
        if(action == InputActionPress) {
            instance->absolute_state.buttons |= mask;
        } else {
            instance->absolute_state.buttons &= (uint8_t)~mask;
        }
    }
    kite_check(kite_message_queue_put(instance->input_queue, &event, 0) == KiteStatusOk);
}

void input_queue_callback(KiteEventLoopObject* object, void* context) {
    (void)object;
    Input* instance = (Input*)context;
    InputCommonEvent event;
    kite_check(kite_message_queue_get(instance->input_queue, &event, 0) == KiteStatusOk);
    kite_pubsub_publish(instance->event_pubsub, &event);
    // A host out of sync learns the held keys from the re-report after the next sync.
    size_t sent = 0;
    while(sent < sizeof(event) && intercom_is_in_sync(instance->intercom)) {
        sent = intercom_tx(instance->intercom, IntercomChannelInput, &event, sizeof(event), INPUT_SEND_TIMEOUT_MS);
    }
}
