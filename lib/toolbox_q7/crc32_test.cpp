/*
 * Checks crc32_calc_buffer against known zlib results, then checks the properties callers rely on
 * when they feed data in pieces. Empty input must return the starting value, and a split at any
 * position must give the same result as a single call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crc32.h"

namespace {

TEST(Crc32Test, MatchesZlib) {
    std::string all_bytes;
    for(int i = 0; i < 256; i++) all_bytes.push_back((char)i);
    struct Case {
        // A std::string carries its length, so the rows containing zero bytes are hashed in full.
        std::string data;
        uint32_t expected;  // zlib.crc32(data)
    } cases[] = {
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {"\xff\xff\xff\xff", 0xFFFFFFFFu},
        {all_bytes, 0x29058C73u},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(crc32_calc_buffer(0, c.data.data(), c.data.size()), c.expected) << c.data.size() << " bytes";
    }
}

TEST(Crc32Test, EmptyBufferKeepsTheValue) {
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32Test, ChainingEqualsOneCall) {
    const char* data = "123456789";
    // Splits 0 and 9 make one of the two pieces empty.
    for(size_t split = 0; split <= 9; split++) {
        uint32_t first = crc32_calc_buffer(0, data, split);
        EXPECT_EQ(crc32_calc_buffer(first, data + split, 9 - split), 0xCBF43926u) << "split at " << split;
    }
    // Continuing from an arbitrary value follows zlib too: crc32(b"456789", 0x12345678).
    EXPECT_EQ(crc32_calc_buffer(0x12345678u, "456789", 6), 0xCBDF1E5Au);
}

}  // namespace
