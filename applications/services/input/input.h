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

/* InputDevice, InputButton and InputSwitchPosition come with the pin table. */
enum {
    InputDeviceMAX = 3,
    InputButtonMAX = 3,
    InputSwitchPositionMAX = 5,
};

typedef enum {
    InputButtonMaskOk = 1 << InputButtonOk,
    InputButtonMaskBack = 1 << InputButtonBack,
    InputButtonMaskStart = 1 << InputButtonStart,
} InputButtonMask;

typedef enum {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

/** One event: the hub's message and the 4-byte payload of a channel-0 frame (little-endian). */
typedef struct {
    uint8_t device;   /**< InputDevice */
    uint8_t reserved; /**< always 0 */
    union {
        struct {
            uint8_t button; /**< InputButton */
            uint8_t action; /**< InputAction */
        };
        struct {
            uint8_t switch_position; /**< InputSwitchPosition */
            uint8_t reserved_switch; /**< always 0 */
        };
        int16_t encoder_delta; /**< signed change of the encoder's position */
    };
} InputCommonEvent;

/** What is held now. */
typedef struct {
    uint8_t buttons;         /**< InputButtonMask bits */
    uint8_t switch_position; /**< InputSwitchPosition, as last reported */
} InputAbsoluteState;

#ifdef __cplusplus
static_assert(sizeof(InputCommonEvent) == 4, "channel 0 payload is 4 bytes");
#endif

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
