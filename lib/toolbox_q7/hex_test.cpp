/*
 * Checks the digit decoder on accepted characters, on refused ones and on a null output pointer.
 * The first two tests preset the output to see whether it was written; the last runs the call on a
 * simulated thread and expects the system to halt.
 */
#include <gtest/gtest.h>

#include "hex.h"
#include "kite_test_support.h"

namespace {

TEST(HexTest, DecodesDigitsOfEitherCase) {
    struct Case {
        char c;
        uint8_t value;
    } cases[] = {{'0', 0}, {'7', 7}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'c', 12}, {'f', 15}};
    for(const auto& c : cases) {
        // 0xEE lies outside 0 to 15, so it cannot pass for a decoded digit.
        uint8_t nibble = 0xEE;
        EXPECT_TRUE(hex_char_to_hex_nibble(c.c, &nibble)) << c.c;
        EXPECT_EQ(nibble, c.value) << c.c;
    }
}

TEST(HexTest, RefusesOtherCharactersAndKeepsTheNibble) {
    // The neighbours of each accepted range, and bytes outside ASCII.
    for(char c : {'/', ':', '@', 'G', '`', 'g', 'x', ' ', '\0', (char)0xC1, (char)0xFF}) {
        uint8_t nibble = 0xEE;
        EXPECT_FALSE(hex_char_to_hex_nibble(c, &nibble)) << int(c);
        EXPECT_EQ(nibble, 0xEE) << int(c);
    }
}

TEST(HexTest, NullNibbleStopsTheSystem) {
    kite_test::boot_thread([] { hex_char_to_hex_nibble('a', nullptr); });
    // The condition never holds, so it cannot end the run as done.
    EXPECT_EQ(kite_test::run_until([] { return false; }), sim::RunResult::Halted);
    EXPECT_TRUE(kite_test::log_contains("kite_check failed"));
}

}  // namespace
