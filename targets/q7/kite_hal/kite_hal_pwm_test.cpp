/**
 * @file kite_hal_pwm_test.cpp
 * The status light's PWM on the simulated board: duties from 8-bit colours,
 * outputs inactive until started and after stopping.
 */
#include <gtest/gtest.h>

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "kite_hal_pwm.h"
#include "kite_hal_test_support.h"

using kite_hal_test::Init;
using kite_hal_test::peek;
using sim::board::Rgb;

namespace {

// Firmware code in the boot lambda sets a colour, starts and stops the PWM, while the test body
// steps the simulation and samples the light between those stages. The two sides take turns
// through static flags, which lambdas without captures can reach. `ready` serves twice: true means
// the colour is set, false again means the PWM has started.
TEST(KiteHalPwm, DutiesFollowTheColourAtThreeKilohertz) {
    static Rgb before_start, started, stopped;
    static bool ready, go, stop;
    sim::board::Board& board = kite_hal_test::boot(Init::Full, [] {
        kite_hal_pwm_set_rgb(255, 0, 128);
        ready = true;
        while(!go) kite_delay_ms(1);
        kite_hal_pwm_start();
        ready = false;
        while(!stop) kite_delay_ms(1);
        kite_hal_pwm_stop();
    });
    ASSERT_EQ(kite_test::run_until([] { return ready; }), sim::RunResult::Done);
    before_start = board.light();
    go = true;
    ASSERT_EQ(kite_test::run_until([] { return !ready; }), sim::RunResult::Done);
    started = board.light();
    // 255 * 60000 / 256 is 59765.6, cut to 59765; 128 gives exactly 30000. The mask keeps the 16
    // duty bits.
    EXPECT_EQ(peek(CHIP_MCPWM_BASE + CHIP_MCPWM_DUTY(0)) & 0xFFFFu, 59765u);
    EXPECT_EQ(peek(CHIP_MCPWM_BASE + CHIP_MCPWM_DUTY(2)) & 0xFFFFu, 0u);
    EXPECT_EQ(peek(CHIP_MCPWM_BASE + CHIP_MCPWM_DUTY(3)) & 0xFFFFu, 30000u);
    for(unsigned ch : {0u, 2u, 3u}) EXPECT_EQ(peek(CHIP_MCPWM_BASE + CHIP_MCPWM_PERIOD(ch)), 60000u) << ch;
    stop = true;
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    stopped = board.light();

    EXPECT_EQ(before_start, Rgb{});  // programmed but not started: dark
    EXPECT_EQ(started, (Rgb{255, 0, 128}));
    EXPECT_EQ(stopped, Rgb{});
}

}  // namespace
