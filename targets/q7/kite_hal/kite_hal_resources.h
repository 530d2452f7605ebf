/**
 * @file kite_hal_resources.h
 * The board's pins: the named pins of the product, the table of input pins
 * (keys and mode switch), and the early pin and interrupt set-up.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "intercom_wire_input.h"
#include "kite_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status light (PWM channels 0, 2, 3). */
extern const GpioPin gpio_pwm_red;
extern const GpioPin gpio_pwm_green;
extern const GpioPin gpio_pwm_blue;
/* Low-power UART (log) and its own pads routed onto the HP pins. */
extern const GpioPin gpio_ulp_uart_rx;
extern const GpioPin gpio_ulp_uart_tx;
extern const GpioPin gpio_ulp_2;
extern const GpioPin gpio_ulp_i_3;
/* Intercom UART and its synchronisation line. */
extern const GpioPin gpio_usart0_rts;
extern const GpioPin gpio_usart0_tx;
extern const GpioPin gpio_usart0_rx;
extern const GpioPin gpio_usart0_cts;
extern const GpioPin gpio_u5_irq;
/* UART1 pads and their in-chip routes. */
extern const GpioPin gpio_uart1_rx;
extern const GpioPin gpio_uart1_tx;
extern const GpioPin gpio_i_uart1_rx;
extern const GpioPin gpio_i_uart1_tx;
/* Rotary encoder phases and their in-chip routes to the quadrature decoder. */
extern const GpioPin gpio_encoder_a;
extern const GpioPin gpio_encoder_b;
extern const GpioPin gpio_i_encoder_a;
extern const GpioPin gpio_i_encoder_b;
/* Mode switch positions and keys (all active low). */
extern const GpioPin gpio_sw_tovi;
extern const GpioPin gpio_sw_settings;
extern const GpioPin gpio_sw_apps;
extern const GpioPin gpio_sw_status;
extern const GpioPin gpio_sw_off;
extern const GpioPin gpio_sw_ok;
extern const GpioPin gpio_sw_start_pause;
extern const GpioPin gpio_sw_back;

typedef struct {
    const GpioPin* gpio;
    const char* name;
    GpioCondition cond;
    InputDevice device;
    union {
        InputButton button;
        InputSwitchPosition pos;
    };
} InputPin;

/** Keys Ok, Back, Start/Pause, then the switch positions Tovi, Status, Off, Apps, Settings. */
extern const InputPin input_pins[];
extern const size_t input_pins_count;

/** Pin clocks, the SoC pad selection for this core, all input pins as inputs. */
void kite_hal_resources_init_early(void);
/** Priorities and enables of the pin interrupt lines; logs "Init OK". */
void kite_hal_resources_init(void);
/** Every input pin in `mode`: pull-up on HP and ULP pins, no pull on UULP pins, low speed. */
void kite_hal_resources_init_input_pins(GpioMode mode);

#ifdef __cplusplus
}
#endif
