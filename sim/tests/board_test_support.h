/**
 * @file board_test_support.h
 * A bare simulated chip for model tests: the board set up, a vector table of
 * handlers registered by the test, the CPU idling in WFI, virtual time. Test
 * code plays the firmware's part by writing registers between runs and in its
 * interrupt handlers (which run on the simulated CPU).
 */
#pragma once

#include <cstdint>
#include <functional>

#include "chip.h"
#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "sim/board.h"
#include "sim/sim.h"

namespace board_test {

constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000 * kUs;

/** Sets up the chip, the board and the test vector table; call once per test (each runs in its own process). */
sim::board::Board& boot(const sim::board::Options& options = sim::board::Options());
sim::chip::Chip& chip();

/** Installs `handler` for interrupt line `line` and enables the line. */
void on_irq(uint32_t line, std::function<void()> handler);

/** Register access from test code, without the CPU's side effects (no time step). */
uint32_t reg(uint32_t address);
void set_reg(uint32_t address, uint32_t value);

/** Runs `fn` in hardware context at absolute simulated time `at_ns`. */
void at(uint64_t at_ns, std::function<void()> fn);
/** Runs the chip until simulated time `at_ns`. */
void run_to(uint64_t at_ns);

/** Zeroed firmware RAM (below 4 GiB), aligned to `align`; its 32-bit address in `address`. */
uint8_t* ram(size_t size, uint32_t* address, size_t align = 16);

/** Sets a UART up: divisor for `baud`, line control `lcr`, FIFOs on, modem control `mcr`. */
void uart_setup(uint32_t base, uint32_t baud, uint32_t lcr = CHIP_UART_LCR_8N1, uint32_t mcr = 0);

}  // namespace board_test
