/**
 * @file kite_hal_pwm.cpp
 * The motor-control PWM block driving the RGB status light: channel 0 red,
 * 2 green, 3 blue.
 */
#include "kite_hal_pwm.h"

#include "chip/chip_mmio.h"
#include "kite_check.h"
#include "kite_hal_bus.h"
#include "kite_hal_clock.h"
#include "kite_hal_registers.h"
#include "kite_hal_resources.h"

#define MCPWM_PERIOD(ch) (KITE_HAL_MCPWM_BASE + 0x00u + 4u * (ch))
#define MCPWM_COUNTER(ch) (KITE_HAL_MCPWM_BASE + 0x10u + 4u * (ch))
#define MCPWM_RUN_SET (KITE_HAL_MCPWM_BASE + 0x24u)
#define MCPWM_RUN_CLEAR (KITE_HAL_MCPWM_BASE + 0x28u)
#define MCPWM_COUNTER_RESET (KITE_HAL_MCPWM_BASE + 0x2Cu)
#define MCPWM_POLARITY (KITE_HAL_MCPWM_BASE + 0x30u)
#define MCPWM_POLARITY_HIGH_SIDE (1u << 0)
#define MCPWM_POLARITY_LOW_SIDE (1u << 1)
#define MCPWM_OVERRIDE0 (KITE_HAL_MCPWM_BASE + 0x34u)
#define MCPWM_CH_CONFIG(ch) (KITE_HAL_MCPWM_BASE + 0x38u + 4u * (ch))
#define MCPWM_CH_CONFIG_OUTPUT_MODE_SHIFT 0u
#define MCPWM_CH_CONFIG_BASE_TIMER_MODE_SHIFT 4u
#define MCPWM_CH_CONFIG_PRE_SCALE_SHIFT 8u
#define MCPWM_CH_CONFIG_POST_SCALE_SHIFT 12u
#define MCPWM_UPDATE0 (KITE_HAL_MCPWM_BASE + 0x50u)
#define MCPWM_UPDATE1 (KITE_HAL_MCPWM_BASE + 0x54u)
#define MCPWM_DUTY(ch) (KITE_HAL_MCPWM_BASE + 0x58u + 4u * (ch))
#define MCPWM_OVERRIDE1 (KITE_HAL_MCPWM_BASE + 0x124u)
#define MCPWM_OVERRIDE2 (KITE_HAL_MCPWM_BASE + 0x13Cu)
#define MCPWM_TIME_BASE (KITE_HAL_MCPWM_BASE + 0x148u)

#define KITE_HAL_PWM_FREQUENCY_HZ 3000u
#define KITE_HAL_PWM_CHANNEL_RED 0u
#define KITE_HAL_PWM_CHANNEL_GREEN 2u
#define KITE_HAL_PWM_CHANNEL_BLUE 3u
#define KITE_HAL_PWM_CHANNELS_MASK \
    ((1u << KITE_HAL_PWM_CHANNEL_RED) | (1u << KITE_HAL_PWM_CHANNEL_GREEN) | (1u << KITE_HAL_PWM_CHANNEL_BLUE))

/* Period in counts of the core clock, fixed at init. */
static uint32_t kite_hal_pwm_period;

static void kite_hal_pwm_channel_config(uint32_t channel) {
    kite_check(channel <= 3);
    chip_write32(MCPWM_PERIOD(channel), kite_hal_pwm_period);
    chip_write32(MCPWM_COUNTER(channel), 0);
    chip_write32(MCPWM_DUTY(channel), 0);
    // Output mode 0, base-timer mode 0, no pre- or post-scaling.
    chip_write32(MCPWM_CH_CONFIG(channel),
                 (0u << MCPWM_CH_CONFIG_OUTPUT_MODE_SHIFT) | (0u << MCPWM_CH_CONFIG_BASE_TIMER_MODE_SHIFT) |
                     (0u << MCPWM_CH_CONFIG_PRE_SCALE_SHIFT) | (0u << MCPWM_CH_CONFIG_POST_SCALE_SHIFT));
    chip_set_bits32(MCPWM_TIME_BASE, 1u << 0);
}

void kite_hal_pwm_init(void) {
    kite_hal_bus_enable(KiteHalBusMCPWM_PCLK);
    chip_write32(MCPWM_POLARITY, MCPWM_POLARITY_HIGH_SIDE | MCPWM_POLARITY_LOW_SIDE);
    kite_hal_pwm_period = SystemCoreClock / KITE_HAL_PWM_FREQUENCY_HZ;
    kite_hal_pwm_channel_config(KITE_HAL_PWM_CHANNEL_RED);
    kite_hal_pwm_channel_config(KITE_HAL_PWM_CHANNEL_GREEN);
    kite_hal_pwm_channel_config(KITE_HAL_PWM_CHANNEL_BLUE);
    chip_write32(MCPWM_UPDATE0, 1);
    chip_write32(MCPWM_UPDATE1, 1);
}

static void kite_hal_pwm_pins(GpioMode mode) {
    const GpioPin* pins[] = {&gpio_pwm_red, &gpio_pwm_green, &gpio_pwm_blue};
    for(size_t i = 0; i < sizeof(pins) / sizeof(pins[0]); i++) {
        const GpioPin* pin = pins[i];
        if(mode == GpioModeInput) {
            kite_hal_gpio_init_simple(pin, GpioModeInput);
        } else {
            kite_hal_gpio_init_ex(pin, mode, GpioPullNo, GpioSpeedHigh, GpioAltFn10PWM_0H);
        }
    }
}

void kite_hal_pwm_start(void) {
    // Lift the output overrides that hold the pins inactive from reset.
    chip_clear_bits32(MCPWM_OVERRIDE0, 1u << 0);
    chip_clear_bits32(MCPWM_OVERRIDE1, 1u << 0);
    chip_clear_bits32(MCPWM_OVERRIDE2, 1u << 0);
    chip_write32(MCPWM_RUN_SET, KITE_HAL_PWM_CHANNELS_MASK);
    kite_hal_pwm_pins(GpioModeOutputPushPull);
}

void kite_hal_pwm_stop(void) {
    kite_hal_pwm_pins(GpioModeInput);
    chip_write32(MCPWM_RUN_CLEAR, KITE_HAL_PWM_CHANNELS_MASK);
    chip_write32(MCPWM_COUNTER_RESET, KITE_HAL_PWM_CHANNELS_MASK);
}

static uint16_t kite_hal_pwm_duty(uint8_t value) { return (uint16_t)(((uint32_t)value * kite_hal_pwm_period) / 256u); }

void kite_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    chip_write_field32(MCPWM_DUTY(KITE_HAL_PWM_CHANNEL_RED), 0, 16, kite_hal_pwm_duty(red));
    chip_write_field32(MCPWM_DUTY(KITE_HAL_PWM_CHANNEL_GREEN), 0, 16, kite_hal_pwm_duty(green));
    chip_write_field32(MCPWM_DUTY(KITE_HAL_PWM_CHANNEL_BLUE), 0, 16, kite_hal_pwm_duty(blue));
}
