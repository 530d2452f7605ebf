/**
 * @file kite_hal_gpio.h
 * Pins of the application core in their three domains (HP: the SoC's EGPIO
 * controller; ULP: the low-power domain's EGPIO controller; UULP: the four
 * always-on pins of the power-management block), and their edge interrupts.
 *
 * A pin is identified by the address of its constant GpioPin object.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    GpioTypeHp = 0,
    GpioTypeUlp = 1,
    GpioTypeUulp = 2,
} GpioType;

typedef struct {
    uint8_t type; /**< GpioType */
    uint8_t pin;
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedHigh = 1,
} GpioSpeed;

typedef enum {
    GpioConditionRise = 0,
    GpioConditionFall = 1,
    GpioConditionRiseFall = 2,
} GpioCondition;

/** The pin's function number, 0 to 15. */
typedef enum {
    GpioAltFnUnused = 0,
    GpioAltFn2USART0_CLK = 2,
    GpioAltFn2USART0_TX = 2,
    GpioAltFn2USART0_RX = 2,
    GpioAltFn2USART0_RTS = 2,
    GpioAltFn2USART0_CTS = 2,
    GpioAltFn3QEI_PHA = 3,
    GpioAltFn3QEI_PHB = 3,
    GpioAltFn3ULP_UART_RX = 3,
    GpioAltFn3ULP_UART_TX = 3,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_8 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_9 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_10 = 6,
    GpioAltFn6SOCPERH_ON_ULP_GPIO_11 = 6,
    GpioAltFn6UART1_RX = 6,
    GpioAltFn9UART1_TX = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_2 = 9,
    GpioAltFn9ULPPERH_ON_SOC_GPIO_3 = 9,
    GpioAltFn10PWM_0H = 10,
    GpioAltFn10PWM_2H = 10,
    GpioAltFn10PWM_3H = 10,
    GpioAltFnMax = 15,
} GpioAltFn;

/** Called in interrupt context; may only signal threads. */
typedef void (*GpioExtiCallback)(void* context);

/** Configures a pin (in a kite critical section). A null pin, an unknown domain or a
 * pull on a UULP pin is a kite_check failure. ULP pads share pull and speed per group of four. */
void kite_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
/** Function 0. */
void kite_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);
/** No pull, low speed, function 0. */
void kite_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/** Pin level. */
bool kite_hal_gpio_read(const GpioPin* gpio);
/** true releases the pin, false drives it low. */
void kite_hal_gpio_write_open_drain(const GpioPin* gpio, bool state);
/** Routes a ULP pin onto its HP counterpart with a 3-bit function. */
void kite_hal_gpio_enable_ulp_on_hp(const GpioPin* ulp_gpio, GpioAltFn alt_fn);

/** Takes a free interrupt channel of the pin's controller (none free is a kite_check failure). */
void kite_hal_gpio_add_int_callback(const GpioPin* gpio, GpioCondition cond, GpioExtiCallback cb, void* ctx);
/** Frees the pin's interrupt channel; a pin without one stops the system. */
void kite_hal_gpio_remove_int_callback(const GpioPin* gpio);

#ifdef __cplusplus
}
#endif
