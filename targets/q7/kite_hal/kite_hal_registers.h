/**
 * @file kite_hal_registers.h
 * Register map of the application core's peripherals as far as the HAL uses
 * them: block base addresses, the registers of blocks that several drivers
 * share, and the interrupt lines. Registers used by one driver only are
 * defined in that driver.
 */
#pragma once

#include <stdint.h>

/* ---- Interrupt lines (exception number = line + 16) ---- */
#define KITE_HAL_IRQ_UDMA1 10u
#define KITE_HAL_IRQ_ULP_UART 12u
#define KITE_HAL_IRQ_ULP_GPIO 18u
#define KITE_HAL_IRQ_ULP_GPIO_GROUP 19u
#define KITE_HAL_IRQ_UULP_GPIO 21u
#define KITE_HAL_IRQ_GPDMA 31u
#define KITE_HAL_IRQ_UDMA0 33u
#define KITE_HAL_IRQ_USART0 38u
#define KITE_HAL_IRQ_UART1 39u
#define KITE_HAL_IRQ_QEI 49u
#define KITE_HAL_IRQ_HP_GPIO_GROUP0 50u
#define KITE_HAL_IRQ_HP_GPIO_GROUP1 51u
#define KITE_HAL_IRQ_HP_GPIO_CH0 52u /* channels 0 to 7 on lines 52 to 59 */
#define KITE_HAL_IRQ_NWP 74u         /* a message from the radio processor waits (its SDK's driver) */

/* ---- M4 clock block ---- */
#define KITE_HAL_M4CLK_BASE 0x46000000u
/** Clock gates, plain read/write: gates 0-28, 29-55 and 56-78. */
#define KITE_HAL_M4CLK_CLK_ENABLE0 0x00u
#define KITE_HAL_M4CLK_CLK_ENABLE1 0x04u
#define KITE_HAL_M4CLK_CLK_ENABLE2 0x08u
/** PLL control, one register per PLL: enable bit 0, output frequency in MHz at bits 8-17. */
#define KITE_HAL_M4CLK_SOC_PLL 0x0Cu
#define KITE_HAL_M4CLK_INTF_PLL 0x10u
#define KITE_HAL_M4CLK_I2S_PLL 0x14u
#define KITE_HAL_M4CLK_MODEM_PLL 0x18u
#define KITE_HAL_PLL_ENABLE (1u << 0)
#define KITE_HAL_PLL_OUT_MHZ_SHIFT 8u
#define KITE_HAL_PLL_OUT_MHZ_WIDTH 10u
#define KITE_HAL_PLL_REFERENCE_HZ 40000000u
/** USART0 (source bits 0-2, divider 3-6) and UART1 (source bits 7-9, divider 10-13) clocks. */
#define KITE_HAL_M4CLK_UART_CLK 0x1Cu
/** Core clock source: 0 reference, 1 SoC PLL. */
#define KITE_HAL_M4CLK_CORE_CLK 0x20u
#define KITE_HAL_CORE_CLK_SRC_REFERENCE 0u
#define KITE_HAL_CORE_CLK_SRC_SOC_PLL 1u
/** Bits 25-30: divider of the ULP UART clock path. */
#define KITE_HAL_M4CLK_MISC 0x24u
/** QSPI flash clock. */
#define KITE_HAL_M4CLK_QSPI_CLK 0x28u
/** Switch done and PLL lock flags (read only). */
#define KITE_HAL_M4CLK_STATUS 0x58u
#define KITE_HAL_M4CLK_STATUS_SOC_PLL_LOCK (1u << 0)
#define KITE_HAL_M4CLK_STATUS_INTF_PLL_LOCK (1u << 1)
#define KITE_HAL_M4CLK_STATUS_I2S_PLL_LOCK (1u << 2)
#define KITE_HAL_M4CLK_STATUS_MODEM_PLL_LOCK (1u << 3)
#define KITE_HAL_M4CLK_STATUS_CORE_SWITCH_DONE (1u << 8)
#define KITE_HAL_M4CLK_STATUS_QSPI_SWITCH_DONE (1u << 9)
#define KITE_HAL_M4CLK_STATUS_USART0_SWITCH_DONE (1u << 10)
#define KITE_HAL_M4CLK_STATUS_UART1_SWITCH_DONE (1u << 11)

/* ---- ULP clock block ---- */
#define KITE_HAL_ULPCLK_BASE 0x24041400u
/** Clock gates 79-106, plain read/write. */
#define KITE_HAL_ULPCLK_CLK_ENABLE3 0x00u
/** ULP UART clock source at bits 1-4. */
#define KITE_HAL_ULPCLK_ULP_UART_CLK 0x20u

/* ---- Serial ports ---- */
#define KITE_HAL_USART0_BASE 0x44000000u
#define KITE_HAL_UART1_BASE 0x44000100u
#define KITE_HAL_ULP_UART_BASE 0x24041800u

/* ---- DMA, random generator ---- */
#define KITE_HAL_UDMA0_BASE 0x44030000u
#define KITE_HAL_HWRNG_BASE 0x45090000u

/* ---- Pins ---- */
#define KITE_HAL_HP_PAD_CONFIG_BASE 0x46004000u
#define KITE_HAL_ULP_PAD_CONFIG_BASE 0x2404A000u
#define KITE_HAL_EGPIO_BASE 0x46130000u
#define KITE_HAL_ULP_EGPIO_BASE 0x2404C000u
#define KITE_HAL_UULP_GPIO_CTRL_BASE 0x2404861Cu
#define KITE_HAL_UULP_INTR_BASE 0x12080000u
#define KITE_HAL_ULP_ON_HP_ROUTE_BASE 0x24041460u
#define KITE_HAL_PAD_SELECTION_0 0x41300610u
#define KITE_HAL_PAD_SELECTION_1 0x41300618u

/* ---- Timers ---- */
#define KITE_HAL_MCPWM_BASE 0x47070000u
#define KITE_HAL_QEI_BASE 0x47060000u
