// The board: switch and keys on their pins, the shared sync line, the log UART's sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_test_support.h"

using namespace board_test;
using sim::board::Key;
using sim::board::Position;

namespace {

/* Reads the five switch contacts as a driver would, with the pulls it sets (true = closed). */
std::vector<bool> switch_contacts() {
    // The order follows the Position enumerators, since the test uses the enumerator's value as an
    // index into this list. The pulls hold an open contact at 1, so a 0 means closed. The middle
    // contact shares its input register with the keys and has to be masked out as bit 0.
    return {
        reg(CHIP_GPIO_BIT_LOAD(CHIP_HP_GPIO_BASE, 50)) == 0,
        reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 7)) == 0,
        (reg(CHIP_UULP_INPUT) & 1u) == 0,
        reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 6)) == 0,
        reg(CHIP_GPIO_BIT_LOAD(CHIP_HP_GPIO_BASE, 51)) == 0,
    };
}

// Without these settings an open contact could read 0 and pass for a closed one, because a pad
// with its receiver off reads low.
void front_panel_inputs() {
    for(unsigned pin : {50u, 51u})
        set_reg(CHIP_HP_PAD_CONFIG(pin), CHIP_PAD_REN | (CHIP_PULL_UP << CHIP_PAD_P1_P2_SHIFT));
    set_reg(CHIP_ULP_PAD_REN, 0xFFF);
    // Group 2 holds ULP pins 4 to 7, which include the contacts on 6 and 7; one pull field serves
    // all four.
    set_reg(CHIP_ULP_PAD_CONFIG_REG0, (CHIP_PULL_UP << CHIP_PAD_P1_P2_SHIFT) << CHIP_ULP_PAD_GROUP2_SHIFT);
    for(unsigned pin = 0; pin < 4; pin++) set_reg(CHIP_UULP_CTRL(pin), CHIP_UULP_CTRL_REN | CHIP_UULP_CTRL_OEN);
}

class SwitchPositions : public ::testing::TestWithParam<Position> {};

}  // namespace

TEST_P(SwitchPositions, ExactlyTheChosenContactIsClosed) {
    auto& board = boot(sim::board::Options{.initial_switch = Position::Off});
    front_panel_inputs();
    board.set_switch(GetParam());
    EXPECT_EQ(board.switch_position(), GetParam());
    std::vector<bool> expected(5, false);
    // Comparing the whole list also catches a second contact closing along with the chosen one.
    expected[static_cast<unsigned>(GetParam())] = true;
    EXPECT_EQ(switch_contacts(), expected);
}

INSTANTIATE_TEST_SUITE_P(All, SwitchPositions,
                         ::testing::Values(Position::Tovi, Position::Status, Position::Off, Position::Apps,
                                           Position::Settings));

TEST(BoardWiring, KeysOnTheAlwaysOnPins) {
    auto& board = boot();
    front_panel_inputs();
    EXPECT_EQ(reg(CHIP_UULP_INPUT), 0xFu);
    // Pressing a key pulls its bit low: with Ok held, the register reads 0xF & ~0x2 = 0xD. The
    // comparison covers all four bits, so a key that disturbed a neighbour would fail too.
    const std::pair<Key, uint32_t> keys[] = {{Key::Ok, 1u << 1}, {Key::Back, 1u << 3}, {Key::Start, 1u << 2}};
    for(const auto& [key, bit] : keys) {
        board.press_key(key);
        EXPECT_TRUE(board.key_pressed(key));
        EXPECT_EQ(reg(CHIP_UULP_INPUT), 0xFu & ~bit);
        board.release_key(key);
        EXPECT_EQ(reg(CHIP_UULP_INPUT), 0xFu);
    }
}

namespace {
struct SyncCase {
    bool device_low;
    bool host_low;
    bool level;
};
class SyncLine : public ::testing::TestWithParam<SyncCase> {};

/* The device's open-drain drive of ULP 1: output latch 0, direction switches between driving and released. */
void device_drive_sync(bool low) {
    // The latch is cleared before the direction changes, so the pin doesn't drive the shared line
    // high. A cleared direction bit means output, a set one means input, which lets go of the
    // line.
    set_reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 1), 0);
    set_reg(CHIP_GPIO_CONFIG(CHIP_ULP_GPIO_BASE, 1), low ? 0u : CHIP_GPIO_CONFIG_DIRECTION);
}
}  // namespace

TEST_P(SyncLine, LevelIsTheAndOfBothEnds) {
    const SyncCase c = GetParam();
    auto& board = boot();
    // The last check reads the line through the pad of ULP 1, which would read 0 with its receiver
    // off.
    set_reg(CHIP_ULP_PAD_REN, 1u << 1);
    device_drive_sync(c.device_low);
    board.host_drive_sync(c.host_low);
    EXPECT_EQ(board.sync_line_level(), c.level);
    EXPECT_EQ(board.device_drives_sync_low(), c.device_low);
    EXPECT_EQ(reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 1)), c.level ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, SyncLine,
                         ::testing::Values(SyncCase{false, false, true}, SyncCase{true, false, false},
                                           SyncCase{false, true, false}, SyncCase{true, true, false}));

TEST(BoardWiring, SyncLineAnnouncesChanges) {
    auto& board = boot();
    std::vector<std::string> seen;
    board.on_sync_change([&](bool level) { seen.push_back(level ? "line high" : "line low"); });
    board.on_device_sync_drive([&](bool low) { seen.push_back(low ? "device low" : "device released"); });
    // The line is already high and released here, so this call adds nothing to the list.
    device_drive_sync(false);
    board.host_drive_sync(true);
    device_drive_sync(true);  // already low: only the device's drive changes
    // The device still holds the line low, so the host letting go announces nothing. The level
    // changes with the next call, where the device's release is reported ahead of the line going
    // high.
    board.host_drive_sync(false);
    device_drive_sync(false);
    EXPECT_EQ(seen, (std::vector<std::string>{"line low", "device low", "device released", "line high"}));
}

TEST(BoardWiring, LogUartBytesReachTheSink) {
    auto& board = boot();
    std::string log;
    board.log_sink([&](uint8_t b) { log += static_cast<char>(b); });
    uart_setup(CHIP_ULP_UART_BASE, 230400);
    for(char c : std::string("Init OK\r\n")) set_reg(CHIP_ULP_UART_BASE + CHIP_UART_THR, static_cast<uint8_t>(c));
    // A character of ten bits at 230400 baud takes about 43.4 us, rounded up to 44. Ten such slots
    // leave room for the nine characters.
    run_to(10 * 44 * kUs);
    EXPECT_EQ(log, "Init OK\r\n");
    // After a halt the board hands out what is still in the FIFO at once.
    for(char c : std::string("crash")) set_reg(CHIP_ULP_UART_BASE + CHIP_UART_THR, static_cast<uint8_t>(c));
    // No simulated time passes between the writes and the check, so the five bytes can reach the
    // sink only through this call.
    board.flush_uarts();
    EXPECT_EQ(log, "Init OK\r\ncrash");
}
