// GPIO models: HP channels with their own lines, the ULP controller's shared line,
// the always-on pins, ULP pad groups.
#include <gtest/gtest.h>

#include <vector>

#include "board_test_support.h"

using namespace board_test;
using sim::board::Key;
using sim::board::Position;
using sim::chip::Domain;
using sim::chip::Drive;

namespace {

struct Event {
    unsigned channel;
    uint32_t status;
    uint64_t ns;
    // Compares all three fields, so an expected event must match to the nanosecond.
    bool operator==(const Event&) const = default;
};

void hp_input_pullup(unsigned pin) {
    set_reg(CHIP_HP_PAD_CONFIG(pin), CHIP_PAD_REN | (CHIP_PULL_UP << CHIP_PAD_P1_P2_SHIFT));
    set_reg(CHIP_GPIO_CONFIG(CHIP_HP_GPIO_BASE, pin), CHIP_GPIO_CONFIG_DIRECTION);
}

// The channel register takes the pin as port and number: pin 47 is port 2, number 15. The edges
// are chosen before the mask is cleared, so the channel isn't opened with its old selection.
void arm_channel(uint32_t base, unsigned ch, unsigned pin, bool rise, bool fall) {
    uint32_t ctrl = (pin % 16) << CHIP_GPIO_INTR_CTRL_PIN_NUMBER_SHIFT | (pin / 16)
                                                                             << CHIP_GPIO_INTR_CTRL_PORT_NUMBER_SHIFT;
    if(rise) ctrl |= CHIP_GPIO_INTR_CTRL_RISE_EDGE_ENABLE;
    if(fall) ctrl |= CHIP_GPIO_INTR_CTRL_FALL_EDGE_ENABLE;
    set_reg(CHIP_GPIO_INTR_CTRL(base, ch), ctrl);
    set_reg(CHIP_GPIO_INTR_STATUS(base, ch), CHIP_GPIO_INTR_STATUS_MASK_CLEAR);
}

uint32_t hp_level(unsigned pin) { return reg(CHIP_GPIO_BIT_LOAD(CHIP_HP_GPIO_BASE, pin)); }
uint32_t ulp_level(unsigned pin) { return reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, pin)); }

struct ChannelCase {
    unsigned channel;
    unsigned pin;
    bool rise;
    bool fall;
};

constexpr uint32_t kFallStatus = CHIP_GPIO_INTR_STATUS_INTERRUPT | CHIP_GPIO_INTR_STATUS_FALL;
constexpr uint32_t kRiseStatus = CHIP_GPIO_INTR_STATUS_INTERRUPT | CHIP_GPIO_INTR_STATUS_RISE;

}  // namespace

TEST(GpioModel, HpChannelsRaiseTheirOwnLinesOnTheirEdges) {
    boot();
    // Pins across all five ports, every edge selection.
    const ChannelCase cases[] = {{0, 3, true, false},  {1, 17, false, true}, {2, 33, true, true},  {3, 47, false, true},
                                 {4, 63, true, false}, {5, 64, true, true},  {6, 75, false, true}, {7, 20, true, true}};
    std::vector<Event> events;
    for(const ChannelCase& c : cases) {
        hp_input_pullup(c.pin);
        arm_channel(CHIP_HP_GPIO_BASE, c.channel, c.pin, c.rise, c.fall);
        // The channel number is captured by value because `c` ends with its loop pass, while the
        // handler runs later in run_to.
        on_irq(CHIP_IRQ_HP_GPIO_CH(c.channel), [&events, ch = c.channel] {
            // The time is read first, since the CPU's register accesses below move simulated time
            // on and the event would no longer match the moment of the edge.
            uint64_t now = sim::now_ns();
            uint32_t status = chip_read32(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, ch));
            // Writing 7 clears the interrupt, rise and fall bits; the copy in `status` still tells
            // which edge it was.
            chip_write32(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, ch), 7);
            events.push_back({ch, status & 7, now});
        });
    }
    std::vector<Event> expected;
    uint64_t t = kMs;
    for(const ChannelCase& c : cases) {
        EXPECT_EQ(hp_level(c.pin), 1u) << "pin " << c.pin;
        // Each case takes 2 ms: the first falls at 1 ms and rises at 2 ms, the second falls at 3
        // ms and rises at 4 ms. Both edges are produced for every channel, so an edge that isn't
        // enabled shows up as an extra event.
        at(t, [pin = c.pin] { chip().pins.set_external(Domain::Hp, pin, Drive::Low); });
        if(c.fall) expected.push_back({c.channel, kFallStatus, t});
        at(t + kMs, [pin = c.pin] { chip().pins.set_external(Domain::Hp, pin, Drive::None); });
        if(c.rise) expected.push_back({c.channel, kRiseStatus, t + kMs});
        t += 2 * kMs;
    }
    run_to(t + kMs);
    EXPECT_EQ(events, expected);
}

TEST(GpioModel, MaskedChannelLatchesAndRaisesOnUnmask) {
    boot();
    hp_input_pullup(30);
    arm_channel(CHIP_HP_GPIO_BASE, 2, 30, false, true);
    // arm_channel leaves the channel unmasked, so it is masked again before the edge comes.
    set_reg(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, 2), CHIP_GPIO_INTR_STATUS_MASK_SET);
    int calls = 0;
    on_irq(CHIP_IRQ_HP_GPIO_CH(2), [&] {
        calls++;
        chip_write32(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, 2), 7);
    });
    chip().pins.set_external(Domain::Hp, 30, Drive::Low);
    run_to(kMs);
    EXPECT_EQ(calls, 0);
    // The edge is kept in the status register next to the mask bit, though the handler hasn't run.
    EXPECT_EQ(reg(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, 2)), kFallStatus | CHIP_GPIO_INTR_STATUS_MASK_SET);
    // No new edge occurs here: unmasking alone raises the line for the latched one.
    at(2 * kMs, [] { set_reg(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, 2), CHIP_GPIO_INTR_STATUS_MASK_CLEAR); });
    run_to(3 * kMs);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reg(CHIP_GPIO_INTR_STATUS(CHIP_HP_GPIO_BASE, 2)), 0u);
    // Edge enables cleared: the pin no longer reaches the channel.
    set_reg(CHIP_GPIO_INTR_CTRL(CHIP_HP_GPIO_BASE, 2), 30 % 16 | (30 / 16) << 4);
    // The pin is still low from the first edge, so it has to be let go before it can fall again.
    at(4 * kMs, [] { chip().pins.set_external(Domain::Hp, 30, Drive::None); });
    at(5 * kMs, [] { chip().pins.set_external(Domain::Hp, 30, Drive::Low); });
    run_to(6 * kMs);
    EXPECT_EQ(calls, 1);
}

TEST(GpioModel, UlpChannelsShareOneLine) {
    auto& board = boot();
    set_reg(CHIP_ULP_PAD_REN, 0xFFF);
    set_reg(CHIP_ULP_PAD_CONFIG_REG0, (CHIP_PULL_UP << CHIP_PAD_P1_P2_SHIFT) << CHIP_ULP_PAD_GROUP2_SHIFT);
    for(unsigned pin : {6u, 7u}) set_reg(CHIP_GPIO_CONFIG(CHIP_ULP_GPIO_BASE, pin), CHIP_GPIO_CONFIG_DIRECTION);
    // Channels and pins are crossed on purpose of the check below: channel 0 watches pin 6 and
    // channel 1 pin 7, so an event that reported the pin in place of the channel would not match.
    arm_channel(CHIP_ULP_GPIO_BASE, 0, 6, false, true);  // switch Apps
    arm_channel(CHIP_ULP_GPIO_BASE, 1, 7, false, true);  // switch Status
    std::vector<Event> events;
    on_irq(CHIP_IRQ_ULP_GPIO, [&] {
        uint64_t now = sim::now_ns();
        // All channels arrive on one line, so the handler has to look through them and skip those
        // without a pending interrupt.
        for(unsigned ch = 0; ch < CHIP_GPIO_CHANNELS; ch++) {
            uint32_t status = chip_read32(CHIP_GPIO_INTR_STATUS(CHIP_ULP_GPIO_BASE, ch));
            if((status & CHIP_GPIO_INTR_STATUS_INTERRUPT) == 0) continue;
            chip_write32(CHIP_GPIO_INTR_STATUS(CHIP_ULP_GPIO_BASE, ch), 7);
            events.push_back({ch, status & 7, now});
        }
    });
    EXPECT_EQ(ulp_level(6), 1u);
    EXPECT_EQ(ulp_level(7), 1u);
    at(kMs, [&] { board.set_switch(Position::Status); });
    at(2 * kMs, [&] { board.set_switch(Position::Apps); });  // Status rises (not enabled), Apps falls
    run_to(3 * kMs);
    EXPECT_EQ(events, (std::vector<Event>{{1, kFallStatus, kMs}, {0, kFallStatus, 2 * kMs}}));
}

TEST(GpioModel, UulpKeysRaiseTheAlwaysOnLine) {
    auto& board = boot();
    for(unsigned pin = 0; pin < 4; pin++) set_reg(CHIP_UULP_CTRL(pin), CHIP_UULP_CTRL_REN | CHIP_UULP_CTRL_OEN);
    EXPECT_EQ(reg(CHIP_UULP_INPUT), 0xFu);  // board pull-ups, switch not at Off
    // Ok (pin 1) both edges, Back (pin 3) falling only; Start (pin 2) not enabled.
    set_reg(CHIP_UULP_INTR_CONFIG, (1u << 1) | (1u << (1 + 8)) | (1u << (3 + 8)));
    // In the configuration above, bits 0 to 3 enable rising edges and bits 8 to 11 falling ones:
    // Ok uses bits 1 and 9, Back bit 11. Masks are kept separately and are cleared here for these
    // two pins.
    set_reg(CHIP_UULP_INTR_MASK_CLEAR, CHIP_UULP_INTR_BIT(1) | CHIP_UULP_INTR_BIT(3));
    std::vector<std::pair<uint32_t, uint64_t>> events;
    on_irq(CHIP_IRQ_UULP_GPIO, [&] {
        uint64_t now = sim::now_ns();
        uint32_t status = chip_read32(CHIP_UULP_INTR_STATUS);
        for(unsigned pin = 0; pin < 4; pin++) {
            if((status & CHIP_UULP_INTR_BIT(pin)) == 0) continue;
            // Clears just the pin being handled, so another pin's latched bit stays until its own
            // turn.
            chip_write32(CHIP_UULP_INTR_CLEAR, CHIP_UULP_INTR_BIT(pin));
            events.push_back({pin, now});
        }
    });
    at(1 * kMs, [&] { board.press_key(Key::Ok); });
    at(2 * kMs, [&] { board.press_key(Key::Start); });
    at(3 * kMs, [&] { board.press_key(Key::Back); });
    run_to(3 * kMs + 500 * kUs);
    // Read between the last press and the first release. Pins 1, 2 and 3 are held low, which
    // leaves bit 0, the open Off contact.
    EXPECT_EQ(reg(CHIP_UULP_INPUT), 0x1u);  // pressed keys read 0
    at(4 * kMs, [&] { board.release_key(Key::Ok); });
    at(5 * kMs, [&] { board.release_key(Key::Back); });
    run_to(6 * kMs);
    // Ok reports its press and its release, Back its press alone. Start leaves no entry although
    // its level changed.
    EXPECT_EQ(events, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 1 * kMs}, {3, 3 * kMs}, {1, 4 * kMs}}));

    // A masked pin latches its status without raising the line; unmasking raises it.
    set_reg(CHIP_UULP_INTR_MASK_SET, CHIP_UULP_INTR_BIT(1));
    board.press_key(Key::Ok);
    run_to(7 * kMs);
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(reg(CHIP_UULP_INTR_STATUS), CHIP_UULP_INTR_BIT(1));
    at(8 * kMs, [] { set_reg(CHIP_UULP_INTR_MASK_CLEAR, CHIP_UULP_INTR_BIT(1)); });
    run_to(9 * kMs);
    ASSERT_EQ(events.size(), 4u);
    // The time is that of the unmasking, not of the key press before it.
    EXPECT_EQ(events[3], (std::pair<uint32_t, uint64_t>{1, 8 * kMs}));
}

/* Pull settings of ULP pads are shared by groups of four: configuring one pin
 * of a group changes all four, and no other. */
class UlpPadGroups : public ::testing::TestWithParam<unsigned> {};

TEST_P(UlpPadGroups, PullOfOnePinSetsItsGroup) {
    const unsigned pin = GetParam();
    boot();
    set_reg(CHIP_ULP_PAD_REN, 0xFFF);
    std::vector<uint32_t> before;
    // Taken with the receivers already on, so a difference later on comes from the pull setting
    // alone.
    for(unsigned n = 0; n < 12; n++) before.push_back(ulp_level(n));
    // What a driver does for one pin: a read-modify-write of its group's pull field.
    const uint32_t address = pin < 8 ? CHIP_ULP_PAD_CONFIG_REG0 : CHIP_ULP_PAD_CONFIG_REG1;
    // Pins 4 to 7 use the upper field of the first register. Pins 0 to 3 and 8 to 11 use the lower
    // field of the first and the second register.
    const uint32_t shift = (pin >= 4 && pin < 8 ? CHIP_ULP_PAD_GROUP2_SHIFT : 0) + CHIP_PAD_P1_P2_SHIFT;
    // Clears the two-bit field before setting it and writes the other group's bits back unchanged;
    // a plain write would reset their pulls.
    set_reg(address, (reg(address) & ~(3u << shift)) | (CHIP_PULL_UP << shift));
    for(unsigned n = 0; n < 12; n++) {
        // Integer division gives the group: pin 5 is in group 1, which covers pins 4 to 7.
        const bool in_group = n / 4 == pin / 4;
        EXPECT_EQ(ulp_level(n), in_group ? 1u : before[n]) << "ULP pin " << n;
    }
}

// One pin from each of the three groups.
INSTANTIATE_TEST_SUITE_P(Pins, UlpPadGroups, ::testing::Values(2u, 5u, 9u));

TEST(GpioModel, ReceiverOffReadsLowAndDrivenOutputsReadBack) {
    boot();
    set_reg(CHIP_HP_PAD_CONFIG(40), CHIP_PULL_UP << CHIP_PAD_P1_P2_SHIFT);  // pulled up, receiver off
    EXPECT_EQ(hp_level(40), 0u);
    set_reg(CHIP_HP_PAD_CONFIG(40), CHIP_PAD_REN | (CHIP_PULL_UP << CHIP_PAD_P1_P2_SHIFT));
    EXPECT_EQ(hp_level(40), 1u);
    set_reg(CHIP_GPIO_CONFIG(CHIP_HP_GPIO_BASE, 40), 0);  // output, latch 0
    EXPECT_EQ(hp_level(40), 0u);
    set_reg(CHIP_GPIO_BIT_LOAD(CHIP_HP_GPIO_BASE, 40), 1);
    EXPECT_EQ(hp_level(40), 1u);
    chip().pins.set_external(Domain::Hp, 40, Drive::Low);  // a closed contact wins
    // The output latch is still 1, so this 0 comes from the external contact.
    EXPECT_EQ(hp_level(40), 0u);
    EXPECT_EQ(reg(CHIP_GPIO_WORD_LOAD(CHIP_HP_GPIO_BASE, 40)), 0u);
    // A peripheral function takes the pin from the GPIO output.
    chip().pins.set_external(Domain::Hp, 40, Drive::None);
    set_reg(CHIP_GPIO_CONFIG(CHIP_HP_GPIO_BASE, 40), 2u << CHIP_GPIO_CONFIG_MODE_SHIFT);
    set_reg(CHIP_GPIO_BIT_LOAD(CHIP_HP_GPIO_BASE, 40), 0);
    // The GPIO latch is 0 and the direction still says output, yet the pin reads 1: the pull-up
    // sets the level once the GPIO output is disconnected.
    EXPECT_EQ(hp_level(40), 1u);
    EXPECT_EQ(reg(CHIP_GPIO_CONFIG(CHIP_HP_GPIO_BASE, 40)), 2u << CHIP_GPIO_CONFIG_MODE_SHIFT);
}
