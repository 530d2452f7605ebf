/*
 * Drives all five integer parsers through one table of inputs. `parse` selects the parser for a
 * row and widens its result to int64_t, so that a single loop can compare every type. Outputs are
 * preset to marker values, which `untouched` repeats, so the loop can also prove that a failed
 * parse writes neither the value nor the end pointer. Two further tests cover null output pointers
 * and an invalid base.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kite_test_support.h"
#include "strint.h"

namespace {

// Selects the parser under test; a new member needs a case in both `parse` and `untouched`.
enum class Type { U32, I32, U16, U8, I8 };

/** Calls the parser of `type`; `out` and `end` are preset so that untouched ones can be seen. */
StrintParseError parse(Type type, const char* text, uint8_t base, int64_t* value, char** end) {
    switch(type) {
        case Type::U32: {
            // The markers here must equal those in `untouched`, or every error row of this type
            // fails.
            uint32_t out = 0xA5A5A5A5u;
            StrintParseError e = strint_to_uint32(text, end, &out, base);
            *value = out;
            return e;
        }
        case Type::I32: {
            // Signed types use 0x5A bytes because a pattern of 0xA5 bytes would not fit as a
            // positive value.
            int32_t out = 0x5A5A5A5A;
            StrintParseError e = strint_to_int32(text, end, &out, base);
            *value = out;
            return e;
        }
        case Type::U16: {
            uint16_t out = 0xA5A5;
            StrintParseError e = strint_to_uint16(text, end, &out, base);
            *value = out;
            return e;
        }
        case Type::U8: {
            uint8_t out = 0xA5;
            StrintParseError e = strint_to_uint8(text, end, &out, base);
            *value = out;
            return e;
        }
        case Type::I8: {
            int8_t out = 0x5A;
            StrintParseError e = strint_to_int8(text, end, &out, base);
            *value = out;
            return e;
        }
    }
    // Reached only with a value outside the enumeration, as each case above returns.
    return StrintParseNoError;
}

// Gives the marker that `parse` stored before the call, widened the same way, for comparison after
// an error.
int64_t untouched(Type type) {
    switch(type) {
        case Type::U32: return 0xA5A5A5A5u;
        case Type::I32: return 0x5A5A5A5A;
        case Type::U16: return 0xA5A5;
        case Type::U8: return 0xA5;
        case Type::I8: return 0x5A;
    }
    return 0;
}

constexpr StrintParseError kOk = StrintParseNoError;
constexpr StrintParseError kSign = StrintParseSignError;
constexpr StrintParseError kAbsent = StrintParseAbsentError;
constexpr StrintParseError kOverflow = StrintParseOverflowError;

TEST(StrintTest, Table) {
    struct Case {
        Type type;
        const char* text;
        uint8_t base;
        StrintParseError error;
        // Error rows hold 0 here and in `end_offset`; the loop does not read either for them.
        int64_t value;      // on success
        // Counted from the start of the text, including white space, sign and prefix: "  42" ends
        // at 4.
        size_t end_offset;  // on success
    } cases[] = {
        // White space, signs and absent digits.
        {Type::U32, "  42", 10, kOk, 42, 4},
        {Type::U32, "\t\n\v\f\r 7", 10, kOk, 7, 7},
        {Type::U32, "+5", 10, kOk, 5, 2},
        {Type::U32, "-1", 10, kSign, 0, 0},
        {Type::U32, "-", 10, kSign, 0, 0},
        {Type::I32, "+-5", 10, kSign, 0, 0},
        {Type::I32, "--5", 10, kSign, 0, 0},
        {Type::I32, "-+5", 10, kSign, 0, 0},
        {Type::U32, "", 10, kAbsent, 0, 0},
        {Type::U32, "x", 10, kAbsent, 0, 0},
        {Type::U32, "   ", 10, kAbsent, 0, 0},
        {Type::U32, "+", 10, kAbsent, 0, 0},
        {Type::I32, "- 5", 10, kAbsent, 0, 0},
        {Type::U32, "0x", 0, kAbsent, 0, 0},
        // Limits of every type.
        {Type::U32, "4294967295", 10, kOk, 4294967295ll, 10},
        {Type::U32, "4294967296", 10, kOverflow, 0, 0},
        {Type::U32, "99999999999999999999999", 10, kOverflow, 0, 0},
        {Type::U32, "0xFFFFFFFF", 0, kOk, 4294967295ll, 10},
        {Type::U32, "0x100000000", 0, kOverflow, 0, 0},
        {Type::I32, "2147483647", 10, kOk, 2147483647, 10},
        {Type::I32, "2147483648", 10, kOverflow, 0, 0},
        {Type::I32, "-2147483648", 10, kOk, -2147483648ll, 11},
        {Type::I32, "-2147483649", 10, kOverflow, 0, 0},
        {Type::U16, "65535", 10, kOk, 65535, 5},
        {Type::U16, "65536", 10, kOverflow, 0, 0},
        {Type::U8, "255", 10, kOk, 255, 3},
        {Type::U8, "256", 10, kOverflow, 0, 0},
        {Type::U8, "0x100", 0, kOverflow, 0, 0},
        {Type::I8, "127", 10, kOk, 127, 3},
        {Type::I8, "-128", 10, kOk, -128, 4},
        {Type::I8, "128", 10, kOverflow, 0, 0},
        {Type::I8, "-129", 10, kOverflow, 0, 0},
        {Type::I8, "-0x80", 0, kOk, -128, 5},
        // Prefixes: they pick the base only for base 0, and are consumed always.
        {Type::U32, "0x1F", 0, kOk, 31, 4},
        {Type::U32, "0X1f", 0, kOk, 31, 4},
        {Type::U32, "0b101", 0, kOk, 5, 5},
        {Type::U32, "0B11", 0, kOk, 3, 4},
        {Type::U32, "017", 0, kOk, 15, 3},
        {Type::U32, "0", 0, kOk, 0, 1},
        {Type::U32, "0", 10, kOk, 0, 1},
        {Type::U32, "08", 0, kOk, 0, 1},  // octal: the 8 ends the number after the lone 0
        {Type::U32, "017", 10, kOk, 17, 3},
        {Type::U32, "0x1F", 10, kOk, 1, 3},
        {Type::U32, "0x1F", 16, kOk, 31, 4},
        {Type::U32, "ff", 16, kOk, 255, 2},
        {Type::U32, "-0", 10, kSign, 0, 0},
        {Type::I32, "-017", 0, kOk, -15, 4},
        // Digits end at the first character that is not a digit of the base.
        {Type::U32, "12abc", 10, kOk, 12, 2},
        {Type::U32, "12abc", 16, kOk, 0x12abc, 5},
        {Type::U32, "1012", 2, kOk, 5, 3},
        {Type::U32, "zZ", 36, kOk, 35 * 36 + 35, 2},
        {Type::U32, "7 8", 10, kOk, 7, 1},
    };
    for(const auto& c : cases) {
        int64_t value = 0;
        // Null serves as the marker for an unwritten end pointer, since a successful parse stores
        // a position inside the text.
        char* end = nullptr;
        StrintParseError error = parse(c.type, c.text, c.base, &value, &end);
        EXPECT_EQ(error, c.error) << "\"" << c.text << "\" base " << int(c.base);
        if(c.error == kOk) {
            EXPECT_EQ(value, c.value) << "\"" << c.text << "\" base " << int(c.base);
            EXPECT_EQ(end, c.text + c.end_offset) << "\"" << c.text << "\" base " << int(c.base);
        } else {
            // On error the value must still be the marker, not 0, which shows that the parser left
            // its output alone.
            EXPECT_EQ(value, untouched(c.type)) << "\"" << c.text << "\" wrote out on error";
            EXPECT_EQ(end, nullptr) << "\"" << c.text << "\" wrote end on error";
        }
    }
}

TEST(StrintTest, EndAndOutMayBeNull) {
    EXPECT_EQ(strint_to_uint32("123", nullptr, nullptr, 10), StrintParseNoError);
    uint8_t out = 0;
    // Base 0 with no prefix falls back to decimal, so "200" is read as 200 and fits uint8_t.
    EXPECT_EQ(strint_to_uint8("200", nullptr, &out, 0), StrintParseNoError);
    EXPECT_EQ(out, 200);
    char* end = nullptr;
    // 0x7f is 127, the largest int8_t value; parsing stops at '!', four characters in, and `end`
    // is set although `out` is null.
    const char* text = "0x7f!";
    EXPECT_EQ(strint_to_int8(text, &end, nullptr, 0), StrintParseNoError);
    EXPECT_EQ(end, text + 4);
}

TEST(StrintTest, InvalidBaseStopsTheSystem) {
    kite_test::boot_thread([] {
        uint32_t out;
        // Base 1 is neither 0 nor within 2 to 36, so the parser's check fails before any text is
        // read.
        strint_to_uint32("1", nullptr, &out, 1);
    });
    // The condition is never true, so the run cannot finish as done; the expected outcome is the
    // halt caused by the failed check.
    EXPECT_EQ(kite_test::run_until([] { return false; }), sim::RunResult::Halted);
    EXPECT_TRUE(kite_test::log_contains("kite_check failed"));
}

}  // namespace
