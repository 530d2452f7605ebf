/**
 * @file chip.cpp
 * Builds the chip: models, their register blocks and the DMA request lines.
 */
#include "chip.h"

namespace sim::chip {

namespace {
// Assembles the chip by giving every register block its address range on the bus and linking two
// UARTs to their DMA channels. The two small functions tell the GPIO controllers which interrupt
// belongs to a channel: HP channels have a number each, ULP channels share one.
uint32_t hp_channel_irq(unsigned ch) { return CHIP_IRQ_HP_GPIO_CH(ch); }
uint32_t ulp_channel_irq(unsigned) { return CHIP_IRQ_ULP_GPIO; }
}  // namespace

// Many models take the bus or the pins in their constructor, so those two are declared first in
// the class.
Chip::Chip(uint64_t rng_seed)
    : pads(pins, bus), hp_gpio(pins, Domain::Hp, hp_channel_irq), ulp_gpio(pins, Domain::Ulp, ulp_channel_irq),
      uulp(pins, bus), ulpclk(CHIP_ULPCLK_SIZE), rng(rng_seed), usart0(CHIP_IRQ_USART0), uart1(CHIP_IRQ_UART1),
      ulp_uart(CHIP_IRQ_ULP_UART), udma(bus, CHIP_IRQ_UDMA0), qei(pins) {
    bus.map(CHIP_HP_GPIO_BASE, CHIP_GPIO_SIZE, &hp_gpio);
    bus.map(CHIP_ULP_GPIO_BASE, CHIP_GPIO_SIZE, &ulp_gpio);
    bus.map(CHIP_M4CLK_BASE, CHIP_M4CLK_SIZE, &m4clk);
    bus.map(CHIP_ULPCLK_BASE, CHIP_ULPCLK_SIZE, &ulpclk);
    bus.map(CHIP_RNG_BASE, CHIP_RNG_SIZE, &rng);
    bus.map(CHIP_USART0_BASE, CHIP_UART_SIZE, &usart0);
    bus.map(CHIP_UART1_BASE, CHIP_UART_SIZE, &uart1);
    bus.map(CHIP_ULP_UART_BASE, CHIP_UART_SIZE, &ulp_uart);
    bus.map(CHIP_UDMA0_BASE, CHIP_UDMA0_SIZE, &udma);
    bus.map(CHIP_MCPWM_BASE, CHIP_MCPWM_SIZE, &pwm);
    bus.map(CHIP_QEI_BASE, CHIP_QEI_SIZE, &qei);

    // ulp_uart is given no DMA channels here.
    usart0.connect_dma(udma, CHIP_UDMA_CH_USART0_RX, CHIP_UDMA_CH_USART0_TX);
    uart1.connect_dma(udma, CHIP_UDMA_CH_UART1_RX, CHIP_UDMA_CH_UART1_TX);
}

}  // namespace sim::chip
