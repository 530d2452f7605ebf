/**
 * @file chip.h
 * All peripheral models of the application core, mapped on the bus and wired
 * to each other (the UARTs' DMA channels). The board (sim/board) builds one.
 */
#pragma once

#include <cstdint>

#include "chip_bus.h"
#include "clock_model.h"
#include "gpio_egpio.h"
#include "gpio_pins.h"
#include "pwm_model.h"
#include "qei_model.h"
#include "rng_model.h"
#include "uart_model.h"
#include "udma_model.h"

namespace sim::chip {

class Chip {
public:
    explicit Chip(uint64_t rng_seed);
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    Bus bus;
    PinBank pins;
    PadsModel pads;
    EgpioController hp_gpio;
    EgpioController ulp_gpio;
    UulpModel uulp;
    ClockModel m4clk;
    StorageRegion ulpclk;
    RngModel rng;
    UartModel usart0;
    UartModel uart1;
    UartModel ulp_uart;
    UdmaModel udma;
    PwmModel pwm;
    QeiModel qei;
};

}  // namespace sim::chip
