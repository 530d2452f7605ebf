/**
 * @file kite_hal_gpio.cpp
 * Pin set-up, levels and edge interrupts for the HP, ULP and UULP pin domains.
 */
#include "kite_hal_gpio.h"

#include "chip/chip_mmio.h"
#include "kite_check.h"
#include "kite_hal_registers.h"
#include "kite_kernel.h"

#define GPIO_HP_PIN_COUNT 76u
#define GPIO_ULP_PIN_COUNT 12u
#define GPIO_UULP_PIN_COUNT 4u
#define GPIO_INTR_CHANNELS 8u

/* Pad configuration (HP: one register per pin; ULP: one field group per four pins). */
#define PADCONFIG_E1_E2_SHIFT 0u
#define PADCONFIG_REN (1u << 4)
#define PADCONFIG_SR_SHIFT 5u
#define PADCONFIG_P1_P2_SHIFT 6u
#define ULP_PAD_CONFIG_REG0 (KITE_HAL_ULP_PAD_CONFIG_BASE + 0x0u)
#define ULP_PAD_CONFIG_REG1 (KITE_HAL_ULP_PAD_CONFIG_BASE + 0x4u)
#define ULP_PAD_RECEIVER_ENABLE (KITE_HAL_ULP_PAD_CONFIG_BASE + 0x8u)
#define ULP_PAD_GROUP2_SHIFT 8u /* fields "_2" of ULP_PAD_CONFIG_REG0 */

/* EGPIO controller: a 16-byte block per pin, then the interrupt channels. */
#define EGPIO_PIN_STRIDE 0x10u
#define EGPIO_GPIO_CONFIG_REG 0x0u
#define EGPIO_BIT_LOAD_REG 0x4u
#define EGPIO_CONFIG_DIRECTION (1u << 0)
#define EGPIO_CONFIG_MODE_SHIFT 1u
#define EGPIO_CONFIG_MODE_WIDTH 4u
#define EGPIO_INTR_BASE 0x1000u
#define EGPIO_INTR_STRIDE 0x8u
#define EGPIO_GPIO_INTR_CTRL 0x0u
#define EGPIO_GPIO_INTR_STATUS 0x4u
#define EGPIO_INTR_PIN_NUMBER_SHIFT 0u
#define EGPIO_INTR_PORT_NUMBER_SHIFT 4u
#define EGPIO_INTR_RISE_EDGE_ENABLE (1u << 8)
#define EGPIO_INTR_FALL_EDGE_ENABLE (1u << 9)
#define EGPIO_INTR_STATUS_INTERRUPT (1u << 0)
#define EGPIO_INTR_STATUS_CLEAR 0x7u /* interrupt, rise and fall status */
#define EGPIO_INTR_MASK_SET (1u << 3)
#define EGPIO_INTR_MASK_CLEAR (1u << 4)

/* Always-on pins: a control word per pin and the always-on block's interrupt registers. */
#define UULP_CTRL_MODE_MASK 0x7u
#define UULP_CTRL_REN (1u << 3)
#define UULP_CTRL_OEN (1u << 4) /* set: output driver off */
#define UULP_CTRL_OUT (1u << 5)
#define UULP_INTR_MASK_SET (KITE_HAL_UULP_INTR_BASE + 0x00u)
#define UULP_INTR_MASK_CLEAR (KITE_HAL_UULP_INTR_BASE + 0x04u)
#define UULP_INTR_CLEAR (KITE_HAL_UULP_INTR_BASE + 0x08u)
#define UULP_INTR_STATUS (KITE_HAL_UULP_INTR_BASE + 0x0Cu)
#define UULP_INTR_CONFIG (KITE_HAL_UULP_INTR_BASE + 0x10u)
#define UULP_INPUT (KITE_HAL_UULP_INTR_BASE + 0x14u)

#define GPIO_ULP_ON_HP_MASK 0x7u

typedef struct {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
} GpioHpUlpInterrupt;

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioUulpInterrupt;

/* Interrupt channels: [0] HP controller, [1] ULP controller; a channel is free while its callback is null. */
typedef struct {
    GpioHpUlpInterrupt hp_ulp[2][GPIO_INTR_CHANNELS];
    GpioUulpInterrupt uulp[GPIO_UULP_PIN_COUNT];
} GpioInterrupt;

static volatile GpioInterrupt gpio_interrupt;

static void kite_hal_gpio_check(const GpioPin* gpio) {
    kite_check(gpio != NULL);
    switch(gpio->type) {
        case GpioTypeHp: kite_check(gpio->pin < GPIO_HP_PIN_COUNT); break;
        case GpioTypeUlp: kite_check(gpio->pin < GPIO_ULP_PIN_COUNT); break;
        case GpioTypeUulp: kite_check(gpio->pin < GPIO_UULP_PIN_COUNT); break;
        default: kite_check(!"unknown pin domain");
    }
}

static uint32_t kite_hal_gpio_controller(const GpioPin* gpio) {
    return gpio->type == GpioTypeHp ? KITE_HAL_EGPIO_BASE : KITE_HAL_ULP_EGPIO_BASE;
}

static uint32_t kite_hal_gpio_pin_reg(const GpioPin* gpio, uint32_t offset) {
    return kite_hal_gpio_controller(gpio) + EGPIO_PIN_STRIDE * gpio->pin + offset;
}

static uint32_t kite_hal_gpio_intr_reg(uint32_t controller, uint32_t channel, uint32_t offset) {
    return controller + EGPIO_INTR_BASE + EGPIO_INTR_STRIDE * channel + offset;
}

static uint32_t kite_hal_gpio_uulp_ctrl(uint8_t pin) { return KITE_HAL_UULP_GPIO_CTRL_BASE + 4u * pin; }

static void kite_hal_gpio_init_hp_pad(const GpioPin* gpio, GpioPull pull, GpioSpeed speed) {
    uint32_t reg = KITE_HAL_HP_PAD_CONFIG_BASE + 4u * gpio->pin;
    chip_set_bits32(reg, PADCONFIG_REN);
    chip_write_field32(reg, PADCONFIG_SR_SHIFT, 1, speed);
    chip_write_field32(reg, PADCONFIG_P1_P2_SHIFT, 2, pull);
    chip_write_field32(reg, PADCONFIG_E1_E2_SHIFT, 2, 0);
}

/* ULP pads share their settings per group of four pins. */
static void kite_hal_gpio_init_ulp_pad(const GpioPin* gpio, GpioPull pull, GpioSpeed speed) {
    chip_set_bits32(ULP_PAD_RECEIVER_ENABLE, 1u << gpio->pin);
    uint32_t reg = gpio->pin < 8 ? ULP_PAD_CONFIG_REG0 : ULP_PAD_CONFIG_REG1;
    unsigned shift = (gpio->pin >= 4 && gpio->pin < 8) ? ULP_PAD_GROUP2_SHIFT : 0u;
    chip_write_field32(reg, shift + PADCONFIG_SR_SHIFT, 1, speed);
    chip_write_field32(reg, shift + PADCONFIG_P1_P2_SHIFT, 2, pull);
    chip_write_field32(reg, shift + PADCONFIG_E1_E2_SHIFT, 2, 0);
}

static void kite_hal_gpio_init_hp_ulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    uint32_t config = kite_hal_gpio_pin_reg(gpio, EGPIO_GPIO_CONFIG_REG);
    chip_write_field32(config, EGPIO_CONFIG_MODE_SHIFT, EGPIO_CONFIG_MODE_WIDTH, alt_fn);
    switch(mode) {
        case GpioModeInput: chip_set_bits32(config, EGPIO_CONFIG_DIRECTION); break;
        case GpioModeOutputPushPull: chip_clear_bits32(config, EGPIO_CONFIG_DIRECTION); break;
        case GpioModeOutputOpenDrain:
            // Released now; turning the direction to output later drives the stored 0.
            chip_set_bits32(config, EGPIO_CONFIG_DIRECTION);
            chip_write32(kite_hal_gpio_pin_reg(gpio, EGPIO_BIT_LOAD_REG), 0);
            break;
        default: kite_check(!"unknown pin mode");
    }
}

static void kite_hal_gpio_init_uulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    uint32_t reg = kite_hal_gpio_uulp_ctrl(gpio->pin);
    uint32_t value = chip_read32(reg);
    value = (value & ~UULP_CTRL_MODE_MASK) | ((uint32_t)alt_fn & UULP_CTRL_MODE_MASK) | UULP_CTRL_REN;
    switch(mode) {
        case GpioModeInput: value |= UULP_CTRL_OEN; break;
        case GpioModeOutputPushPull: value &= ~UULP_CTRL_OEN; break;
        case GpioModeOutputOpenDrain: value = (value | UULP_CTRL_OEN) & ~UULP_CTRL_OUT; break;
        default: kite_check(!"unknown pin mode");
    }
    chip_write32(reg, value);
}

void kite_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    kite_hal_gpio_check(gpio);
    kite_check((unsigned)alt_fn <= GpioAltFnMax);
    kite_check((unsigned)pull <= GpioPullDown);
    KITE_CRITICAL_SECTION {
        switch(gpio->type) {
            case GpioTypeHp:
                kite_hal_gpio_init_hp_pad(gpio, pull, speed);
                kite_hal_gpio_init_hp_ulp(gpio, mode, alt_fn);
                break;
            case GpioTypeUlp:
                kite_hal_gpio_init_ulp_pad(gpio, pull, speed);
                kite_hal_gpio_init_hp_ulp(gpio, mode, alt_fn);
                break;
            default:
                kite_check(pull == GpioPullNo);  // the always-on pads have no pull resistors
                kite_hal_gpio_init_uulp(gpio, mode, alt_fn);
                break;
        }
    }
}

void kite_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    kite_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void kite_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    kite_hal_gpio_init_ex(gpio, mode, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
}

bool kite_hal_gpio_read(const GpioPin* gpio) {
    kite_hal_gpio_check(gpio);
    if(gpio->type == GpioTypeUulp) return (chip_read32(UULP_INPUT) >> gpio->pin) & 1u;
    return chip_read32(kite_hal_gpio_pin_reg(gpio, EGPIO_BIT_LOAD_REG)) != 0;
}

void kite_hal_gpio_write_open_drain(const GpioPin* gpio, bool state) {
    kite_hal_gpio_check(gpio);
    KITE_CRITICAL_SECTION {
        if(gpio->type == GpioTypeUulp) {
            chip_write_field32(kite_hal_gpio_uulp_ctrl(gpio->pin), 4, 1, state);
        } else {
            chip_write_field32(kite_hal_gpio_pin_reg(gpio, EGPIO_GPIO_CONFIG_REG), 0, 1, state);
        }
    }
}

void kite_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    kite_hal_gpio_check(ulp_gpio);
    kite_check(ulp_gpio->type == GpioTypeUlp);
    uint32_t reg = KITE_HAL_ULP_ON_HP_ROUTE_BASE + 4u * ulp_gpio->pin;
    chip_write_field32(reg, 0, 3, (uint32_t)alt_fn & GPIO_ULP_ON_HP_MASK);
}

/* ---- Interrupts ---- */

static void kite_hal_gpio_add_hp_ulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    volatile GpioHpUlpInterrupt* channels = gpio_interrupt.hp_ulp[gpio->type];
    uint32_t channel = 0;
    while(channel < GPIO_INTR_CHANNELS && channels[channel].callback != NULL) channel++;
    kite_check(channel < GPIO_INTR_CHANNELS);
    channels[channel].gpio = gpio;
    channels[channel].context = ctx;
    channels[channel].callback = cb;

    uint32_t controller = kite_hal_gpio_controller(gpio);
    uint32_t ctrl = ((uint32_t)(gpio->pin / 16u) << EGPIO_INTR_PORT_NUMBER_SHIFT) |
                    ((uint32_t)(gpio->pin % 16u) << EGPIO_INTR_PIN_NUMBER_SHIFT);
    if(cond != GpioConditionFall) ctrl |= EGPIO_INTR_RISE_EDGE_ENABLE;
    if(cond != GpioConditionRise) ctrl |= EGPIO_INTR_FALL_EDGE_ENABLE;
    chip_write32(kite_hal_gpio_intr_reg(controller, channel, EGPIO_GPIO_INTR_CTRL), ctrl);
    chip_write32(kite_hal_gpio_intr_reg(controller, channel, EGPIO_GPIO_INTR_STATUS), EGPIO_INTR_MASK_CLEAR);
}

static void kite_hal_gpio_add_uulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    volatile GpioUulpInterrupt* slot = &gpio_interrupt.uulp[gpio->pin];
    slot->context = ctx;
    slot->callback = cb;
    uint32_t enable = 0;
    if(cond != GpioConditionFall) enable |= 1u << gpio->pin;
    if(cond != GpioConditionRise) enable |= 1u << (gpio->pin + 8u);
    chip_set_bits32(UULP_INTR_CONFIG, enable);
    chip_write32(UULP_INTR_MASK_CLEAR, 1u << (gpio->pin + 1u));
}

void kite_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    kite_hal_gpio_check(gpio);
    kite_check(cb != NULL);
    kite_check((unsigned)cond <= GpioConditionRiseFall);
    KITE_CRITICAL_SECTION {
        if(gpio->type == GpioTypeUulp) {
            kite_hal_gpio_add_uulp(gpio, cond, cb, ctx);
        } else {
            kite_hal_gpio_add_hp_ulp(gpio, cond, cb, ctx);
        }
    }
}

static void kite_hal_gpio_remove_hp_ulp(const GpioPin* gpio) {
    volatile GpioHpUlpInterrupt* channels = gpio_interrupt.hp_ulp[gpio->type];
    uint32_t channel = 0;
    while(channel < GPIO_INTR_CHANNELS && (channels[channel].callback == NULL || channels[channel].gpio != gpio)) {
        channel++;
    }
    if(channel == GPIO_INTR_CHANNELS) kite_crash("HP/ULP Gpio not configured as interrupt source");

    uint32_t controller = kite_hal_gpio_controller(gpio);
    chip_write32(kite_hal_gpio_intr_reg(controller, channel, EGPIO_GPIO_INTR_STATUS), EGPIO_INTR_MASK_SET);
    chip_clear_bits32(kite_hal_gpio_intr_reg(controller, channel, EGPIO_GPIO_INTR_CTRL),
                      EGPIO_INTR_RISE_EDGE_ENABLE | EGPIO_INTR_FALL_EDGE_ENABLE);
    channels[channel].callback = NULL;
    channels[channel].context = NULL;
    channels[channel].gpio = NULL;
}

static void kite_hal_gpio_remove_uulp(const GpioPin* gpio) {
    chip_clear_bits32(UULP_INTR_CONFIG, (1u << gpio->pin) | (1u << (gpio->pin + 8u)));
    chip_write32(UULP_INTR_MASK_SET, 1u << (gpio->pin + 1u));
    gpio_interrupt.uulp[gpio->pin].callback = NULL;
    gpio_interrupt.uulp[gpio->pin].context = NULL;
}

void kite_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    kite_hal_gpio_check(gpio);
    KITE_CRITICAL_SECTION {
        if(gpio->type == GpioTypeUulp) {
            kite_hal_gpio_remove_uulp(gpio);
        } else {
            kite_hal_gpio_remove_hp_ulp(gpio);
        }
    }
}

/* ---- Interrupt vectors ---- */

static void kite_hal_gpio_hp_channel_irq(uint32_t channel) {
    volatile GpioHpUlpInterrupt* entry = &gpio_interrupt.hp_ulp[GpioTypeHp][channel];
    GpioExtiCallback callback = entry->callback;
    if(callback != NULL) callback(entry->context);
    chip_write32(kite_hal_gpio_intr_reg(KITE_HAL_EGPIO_BASE, channel, EGPIO_GPIO_INTR_STATUS), EGPIO_INTR_STATUS_CLEAR);
}

extern "C" void kite_hal_gpio_hp0_vector(void) { kite_hal_gpio_hp_channel_irq(0); }
extern "C" void kite_hal_gpio_hp1_vector(void) { kite_hal_gpio_hp_channel_irq(1); }
extern "C" void kite_hal_gpio_hp2_vector(void) { kite_hal_gpio_hp_channel_irq(2); }
extern "C" void kite_hal_gpio_hp3_vector(void) { kite_hal_gpio_hp_channel_irq(3); }
extern "C" void kite_hal_gpio_hp4_vector(void) { kite_hal_gpio_hp_channel_irq(4); }
extern "C" void kite_hal_gpio_hp5_vector(void) { kite_hal_gpio_hp_channel_irq(5); }
extern "C" void kite_hal_gpio_hp6_vector(void) { kite_hal_gpio_hp_channel_irq(6); }
extern "C" void kite_hal_gpio_hp7_vector(void) { kite_hal_gpio_hp_channel_irq(7); }

/* The ULP controller shares one line between its channels. */
extern "C" void kite_hal_gpio_ulp_vector(void) {
    for(uint32_t channel = 0; channel < GPIO_INTR_CHANNELS; channel++) {
        uint32_t status = kite_hal_gpio_intr_reg(KITE_HAL_ULP_EGPIO_BASE, channel, EGPIO_GPIO_INTR_STATUS);
        if((chip_read32(status) & EGPIO_INTR_STATUS_INTERRUPT) == 0) continue;
        volatile GpioHpUlpInterrupt* entry = &gpio_interrupt.hp_ulp[GpioTypeUlp][channel];
        GpioExtiCallback callback = entry->callback;
        if(callback != NULL) callback(entry->context);
        chip_write32(status, EGPIO_INTR_STATUS_CLEAR);
    }
}

extern "C" void kite_hal_gpio_uulp_vector(void) {
    for(uint32_t pin = 0; pin < GPIO_UULP_PIN_COUNT; pin++) {
        uint32_t bit = 1u << (pin + 1u);
        if((chip_read32(UULP_INTR_STATUS) & bit) == 0) continue;
        volatile GpioUulpInterrupt* entry = &gpio_interrupt.uulp[pin];
        GpioExtiCallback callback = entry->callback;
        if(callback != NULL) callback(entry->context);
        chip_write32(UULP_INTR_CLEAR, bit);
    }
}

/* Group interrupts are never enabled. */
extern "C" void kite_hal_gpio_group_vector(void) { kite_crash("Not implemented"); }
