/**
 * @file input_q7.cpp
 * The input service: pin edges wake the loop, which debounces every contact by
 * polling on a short periodic timer while anything is changing; the encoder's
 * changes come from the quadrature decoder's interrupt. Other threads read the
 * held keys through a request served on the loop.
 */
#include <stdlib.h>
#include <string.h>

#include "input_report.h"
#include "kite_check.h"
#include "kite_hal_gpio.h"
#include "kite_hal_qei.h"
#include "kite_record.h"

/** Interrupt context: only wakes the loop; the pins are read there. */
static void input_isr_key(void* context) {
    Input* instance = (Input*)context;
    kite_event_loop_set_custom_event(instance->event_loop, InputEventFlagActivity);
}

/** Interrupt context. */
static void input_qei_callback(int16_t delta_pos, void* context) {
    Input* instance = (Input*)context;
    InputCommonEvent event;
    memset(&event, 0, sizeof(event));
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta_pos;
    kite_check(kite_message_queue_put(instance->input_queue, &event, 0) == KiteStatusOk);
}

static bool input_pin_active(const InputPin* pin) { return !kite_hal_gpio_read(pin->gpio); }

static void input_debounce_start(Input* instance) {
    if(instance->is_debouncing) return;
    instance->is_debouncing = true;
    kite_event_loop_timer_start(instance->debounce_timer, INPUT_DEBOUNCE_INTERVAL_TICKS);
}

static void input_debounce_stop(Input* instance) {
    instance->is_debouncing = false;
    kite_event_loop_timer_stop(instance->debounce_timer);
}

/**
 * One pass over every contact. A contact counts towards pressed or released on
 * each pass; once settled, its change is reported, but only in a pass where no
 * earlier row is still counting, so that simultaneous changes leave in table order.
 */
static void input_debounce_timer_callback(void* context) {
    Input* instance = (Input*)context;
    bool changing = false;
    for(size_t i = 0; i < input_pins_count; i++) {
        InputKeyState* key = &instance->key_states[i];
        bool active = input_pin_active(key->pin);
        if(active && key->debounce_count < INPUT_DEBOUNCE_COUNT) {
            key->debounce_count++;
            changing = true;
        } else if(!active && key->debounce_count > 0) {
            key->debounce_count--;
            changing = true;
        } else if(!changing && key->level != active) {
            key->level = active;
            input_send(instance, key->pin, active ? InputActionPress : InputActionRelease);
        }
    }
    if(!changing) input_debounce_stop(instance);
}

static void input_custom_event_callback(uint32_t events, void* context) {
    Input* instance = (Input*)context;
    if(events & InputEventFlagActivity) input_debounce_start(instance);
    if(events & InputEventFlagIntercomSync) {
        // A host that has just synchronised knows nothing: tell it what is held and where the switch stands.
        for(size_t i = 0; i < input_pins_count; i++) {
            if(instance->key_states[i].level) input_send(instance, instance->key_states[i].pin, InputActionPress);
        }
    }
}

static void input_request_callback(KiteEventLoopObject* object, void* context) {
    (void)object;
    Input* instance = (Input*)context;
    InputRequest request;
    kite_check(kite_message_queue_get(instance->request_queue, &request, 0) == KiteStatusOk);
    kite_check(request.type == InputRequestTypeGetAbsState);
    kite_check(request.abs_state != NULL);
    *request.abs_state = instance->absolute_state;
    if(request.lock != NULL) kite_event_flag_set(request.lock, INPUT_REQUEST_DONE);
}

/** Intercom's publishing thread. */
static void input_intercom_events_callback(const void* message, void* context) {
    kite_check(message != NULL && context != NULL);
    Input* instance = (Input*)context;
    const IntercomEvent* event = (const IntercomEvent*)message;
    if(event->type == IntercomEventTypeSyncStateChanged && event->is_in_sync) {
        kite_event_loop_set_custom_event(instance->event_loop, InputEventFlagIntercomSync);
    }
}

InputAbsoluteState input_get_absolute_state(Input* instance) {
    kite_check(instance != NULL);
    InputAbsoluteState state;
    memset(&state, 0, sizeof(state));
    InputRequest request;
    memset(&request, 0, sizeof(request));
    request.type = InputRequestTypeGetAbsState;
    request.lock = kite_event_flag_alloc();
    request.abs_state = &state;
    kite_check(kite_message_queue_put(instance->request_queue, &request, KiteWaitForever) == KiteStatusOk);
    uint32_t flags = kite_event_flag_wait(request.lock, INPUT_REQUEST_DONE, KiteFlagWaitAny, KiteWaitForever);
    kite_check(flags == INPUT_REQUEST_DONE);
    kite_event_flag_free(request.lock);
    return state;
}

static Input* input_alloc(void) {
    Input* instance = (Input*)malloc(sizeof(Input));
    instance->event_pubsub = kite_pubsub_alloc();
    instance->input_queue = kite_message_queue_alloc(INPUT_QUEUE_LENGTH, sizeof(InputCommonEvent));
    instance->event_loop = kite_event_loop_alloc();
    instance->debounce_timer = kite_event_loop_timer_alloc(instance->event_loop, input_debounce_timer_callback,
                                                           KiteEventLoopTimerTypePeriodic, instance);
    instance->key_states = (InputKeyState*)calloc(input_pins_count, sizeof(InputKeyState));
    instance->intercom = (Intercom*)kite_record_open("intercom");
    instance->request_queue = kite_message_queue_alloc(INPUT_REQUEST_QUEUE_LENGTH, sizeof(InputRequest));
    return instance;
}

/** Takes the contacts as they stand at start; those closed are reported at once. */
static void input_bind_pins(Input* instance) {
    for(size_t i = 0; i < input_pins_count; i++) {
        InputKeyState* key = &instance->key_states[i];
        key->pin = &input_pins[i];
        key->level = input_pin_active(key->pin);
        // The count agrees with the level: a contact closed at start is debounced when it opens, too.
        key->debounce_count = key->level ? INPUT_DEBOUNCE_COUNT : 0;
        if(key->level) input_send(instance, key->pin, InputActionPress);
        kite_hal_gpio_add_int_callback(key->pin->gpio, key->pin->cond, input_isr_key, instance);
    }
}

int32_t input_srv(void* p) {
    (void)p;
    Input* instance = input_alloc();
    input_bind_pins(instance);

    instance->intercom_pubsub = intercom_get_pubsub(instance->intercom);
    kite_pubsub_subscribe(instance->intercom_pubsub, input_intercom_events_callback, instance);

    kite_event_loop_set_custom_event_callback(instance->event_loop, input_custom_event_callback, instance);
    kite_event_loop_subscribe_message_queue(instance->event_loop, instance->input_queue, KiteEventLoopEventIn,
                                            input_queue_callback, instance);
    kite_event_loop_subscribe_message_queue(instance->event_loop, instance->request_queue, KiteEventLoopEventIn,
                                            input_request_callback, instance);

    kite_record_create("input", instance);
    kite_record_create("input_events", instance->event_pubsub);

    kite_hal_qei_init();
    kite_hal_qei_set_delta_pos_callback(input_qei_callback, instance);

    kite_event_loop_run(instance->event_loop);
    kite_crash("Input loop ended");
}
