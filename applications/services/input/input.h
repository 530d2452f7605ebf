/**
 * @file input.h
 * The input service: the three keys and the five-position switch, debounced,
 * and the rotary encoder's position changes. Every event is published on the
 * hub of the record "input_events" and sent to the host on intercom channel 0;
 * other threads can ask for the keys held now and the switch position.
 */
#pragma once

#include <stdint.h>

#include "kite_hal_resources.h"

#ifdef __cplusplus
extern "C" {
#endif

/* InputDevice, InputButton, InputSwitchPosition, InputAction and the event record
 * InputCommonEvent are channel 0's wire facts (intercom_wire_input.h). */

typedef enum {
    InputButtonMaskOk = 1 << InputButtonOk,
    InputButtonMaskBack = 1 << InputButtonBack,
    InputButtonMaskStart = 1 << InputButtonStart,
} InputButtonMask;

/** What is held now. */
typedef struct {
    uint8_t buttons;         /**< InputButtonMask bits */
    uint8_t switch_position; /**< InputSwitchPosition, as last reported */
} InputAbsoluteState;

typedef struct Input Input;

/** Service entry ("InputSrv"): sets everything up and runs the loop for ever. */
int32_t input_srv(void* p);

/**
 * The keys held and the switch position, answered by the service's loop. Blocks
 * until then: call it from any thread but "InputSrv" itself, never from an interrupt.
 */
InputAbsoluteState input_get_absolute_state(Input* instance);

#ifdef __cplusplus
}
#endif
