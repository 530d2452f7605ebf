/**
 * @file kite_hal_resources.cpp
 * The board's pin table and the early pin set-up.
 */
#include "kite_hal_resources.h"

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "kite_hal_bus.h"
#include "kite_log.h"

/* Pad selection words that hand the SoC pads to the application core. */
#define KITE_HAL_PAD_SELECTION_0_VALUE 0x003FFDFEu
#define KITE_HAL_PAD_SELECTION_1_VALUE 0x00000FCEu
/* Pin callbacks only signal threads, so their lines may sit at a kernel-aware level. */
#define KITE_HAL_GPIO_IRQ_PRIORITY 5u

// In C++ a namespace-scope const is private to its file by default. These pins are visible
// elsewhere only because the header, included above, declares them extern first.
const GpioPin gpio_pwm_red = {GpioTypeHp, 7};
const GpioPin gpio_ulp_uart_rx = {GpioTypeHp, 8};
const GpioPin gpio_ulp_uart_tx = {GpioTypeHp, 9};
const GpioPin gpio_pwm_green = {GpioTypeHp, 11};
const GpioPin gpio_pwm_blue = {GpioTypeHp, 15};
const GpioPin gpio_sw_tovi = {GpioTypeHp, 50};
const GpioPin gpio_sw_settings = {GpioTypeHp, 51};
const GpioPin gpio_usart0_rts = {GpioTypeHp, 53};
const GpioPin gpio_usart0_tx = {GpioTypeHp, 54};
const GpioPin gpio_usart0_rx = {GpioTypeHp, 55};
const GpioPin gpio_usart0_cts = {GpioTypeHp, 56};
// For UART1 and the encoder, each in-chip HP pin number is the ULP pad number plus 64: ULP 8 pairs
// with HP 72, and ULP 11 with HP 75. Keep the pairs in step.
const GpioPin gpio_i_uart1_rx = {GpioTypeHp, 72};
const GpioPin gpio_i_encoder_a = {GpioTypeHp, 73};
const GpioPin gpio_i_encoder_b = {GpioTypeHp, 74};
const GpioPin gpio_i_uart1_tx = {GpioTypeHp, 75};
const GpioPin gpio_u5_irq = {GpioTypeUlp, 1};
const GpioPin gpio_ulp_2 = {GpioTypeUlp, 2};
const GpioPin gpio_ulp_i_3 = {GpioTypeUlp, 3};
const GpioPin gpio_sw_apps = {GpioTypeUlp, 6};
const GpioPin gpio_sw_status = {GpioTypeUlp, 7};
const GpioPin gpio_uart1_rx = {GpioTypeUlp, 8};
const GpioPin gpio_encoder_a = {GpioTypeUlp, 9};
const GpioPin gpio_encoder_b = {GpioTypeUlp, 10};
const GpioPin gpio_uart1_tx = {GpioTypeUlp, 11};
const GpioPin gpio_sw_off = {GpioTypeUulp, 0};
const GpioPin gpio_sw_ok = {GpioTypeUulp, 1};
const GpioPin gpio_sw_start_pause = {GpioTypeUulp, 2};
const GpioPin gpio_sw_back = {GpioTypeUulp, 3};

// Keys watch both edges, so press and release are both seen. A switch position watches only the
// falling edge, since its active-low contact falls when the switch arrives there. The device field
// tells which union member is valid: button for keys, pos for switch positions.
const InputPin input_pins[] = {
    {&gpio_sw_ok, "Ok", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonOk}},
    {&gpio_sw_back, "Back", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonBack}},
    {&gpio_sw_start_pause, "Start/Pause", GpioConditionRiseFall, InputDeviceButton, {.button = InputButtonStart}},
    {&gpio_sw_tovi, "Switch Tovi", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionTovi}},
    {&gpio_sw_status, "Switch Status", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionStatus}},
    {&gpio_sw_off, "Switch Off", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionOff}},
    {&gpio_sw_apps, "Switch Apps", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionApps}},
    {&gpio_sw_settings, "Switch Settings", GpioConditionFall, InputDeviceSwitch, {.pos = InputSwitchPositionSettings}},
};
// Counted here because the header declares the array without a size, so sizeof cannot work on it
// in other files.
const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);

// The trigger edge in the table's cond field is not applied here; only the caller's mode is.
void kite_hal_resources_init_input_pins(GpioMode mode) {
    for(size_t i = 0; i < input_pins_count; i++) {
        const GpioPin* gpio = input_pins[i].gpio;
        // The always-on pads have no pull resistors; the board pulls them up.
        GpioPull pull = gpio->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        kite_hal_gpio_init(gpio, mode, pull, GpioSpeedLow);
    }
}

void kite_hal_resources_init_early(void) {
    // The pin clocks come first, because the pad and pin writes below need a running block.
    kite_hal_bus_enable(KiteHalBusEGPIO_CLK);
    kite_hal_bus_enable(KiteHalBusUlpEGPIO_CLK_EN);
    chip_write32(CHIP_PAD_SELECT0, KITE_HAL_PAD_SELECTION_0_VALUE);
    chip_write32(CHIP_PAD_SELECT1, KITE_HAL_PAD_SELECTION_1_VALUE);
    // The pads are handed to this core before their pins are configured. Interrupt lines stay
    // untouched until kite_hal_resources_init.
    kite_hal_resources_init_input_pins(GpioModeInput);
}

static void kite_hal_resources_enable_irq(uint32_t irq) {
    // Priority is set before the enable, so a pending interrupt cannot be taken at the line's
    // previous level.
    cpu_nvic_set_priority(irq, KITE_HAL_GPIO_IRQ_PRIORITY);
    cpu_nvic_enable_irq(irq);
}

void kite_hal_resources_init(void) {
    // The eight HP channels have consecutive interrupt numbers, so the base plus 0 to 7 covers
    // them.
    for(uint32_t channel = 0; channel < 8; channel++) kite_hal_resources_enable_irq(CHIP_IRQ_HP_GPIO_CH(0) + channel);
    kite_hal_resources_enable_irq(CHIP_IRQ_ULP_GPIO);
    kite_hal_resources_enable_irq(CHIP_IRQ_UULP_GPIO);
    kite_log_print_format(KiteLogLevelInfo, "KiteHalResources", "Init OK");
}
