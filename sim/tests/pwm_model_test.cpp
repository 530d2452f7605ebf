// PWM model and the light it feeds: duty readout, and every way the light stays dark.
#include <gtest/gtest.h>

#include <vector>

#include "board_test_support.h"

using namespace board_test;
using sim::board::Rgb;

namespace {

// Drives the PWM through its registers as a driver would and compares the resulting board light
// with the colour asked for. The channel and pin tables run in parallel in red, green, blue order,
// so index 1 is green on channel 2 and pin 11. Each test boots the board first, then start_light
// does the whole set-up.
constexpr unsigned kChannels[3] = {0, 2, 3};
constexpr unsigned kPins[3] = {7, 11, 15};
constexpr uint32_t kPeriod = 180000000u / 3000u;  // 3 kHz from the 180 MHz core clock

void pin_function(unsigned pin, uint32_t mode, bool output) {
    // A set direction bit means input, so an output leaves it clear.
    set_reg(CHIP_GPIO_CONFIG(CHIP_HP_GPIO_BASE, pin),
            (mode << CHIP_GPIO_CONFIG_MODE_SHIFT) | (output ? 0u : CHIP_GPIO_CONFIG_DIRECTION));
}

/* The set-up and start a PWM driver performs, then the duties for `rgb`. */
void start_light(Rgb rgb) {
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_POLARITY, CHIP_MCPWM_POLARITY_HIGH_SIDE | CHIP_MCPWM_POLARITY_LOW_SIDE);
    for(unsigned ch : kChannels) set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_PERIOD(ch), kPeriod);
    for(uint32_t offset : {CHIP_MCPWM_OVERRIDE0, CHIP_MCPWM_OVERRIDE1, CHIP_MCPWM_OVERRIDE2}) {
        set_reg(CHIP_MCPWM_BASE + offset, reg(CHIP_MCPWM_BASE + offset) & ~1u);
    }
    // 0xD sets bits 0, 2 and 3, the three channels in use; channel 1 stays stopped.
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_RUN_SET, 0xDu);
    for(unsigned pin : kPins) pin_function(pin, 10, true);
    const uint8_t values[3] = {rgb.r, rgb.g, rgb.b};
    for(unsigned i = 0; i < 3; i++) {
        // Scales 0..255 to the period, rounding down: 255 * 60000 / 256 gives 59765, which still
        // fits in 16 bits.
        set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_DUTY(kChannels[i]), (values[i] * kPeriod / 256u) & 0xFFFFu);
    }
}

class PwmLight : public ::testing::TestWithParam<Rgb> {};

}  // namespace

TEST_P(PwmLight, LightFollowsTheDuties) {
    auto& board = boot();
    std::vector<Rgb> seen;
    board.on_light_change([&](Rgb rgb) { seen.push_back(rgb); });
    start_light(GetParam());
    EXPECT_EQ(board.light(), GetParam());
    if(GetParam() == Rgb{}) {
        // Black equals the dark starting state, so no change may be reported.
        EXPECT_TRUE(seen.empty());
    } else {
        ASSERT_FALSE(seen.empty());
        // Duties are written one channel at a time, so mixed colours may come first; only the last
        // one must match.
        EXPECT_EQ(seen.back(), GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, PwmLight,
                         ::testing::Values(Rgb{255, 0, 128}, Rgb{1, 254, 2}, Rgb{0, 0, 0}, Rgb{255, 255, 255}));

TEST(PwmModel, DutyRegistersHoldTheDriversValues) {
    boot();
    start_light(Rgb{255, 0, 128});
    EXPECT_EQ(chip().pwm.duty(0), 59765u);
    EXPECT_EQ(chip().pwm.duty(2), 0u);
    EXPECT_EQ(chip().pwm.duty(3), 30000u);
    EXPECT_EQ(chip().pwm.period(0), 60000u);
    EXPECT_TRUE(chip().pwm.running(3));
    EXPECT_FALSE(chip().pwm.running(1));
}

TEST(PwmModel, LightStaysDarkUntilStartedAndGoesDarkWhenStopped) {
    auto& board = boot();
    start_light(Rgb{200, 100, 50});
    const Rgb lit{200, 100, 50};
    ASSERT_EQ(board.light(), lit);

    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_OVERRIDE1, 1);  // outputs overridden
    EXPECT_EQ(board.light(), Rgb{});
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_OVERRIDE1, 0);
    EXPECT_EQ(board.light(), lit);

    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_POLARITY, 0);  // active low: the complement shows
    // Each channel shows 256 minus its value, so 200 becomes 56.
    EXPECT_EQ(board.light(), (Rgb{56, 156, 206}));
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_POLARITY, CHIP_MCPWM_POLARITY_HIGH_SIDE);

    pin_function(11, 10, false);  // green's pin back to input
    EXPECT_EQ(board.light(), (Rgb{200, 0, 50}));
    pin_function(11, 0, true);  // a GPIO output, not the PWM
    EXPECT_EQ(board.light(), (Rgb{200, 0, 50}));
    // Gives green back to the PWM, so the next checks see 100 again.
    pin_function(11, 10, true);

    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_RUN_CLEAR, 1u << 0);  // red stopped
    EXPECT_EQ(board.light(), (Rgb{0, 100, 50}));
    // Channel 3 is blue; red is still stopped, which leaves only green.
    set_reg(CHIP_MCPWM_BASE + CHIP_MCPWM_PERIOD(3), 0);  // no period: no output
    EXPECT_EQ(board.light(), (Rgb{0, 100, 0}));
}
