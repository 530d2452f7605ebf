/**
 * @file kite_hal_pwm.h
 * The status light's three PWM outputs (red, green, blue) at 3 kHz with 8-bit
 * duty, inactive until started.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Clock on, the three channels programmed with duty 0; outputs stay inactive. */
void kite_hal_pwm_init(void);
/** Releases the outputs, starts the channels and hands the pins to the PWM. */
void kite_hal_pwm_start(void);
/** Pins back to inputs, channels stopped and their counters reset. */
void kite_hal_pwm_stop(void);
/** Duty of each colour in 1/256 of the period (255 is 255/256, 0 is off). */
void kite_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue);

#ifdef __cplusplus
}
#endif
