/**
 * @file kite_hal_gpio.cpp
 * Pin set-up, levels and edge interrupts for the HP, ULP and UULP pin domains.
 */
#include "kite_hal_gpio.h"

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "kite_check.h"
#include "kite_kernel.h"

/* An interrupt channel's status bits that a write clears: the interrupt, rise and fall. */
#define GPIO_INTR_STATUS_CLEAR \
    (CHIP_GPIO_INTR_STATUS_INTERRUPT | CHIP_GPIO_INTR_STATUS_RISE | CHIP_GPIO_INTR_STATUS_FALL)

// Configures pins, reads and drives them, and passes edge interrupts on to callbacks. HP and ULP
// pins use the same register layout at two base addresses and share most code, while a UULP pin
// has a control register of its own. Public calls check the pin first, and set-up and callback
// changes then run in a critical section. Registration fills a slot in gpio_interrupt before it
// unmasks the interrupt; the vectors find the callback in that slot, run it and clear the status.
typedef struct {
    const GpioPin* gpio;
    GpioExtiCallback callback;
    void* context;
} GpioHpUlpInterrupt;

// Needs no pin pointer, because the slot's index is the pin number.
typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioUulpInterrupt;

/* Interrupt channels: [0] HP controller, [1] ULP controller; a channel is free while its callback is null. */
typedef struct {
    // Indexed directly with gpio->type, so GpioTypeHp must stay 0 and GpioTypeUlp 1.
    GpioHpUlpInterrupt hp_ulp[2][CHIP_GPIO_CHANNELS];
    GpioUulpInterrupt uulp[CHIP_UULP_PIN_COUNT];
} GpioInterrupt;

// Shared between callers and the interrupt vectors, hence volatile. Static storage starts as zero,
// so every slot is free at boot.
static volatile GpioInterrupt gpio_interrupt;

// Stops the system on a null pin, an unknown domain or a pin number outside its domain. Later
// shifts, register addresses and array indexes rely on this and do not check again.
static void kite_hal_gpio_check(const GpioPin* gpio) {
    kite_check(gpio != NULL);
    switch(gpio->type) {
        case GpioTypeHp: kite_check(gpio->pin < CHIP_HP_PIN_COUNT); break;
        case GpioTypeUlp: kite_check(gpio->pin < CHIP_ULP_PIN_COUNT); break;
        case GpioTypeUulp: kite_check(gpio->pin < CHIP_UULP_PIN_COUNT); break;
        // A string literal is never null, so its negation is false and the check fails, with the
        // text as its expression.
        default: kite_check(!"unknown pin domain");
    }
}

// Only for HP and ULP pins: anything that is not HP gets the ULP base, so UULP pins must be
// handled before this is called.
static uint32_t kite_hal_gpio_controller(const GpioPin* gpio) {
    return gpio->type == GpioTypeHp ? CHIP_HP_GPIO_BASE : CHIP_ULP_GPIO_BASE;
}

// Speed and pull go into their fields untranslated, so the enum values have to match the encoding
// in the register.
static void kite_hal_gpio_init_hp_pad(const GpioPin* gpio, GpioPull pull, GpioSpeed speed) {
    uint32_t reg = CHIP_HP_PAD_CONFIG(gpio->pin);
    chip_set_bits32(reg, CHIP_PAD_REN);
    chip_write_field32(reg, CHIP_PAD_SR, speed);
    chip_write_field32(reg, CHIP_PAD_P1_P2_MASK, pull);
    chip_write_field32(reg, CHIP_PAD_E1_E2_MASK, 0);
}

/* ULP pads share their settings per group of four pins. */
static void kite_hal_gpio_init_ulp_pad(const GpioPin* gpio, GpioPull pull, GpioSpeed speed) {
    // This bit belongs to the pin alone, unlike the settings below.
    chip_set_bits32(CHIP_ULP_PAD_REN, 1u << gpio->pin);
    // Pins 0 to 3 use the first register unshifted, pins 4 to 7 the same register shifted, and
    // pins from 8 the second register unshifted. Pin 5 therefore gets REG0 with the group 2 shift,
    // and pin 9 gets REG1 with shift 0.
    uint32_t reg = gpio->pin < 8 ? CHIP_ULP_PAD_CONFIG_REG0 : CHIP_ULP_PAD_CONFIG_REG1;
    unsigned shift = (gpio->pin >= 4 && gpio->pin < 8) ? CHIP_ULP_PAD_GROUP2_SHIFT : 0u;
    // Applies to the whole group: setting up pin 5 also changes speed and pull of pins 4, 6 and 7,
    // and the last set-up in a group wins.
    chip_write_field32(reg, CHIP_PAD_SR << shift, speed);
    chip_write_field32(reg, CHIP_PAD_P1_P2_MASK << shift, pull);
    chip_write_field32(reg, CHIP_PAD_E1_E2_MASK << shift, 0);
}

static void kite_hal_gpio_init_hp_ulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    uint32_t config = CHIP_GPIO_CONFIG(kite_hal_gpio_controller(gpio), gpio->pin);
    chip_write_field32(config, CHIP_GPIO_CONFIG_MODE_MASK, alt_fn);
    switch(mode) {
        // A set direction bit means input, a cleared one output.
        case GpioModeInput: chip_set_bits32(config, CHIP_GPIO_CONFIG_DIRECTION); break;
        // No level is written here, so the pin drives whatever its output bit already holds.
        case GpioModeOutputPushPull: chip_clear_bits32(config, CHIP_GPIO_CONFIG_DIRECTION); break;
        case GpioModeOutputOpenDrain:
            // Released now; turning the direction to output later drives the stored 0.
            chip_set_bits32(config, CHIP_GPIO_CONFIG_DIRECTION);
            // Written after the pin is released. The other way round, a pin that was an output
            // would be pulled low for a moment.
            chip_write32(CHIP_GPIO_BIT_LOAD(kite_hal_gpio_controller(gpio), gpio->pin), 0);
            break;
        default: kite_check(!"unknown pin mode");
    }
}

// The new value is put together in a variable and written once, so the pin never passes through a
// half-configured state. Bits that are not named here keep their value.
static void kite_hal_gpio_init_uulp(const GpioPin* gpio, GpioMode mode, GpioAltFn alt_fn) {
    uint32_t reg = CHIP_UULP_CTRL(gpio->pin);
    uint32_t value = chip_read32(reg);
    value = (value & ~CHIP_UULP_CTRL_FUNCTION_MASK) | ((uint32_t)alt_fn & CHIP_UULP_CTRL_FUNCTION_MASK) |
            CHIP_UULP_CTRL_REN;
    switch(mode) {
        case GpioModeInput: value |= CHIP_UULP_CTRL_OEN; break;
        case GpioModeOutputPushPull: value &= ~CHIP_UULP_CTRL_OEN; break;
        // Open drain again means released with a stored 0, but here both bits are in the same
        // register and change together.
        case GpioModeOutputOpenDrain: value = (value | CHIP_UULP_CTRL_OEN) & ~CHIP_UULP_CTRL_OUT; break;
        default: kite_check(!"unknown pin mode");
    }
    chip_write32(reg, value);
}

// The full form that the two shorter ones call. Pad settings come before mode and direction, so an
// output starts driving with its pad already set up.
void kite_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    kite_hal_gpio_check(gpio);
    // The casts turn a negative value into a very large one, so a single comparison covers both
    // ends of the range.
    kite_check((unsigned)alt_fn <= GpioAltFnMax);
    kite_check((unsigned)pull <= GpioPullDown);
    // The register updates are read-modify-write, and some registers serve several pins. An
    // interrupt changing another pin in between would have its change overwritten.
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

// GpioPullNo is the one pull setting UULP pins accept, so this form works in every domain.
void kite_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    kite_hal_gpio_init_ex(gpio, mode, GpioPullNo, GpioSpeedLow, GpioAltFnUnused);
}

bool kite_hal_gpio_read(const GpioPin* gpio) {
    kite_hal_gpio_check(gpio);
    // UULP levels share one input register with a bit per pin; the other domains have a word per
    // pin, where any nonzero value means high.
    if(gpio->type == GpioTypeUulp) return (chip_read32(CHIP_UULP_INPUT) & CHIP_UULP_INPUT_BIT(gpio->pin)) != 0;
    return chip_read32(CHIP_GPIO_BIT_LOAD(kite_hal_gpio_controller(gpio), gpio->pin)) != 0;
}

// Changes the direction and never the output level. True releases the line by making the pin an
// input; false makes it an output that drives the 0 stored at set-up, so the pin must have been
// set up as open drain first.
void kite_hal_gpio_write_open_drain(const GpioPin* gpio, bool state) {
    kite_hal_gpio_check(gpio);
    KITE_CRITICAL_SECTION {
        if(gpio->type == GpioTypeUulp) {
            chip_write_field32(CHIP_UULP_CTRL(gpio->pin), CHIP_UULP_CTRL_OEN, state);
        } else {
            chip_write_field32(CHIP_GPIO_CONFIG(kite_hal_gpio_controller(gpio), gpio->pin), CHIP_GPIO_CONFIG_DIRECTION,
                               state);
        }
    }
}

void kite_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn) {
    kite_hal_gpio_check(ulp_gpio);
    kite_check(ulp_gpio->type == GpioTypeUlp);
    // Only the route is written; the ULP pin's own mode and pad settings stay as they are.
    chip_write_field32(CHIP_ULP_ON_HP_ROUTE(ulp_gpio->pin), CHIP_ULP_ON_HP_ROUTE_FUNCTION_MASK, (uint32_t)alt_fn);
}

/* ---- Interrupts ---- */

static void kite_hal_gpio_add_hp_ulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    volatile GpioHpUlpInterrupt* channels = gpio_interrupt.hp_ulp[gpio->type];
    // Takes the lowest free channel, and stops the system when none is left. Channels are not
    // matched to pins, so a pin added twice occupies two of them.
    uint32_t channel = 0;
    while(channel < CHIP_GPIO_CHANNELS && channels[channel].callback != NULL) channel++;
    kite_check(channel < CHIP_GPIO_CHANNELS);
    // The pointer is kept, not a copy of the pin, so the GpioPin must outlive the registration.
    // Removal compares this address.
    channels[channel].gpio = gpio;
    channels[channel].context = ctx;
    channels[channel].callback = cb;

    uint32_t controller = kite_hal_gpio_controller(gpio);
    // The controller wants a port of 16 pins and a position in it: pin 18 becomes port 1, pin 2.
    uint32_t ctrl = chip_field32(CHIP_GPIO_INTR_CTRL_PORT_NUMBER_MASK, gpio->pin / 16u) |
                    chip_field32(CHIP_GPIO_INTR_CTRL_PIN_NUMBER_MASK, gpio->pin % 16u);
    // Each test rules out only the opposite single edge, so GpioConditionRiseFall passes both and
    // enables both.
    if(cond != GpioConditionFall) ctrl |= CHIP_GPIO_INTR_CTRL_RISE_EDGE_ENABLE;
    if(cond != GpioConditionRise) ctrl |= CHIP_GPIO_INTR_CTRL_FALL_EDGE_ENABLE;
    // A plain write, so the port and pin left by the channel's previous user are replaced.
    chip_write32(CHIP_GPIO_INTR_CTRL(controller, channel), ctrl);
    // Unmasked last, when the slot and the edges are ready for the vector.
    chip_write32(CHIP_GPIO_INTR_STATUS(controller, channel), CHIP_GPIO_INTR_STATUS_MASK_CLEAR);
}

static void kite_hal_gpio_add_uulp(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    // The slot is fixed by the pin, so nothing is searched and a second call for the same pin
    // replaces its callback and context.
    volatile GpioUulpInterrupt* slot = &gpio_interrupt.uulp[gpio->pin];
    slot->context = ctx;
    slot->callback = cb;
    uint32_t enable = 0;
    if(cond != GpioConditionFall) enable |= CHIP_UULP_INTR_CONFIG_RISE(gpio->pin);
    if(cond != GpioConditionRise) enable |= CHIP_UULP_INTR_CONFIG_FALL(gpio->pin);
    chip_set_bits32(CHIP_UULP_INTR_CONFIG, enable);
    chip_write32(CHIP_UULP_INTR_MASK_CLEAR, CHIP_UULP_INTR_BIT(gpio->pin));
}

void kite_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx) {
    kite_hal_gpio_check(gpio);
    // A null callback marks a free slot, so storing one would leave the channel open to the next
    // caller.
    kite_check(cb != NULL);
    kite_check((unsigned)cond <= GpioConditionRiseFall);
    // Finding a free channel and claiming it must be one step, or two callers could take the same
    // one.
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
    // Matches the address of the GpioPin, not its contents: an equal copy of the structure is not
    // found, and the call then stops the system.
    while(channel < CHIP_GPIO_CHANNELS && (channels[channel].callback == NULL || channels[channel].gpio != gpio)) {
        channel++;
    }
    if(channel == CHIP_GPIO_CHANNELS) kite_crash("HP/ULP Gpio not configured as interrupt source");

    uint32_t controller = kite_hal_gpio_controller(gpio);
    // Masked before the edges are turned off and the slot is emptied, the reverse of the order
    // used when adding.
    chip_write32(CHIP_GPIO_INTR_STATUS(controller, channel), CHIP_GPIO_INTR_STATUS_MASK_SET);
    chip_clear_bits32(CHIP_GPIO_INTR_CTRL(controller, channel),
                      CHIP_GPIO_INTR_CTRL_RISE_EDGE_ENABLE | CHIP_GPIO_INTR_CTRL_FALL_EDGE_ENABLE);
    // From here on the channel counts as free.
    channels[channel].callback = NULL;
    channels[channel].context = NULL;
    channels[channel].gpio = NULL;
}

// Works on the pin's own slot without a search, so removing a callback that was never added passes
// quietly, unlike in the HP and ULP domains.
static void kite_hal_gpio_remove_uulp(const GpioPin* gpio) {
    chip_clear_bits32(CHIP_UULP_INTR_CONFIG,
                      CHIP_UULP_INTR_CONFIG_RISE(gpio->pin) | CHIP_UULP_INTR_CONFIG_FALL(gpio->pin));
    chip_write32(CHIP_UULP_INTR_MASK_SET, CHIP_UULP_INTR_BIT(gpio->pin));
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
    // Done even without a callback, so that the request does not stay pending.
    chip_write32(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, channel), GPIO_INTR_STATUS_CLEAR);
}

// These vectors only supply the channel number, which must match the slot index used at
// registration.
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
    for(uint32_t channel = 0; channel < CHIP_GPIO_CHANNELS; channel++) {
        uint32_t status = CHIP_GPIO_INTR_STATUS(CHIP_ULP_GPIO_BASE, channel);
        // The status is read anew for each channel, so an edge on a higher channel during an
        // earlier callback is still handled in this pass.
        if((chip_read32(status) & CHIP_GPIO_INTR_STATUS_INTERRUPT) == 0) continue;
        volatile GpioHpUlpInterrupt* entry = &gpio_interrupt.hp_ulp[GpioTypeUlp][channel];
        GpioExtiCallback callback = entry->callback;
        if(callback != NULL) callback(entry->context);
        chip_write32(status, GPIO_INTR_STATUS_CLEAR);
    }
}

extern "C" void kite_hal_gpio_uulp_vector(void) {
    for(uint32_t pin = 0; pin < CHIP_UULP_PIN_COUNT; pin++) {
        uint32_t bit = CHIP_UULP_INTR_BIT(pin);
        if((chip_read32(CHIP_UULP_INTR_STATUS) & bit) == 0) continue;
        volatile GpioUulpInterrupt* entry = &gpio_interrupt.uulp[pin];
        GpioExtiCallback callback = entry->callback;
        if(callback != NULL) callback(entry->context);
        // Only this pin's bit is written, so other pending pins are left for their own turn in the
        // loop.
        chip_write32(CHIP_UULP_INTR_CLEAR, bit);
    }
}

/* Group interrupts are never enabled. */
extern "C" void kite_hal_gpio_group_vector(void) { kite_crash("Not implemented"); }
