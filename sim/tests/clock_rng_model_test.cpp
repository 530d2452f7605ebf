// Clock block (switch done, PLL lock) and the random number generator.
#include <gtest/gtest.h>

#include <vector>

#include "board_test_support.h"

using namespace board_test;

TEST(ClockModel, SwitchesReportDoneAfterAMoment) {
    boot();
    const uint32_t status = CHIP_M4CLK_BASE + CHIP_M4CLK_STATUS;
    EXPECT_NE(reg(status) & CHIP_M4CLK_STATUS_SOC_PLL_LOCK, 0u);  // as the boot loader leaves it
    EXPECT_EQ(chip().m4clk.core_clock_hz(), 180000000u);
    run_to(kUs);
    set_reg(CHIP_M4CLK_BASE + CHIP_M4CLK_UART_CLK, 1u << CHIP_M4CLK_UART_CLK_USART0_SRC_SHIFT);
    EXPECT_EQ(reg(status) & CHIP_M4CLK_STATUS_USART0_SWITCH_DONE, 0u);
    EXPECT_NE(reg(status) & CHIP_M4CLK_STATUS_UART1_SWITCH_DONE, 0u);
    run_to(sim::now_ns() + sim::chip::ClockModel::kSwitchNs);
    EXPECT_NE(reg(status) & CHIP_M4CLK_STATUS_USART0_SWITCH_DONE, 0u);

    // Core on the reference while the interface PLL starts, then back.
    set_reg(CHIP_M4CLK_BASE + CHIP_M4CLK_CORE_CLK, CHIP_M4CLK_CORE_CLK_SRC_REFERENCE);
    EXPECT_EQ(chip().m4clk.core_clock_hz(), CHIP_PLL_REFERENCE_HZ);
    set_reg(CHIP_M4CLK_BASE + CHIP_M4CLK_INTF_PLL, CHIP_PLL_ENABLE | (160u << CHIP_PLL_OUT_MHZ_SHIFT));
    EXPECT_EQ(reg(status) & CHIP_M4CLK_STATUS_INTF_PLL_LOCK, 0u);
    run_to(sim::now_ns() + sim::chip::ClockModel::kPllLockNs);
    EXPECT_NE(reg(status) & CHIP_M4CLK_STATUS_INTF_PLL_LOCK, 0u);
    set_reg(CHIP_M4CLK_BASE + CHIP_M4CLK_INTF_PLL, CHIP_PLL_ENABLE | (900u << CHIP_PLL_OUT_MHZ_SHIFT));
    run_to(sim::now_ns() + 10 * sim::chip::ClockModel::kPllLockNs);
    EXPECT_EQ(reg(status) & CHIP_M4CLK_STATUS_INTF_PLL_LOCK, 0u);  // out of range: never locks
    set_reg(CHIP_M4CLK_BASE + CHIP_M4CLK_CORE_CLK, CHIP_M4CLK_CORE_CLK_SRC_SOC_PLL);
    EXPECT_EQ(chip().m4clk.core_clock_hz(), 180000000u);
    EXPECT_EQ(reg(status) & CHIP_M4CLK_STATUS_MODEM_PLL_LOCK, 0u);
}

TEST(RngModel, WordsOnlyWhileOnAndRepeatableFromTheSeed) {
    boot(sim::board::Options{.rng_seed = 42});
    EXPECT_EQ(reg(CHIP_RNG_BASE + CHIP_RNG_DATA), 0u);
    set_reg(CHIP_RNG_BASE + CHIP_RNG_CTRL, CHIP_RNG_CTRL_ENABLE);
    std::vector<uint32_t> words;
    for(int i = 0; i < 8; i++) words.push_back(reg(CHIP_RNG_BASE + CHIP_RNG_DATA));
    // A second generator from the same seed gives the same words; another seed does not.
    sim::chip::RngModel same(42), other(43);
    same.write32(CHIP_RNG_CTRL, 1);
    other.write32(CHIP_RNG_CTRL, 1);
    std::vector<uint32_t> again, different;
    for(int i = 0; i < 8; i++) {
        again.push_back(same.read32(CHIP_RNG_DATA));
        different.push_back(other.read32(CHIP_RNG_DATA));
    }
    EXPECT_EQ(words, again);
    EXPECT_NE(words, different);
    EXPECT_NE(words[0], words[1]);
}
