/**
 * @file kite_hal_pwm.cpp
 * The motor-control PWM block driving the RGB status light: channel 0 red,
 * 2 green, 3 blue.
 */
#include "kite_hal_pwm.h"

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "kite_check.h"
#include "kite_hal_bus.h"
#include "kite_hal_clock.h"
#include "kite_hal_resources.h"

/* A register of the PWM block. */
#define MCPWM(reg) (CHIP_MCPWM_BASE + (reg))

// At a 180 MHz core clock this rate gives a period of 180000000 / 3000 = 60000 counts. Channel 1
// is left out, so the run, stop and counter-reset masks come to binary 1101.
#define KITE_HAL_PWM_FREQUENCY_HZ 3000u
#define KITE_HAL_PWM_CHANNEL_RED 0u
#define KITE_HAL_PWM_CHANNEL_GREEN 2u
#define KITE_HAL_PWM_CHANNEL_BLUE 3u
#define KITE_HAL_PWM_CHANNELS_MASK \
    ((1u << KITE_HAL_PWM_CHANNEL_RED) | (1u << KITE_HAL_PWM_CHANNEL_GREEN) | (1u << KITE_HAL_PWM_CHANNEL_BLUE))

/* Period in counts of the core clock, fixed at init. */
static uint32_t kite_hal_pwm_period;

// Reads the stored period, so init must compute that first. Duty starts at 0, which keeps a colour
// dark until one is set.
static void kite_hal_pwm_channel_config(uint32_t channel) {
    kite_check(channel <= 3);
    chip_write32(MCPWM(CHIP_MCPWM_PERIOD(channel)), kite_hal_pwm_period);
    chip_write32(MCPWM(CHIP_MCPWM_COUNTER(channel)), 0);
    chip_write32(MCPWM(CHIP_MCPWM_DUTY(channel)), 0);
    // Output mode 0, base-timer mode 0, no pre- or post-scaling.
    chip_write32(MCPWM(CHIP_MCPWM_CH_CONFIG(channel)), chip_field32(CHIP_MCPWM_CH_CONFIG_OUTPUT_MODE_MASK, 0) |
                                                           chip_field32(CHIP_MCPWM_CH_CONFIG_BASE_TIMER_MODE_MASK, 0) |
                                                           chip_field32(CHIP_MCPWM_CH_CONFIG_PRE_SCALE_MASK, 0) |
                                                           chip_field32(CHIP_MCPWM_CH_CONFIG_POST_SCALE_MASK, 0));
    chip_set_bits32(MCPWM(CHIP_MCPWM_TIME_BASE), CHIP_MCPWM_TIME_BASE_SHARED);
}

void kite_hal_pwm_init(void) {
    kite_hal_bus_enable(KiteHalBusMCPWM_PCLK);
    chip_write32(MCPWM(CHIP_MCPWM_POLARITY), CHIP_MCPWM_POLARITY_HIGH_SIDE | CHIP_MCPWM_POLARITY_LOW_SIDE);
    // Taken from the core clock once; a later clock change would alter the output frequency until
    // init runs again. Duties are returned in 16 bits, so the period should stay within 65535
    // counts.
    kite_hal_pwm_period = SystemCoreClock / KITE_HAL_PWM_FREQUENCY_HZ;
    kite_hal_pwm_channel_config(KITE_HAL_PWM_CHANNEL_RED);
    kite_hal_pwm_channel_config(KITE_HAL_PWM_CHANNEL_GREEN);
    kite_hal_pwm_channel_config(KITE_HAL_PWM_CHANNEL_BLUE);
    chip_write32(MCPWM(CHIP_MCPWM_UPDATE0), 1);
    chip_write32(MCPWM(CHIP_MCPWM_UPDATE1), 1);
}

// Input mode detaches the pins from the PWM; any other mode selects the PWM alternate function
// with no pull. Start and stop share this so that the same three pins are always switched
// together.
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

// The pins are handed over last, once the overrides are lifted and the channels run, so they join
// a PWM that is already going. The duties are not written here: a colour set before the start is
// the one shown.
void kite_hal_pwm_start(void) {
    // Lift the output overrides that hold the pins inactive from reset.
    chip_clear_bits32(MCPWM(CHIP_MCPWM_OVERRIDE0), CHIP_MCPWM_OVERRIDE_FORCE_INACTIVE);
    chip_clear_bits32(MCPWM(CHIP_MCPWM_OVERRIDE1), CHIP_MCPWM_OVERRIDE_FORCE_INACTIVE);
    chip_clear_bits32(MCPWM(CHIP_MCPWM_OVERRIDE2), CHIP_MCPWM_OVERRIDE_FORCE_INACTIVE);
    chip_write32(MCPWM(CHIP_MCPWM_RUN_SET), KITE_HAL_PWM_CHANNELS_MASK);
    kite_hal_pwm_pins(GpioModeOutputPushPull);
}

// Reverses the order of the start: the pins leave the PWM before the channels halt, so a channel
// stopped in mid-period cannot hold a colour lit. The duty registers are not written.
void kite_hal_pwm_stop(void) {
    kite_hal_pwm_pins(GpioModeInput);
    chip_write32(MCPWM(CHIP_MCPWM_RUN_CLEAR), KITE_HAL_PWM_CHANNELS_MASK);
    chip_write32(MCPWM(CHIP_MCPWM_COUNTER_RESET), KITE_HAL_PWM_CHANNELS_MASK);
}

// The product is formed in 32 bits before dividing: with a period of 60000, 128 gives 30000 and
// 255 gives 15300000 / 256 = 59765, rounded down. Before init the period is 0, and so is each
// duty.
static uint16_t kite_hal_pwm_duty(uint8_t value) { return (uint16_t)(((uint32_t)value * kite_hal_pwm_period) / 256u); }

void kite_hal_pwm_set_rgb(uint8_t red, uint8_t green, uint8_t blue) {
    chip_write_field32(MCPWM(CHIP_MCPWM_DUTY(KITE_HAL_PWM_CHANNEL_RED)), CHIP_MCPWM_DUTY_MASK, kite_hal_pwm_duty(red));
    chip_write_field32(MCPWM(CHIP_MCPWM_DUTY(KITE_HAL_PWM_CHANNEL_GREEN)), CHIP_MCPWM_DUTY_MASK,
                       kite_hal_pwm_duty(green));
    chip_write_field32(MCPWM(CHIP_MCPWM_DUTY(KITE_HAL_PWM_CHANNEL_BLUE)), CHIP_MCPWM_DUTY_MASK,
                       kite_hal_pwm_duty(blue));
}
