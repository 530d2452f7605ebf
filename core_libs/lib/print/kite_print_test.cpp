// The print engine against the host C library where both follow standard
// printf, and explicit expectations where the firmware differs or glibc is not
// a reference (%p, unknown conversions, truncation).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "kite_print.h"

namespace {

// Two passes: the first call, with no buffer, only measures, and the second writes into a string
// of exactly that length. The size passed is one larger because the terminator lands on the
// string's own terminating null. A length of zero or below gives an empty string.
std::string engine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up the argument list, so the writing call needs a copy taken before
    // it.
    va_copy(again, args);
    int length = kite_print_vsnprintf(nullptr, 0, format, args);
    std::string text(length > 0 ? length : 0, '\0');
    kite_print_vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    va_end(args);
    return text;
}

// The longest text compared here is a few hundred characters (the largest double has 309 digits
// before the point), so 2048 bytes hold it without cutting.
std::string host(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[2048];
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Runs the same call through both and compares, naming the format on failure.
#define EXPECT_LIKE_HOST(format, ...) \
    EXPECT_EQ(engine(format, __VA_ARGS__), host(format, __VA_ARGS__)) << "format \"" << (format) << "\""

// Each format takes a single int, so one loop can pair every format with every value. INT32_MIN is
// among them because its magnitude does not fit a positive int.
TEST(KitePrintTest, IntConversionsMatchHost) {
    // Several entries set rules against each other. A precision switches off '0', so "%08.3d" of 7
    // gives five spaces and 007; '-' beats '0' and '+' beats the space; precision 0 prints no
    // digits for the value 0, except that "%#.0o" keeps one.
    const char* formats[] = {"%d",    "%i",      "%5d",    "%-5d|", "%05d",   "%+d",  "% d",  "%+05d", "%.3d",
                             "%8.3d", "%-8.3d|", "%08.3d", "%.0d",  "%5.0d",  "%u",   "%x",   "%X",    "%#x",
                             "%#X",   "%#08x",   "%02X",   "%.0x",  "%#.0x",  "%o",   "%#o",  "%#.0o", "%#5o",
                             "%#.4o", "%b",      "%#b",    "%08b",  "%#010b", "%hhd", "%hhu", "%hhx",  "%hd",
                             "%hu",   "%- +5d|", "%0-5d|", "%+u",   "% x"};
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 256, -128, 65535, 65536, 123456789, INT32_MAX, INT32_MIN};
    for(const char* format : formats) {
        for(int value : values) EXPECT_LIKE_HOST(format, value) << " value " << value;
    }
}

TEST(KitePrintTest, WideIntConversionsMatchHost) {
    const char* formats[] = {"%lld", "%llu", "%llx", "%#llo", "%llb", "%+25lld", "%-25llu|", "%.22llX"};
    // The values around 2^32 show a lost upper half: 1LL << 32 cut to 32 bits would print as 0.
    const long long values[] = {0, -1, 1LL << 32, (1LL << 32) - 1, -(1LL << 40), INT64_MAX, INT64_MIN};
    for(const char* format : formats) {
        for(long long value : values) EXPECT_LIKE_HOST(format, value) << " value " << value;
    }
    // Each length modifier must fetch an argument of its own width.
    EXPECT_LIKE_HOST("%lu %lx %08lx %ld", 4000000000ul, 0xdeadbeeful, 0x1fUL, -5L);
    // The casts matter, since a variadic call does not convert arguments to the type the format
    // expects.
    EXPECT_LIKE_HOST("%zu %zd %zx", (size_t)-1, (ssize_t)-3, (size_t)0x10);
    EXPECT_LIKE_HOST("%jd %ju", INTMAX_MIN, UINTMAX_MAX);
    EXPECT_LIKE_HOST("%td %tu", (ptrdiff_t)-9, (ptrdiff_t)9);
    // Here the argument is an int that must be narrowed before printing: the result is 44, -56,
    // 4464 and -25536.
    EXPECT_LIKE_HOST("%hhu %hhd %hu %hd", 300, 200, 70000, 40000);
    // The closing 3 comes out right only if the 64-bit fetch leaves the argument list at the next
    // int.
    EXPECT_LIKE_HOST("%d %lld %d", 1, 2LL, 3);
}

TEST(KitePrintTest, TextConversionsMatchHost) {
    const char* formats[] = {"%s", "%10s", "%-10s|", "%.2s", "%10.2s", "%-10.2s|", "%.0s", "[%-17s]", "%.20s"};
    const char* values[] = {"", "a", "hello", "hello world!", nullptr};
    for(const char* format : formats) {
        // The null entry is replaced in the failure message because a null char pointer must not
        // be streamed.
        for(const char* value : values) EXPECT_LIKE_HOST(format, value) << " value " << (value ? value : "null");
    }
    // %c keeps only the low byte of its int, so 0x141 prints as 'A' (0x41).
    EXPECT_LIKE_HOST("%c|%3c|%-3c|%c", 'a', 'b', 'c', 0x141);
    // A percent conversion takes no argument, even with a width, so 'x' is left for %c.
    EXPECT_LIKE_HOST("100%% %5%|%c", 'x');
}

TEST(KitePrintTest, StarWidthAndPrecisionMatchHost) {
    EXPECT_LIKE_HOST("[%*d]", 5, 42);
    EXPECT_LIKE_HOST("[%-*d]", 5, 42);
    EXPECT_LIKE_HOST("[%*d]", -5, 42);  // negative width means left-justified
    EXPECT_LIKE_HOST("[%.*d]", 3, 7);
    EXPECT_LIKE_HOST("[%.*d]", -1, 7);  // negative precision means none
    // The stars take their ints in the order written, width and then precision, before the value
    // itself: 3.14 in a field of 10.
    EXPECT_LIKE_HOST("[%*.*f]", 10, 2, 3.14159);
    EXPECT_LIKE_HOST("[%.*s]", 3, "abcdef");
    // Zeros go between the sign and the digits: [-00012].
    EXPECT_LIKE_HOST("[%0*d]", 6, -12);
}

// Values picked for rounding and for changes of style. 0.5, 1.5 and 2.5 are exact ties, which
// "%.0f" takes to the even digit: 0, 2, 2. 2.675 is stored slightly below its decimal text, so
// "%.2f" gives 2.67. 0.0001 and 0.00009999 lie on either side of the point where %g turns to an
// exponent. The extremes include the largest double and the smallest normal and subnormal ones.
const double kFloatValues[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               1.5,
                               2.5,
                               0.125,
                               0.375,
                               2.675,
                               1.005,
                               9.995,
                               0.05,
                               0.95,
                               99.5,
                               999999.5,
                               9999999.0,
                               123456789.0,
                               0.1,
                               1.0 / 3.0,
                               -7.25,
                               3.141592653589793,
                               1e-5,
                               0.0001,
                               0.00009999,
                               1e-10,
                               1e15,
                               1e16,
                               1e21,
                               18446744073709551616.0,  // 2^64, just past the 64-bit integer path
                               18446744073709549568.0,  // largest double below 2^64
                               1e100,
                               1.7976931348623157e308,
                               2.2250738585072014e-308,
                               4.9406564584124654e-324,
                               (double)3.14159f,
                               (double)0.1f,
                               (double)1e-7f,
                               (double)3.4028235e38f,
                               100.0,
                               9.9999999,
                               0.99999999};

TEST(KitePrintTest, FloatConversionsMatchHost) {
    const char* formats[] = {"%f",    "%F",     "%.0f",     "%.1f",  "%.2f",  "%5.1f", "%0.2f",  "%10.3f", "%-10.3f|",
                             "%+f",   "% f",    "%010.2f",  "%#.0f", "%.20f", "%e",    "%E",     "%.0e",   "%.3e",
                             "%#.0e", "%12.4e", "%-12.2e|", "%+.1e", "%.40e", "%g",    "%G",     "%.0g",   "%.1g",
                             "%.3g",  "%.10g",  "%.17g",    "%#g",   "%#.3g", "%010g", "%-12g|", "%+g",    "%.60g"};
    // Where glibc strays from the C rules: a tie that rounds up into a new
    // exponent loses the zeros that '#' must keep.
    struct Exception {
        const char* format;
        double value;
        // With six significant digits 999999.5 rounds to 1000000, whose exponent 6 is no longer
        // below the precision, so %g takes the exponent style; '#' then keeps all five decimals.
        const char* expected;
    } exceptions[] = {{"%#g", 999999.5, "1.00000e+06"}};
    for(const char* format : formats) {
        for(double value : kFloatValues) {
            bool excepted = false;
            // Only the exact pair of format and value is left out; the same value still runs
            // through the other formats.
            for(const auto& e : exceptions) excepted |= strcmp(e.format, format) == 0 && e.value == value;
            if(!excepted) {
                EXPECT_LIKE_HOST(format, value) << " value " << value;
            }
        }
    }
    // The pairs skipped above are checked against their fixed text, so none goes untested.
    for(const auto& e : exceptions) EXPECT_EQ(engine(e.format, e.value), e.expected) << e.format;
}

TEST(KitePrintTest, NonFiniteMatchHost) {
    // '0' has no effect on infinities and NaNs, so "%08f" must pad them with spaces, and the
    // upper-case conversions print them in capitals.
    const char* formats[] = {"%f", "%F", "%e", "%E", "%g", "%G", "%+f", "% e", "%8f|", "%-8g|", "%08f", "%.3f"};
    const double values[] = {INFINITY, -INFINITY, NAN, -NAN};
    for(const char* format : formats) {
        for(double value : values) EXPECT_LIKE_HOST(format, value) << " value " << value;
    }
}

// Exact rounding over the whole range: random bit patterns, the digits that
// matter for a float and the long tails where approximate methods drift.
TEST(KitePrintTest, RandomDoublesMatchHost) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    const char* formats[] = {"%.17g", "%.9g", "%e", "%.3f", "%.0f", "%.25e"};
    for(int i = 0; i < 3000; i++) {
        // Random bits, unlike a uniform range of values, spread the exponents evenly from tiny to
        // huge.
        uint64_t bits = random();
        double value;
        memcpy(&value, &bits, sizeof(value));
        // Patterns with all exponent bits set are infinities or NaNs, which have their own test.
        if(!std::isfinite(value)) continue;
        for(const char* format : formats) EXPECT_LIKE_HOST(format, value) << " bits " << std::hex << bits;
        float single;
        // The low half of the same bits serves as a float, which is widened to double for the
        // call.
        uint32_t single_bits = (uint32_t)bits;
        memcpy(&single, &single_bits, sizeof(single));
        if(std::isfinite(single)) {
            EXPECT_LIKE_HOST("%.9g %f %.2e", (double)single, (double)single, (double)single);
        }
    }
}

// The 7 after it shows that the whole long double was taken from the argument list, whatever its
// size.
TEST(KitePrintTest, LongDoubleArgumentIsFetched) { EXPECT_EQ(engine("%.2Lf %d", (long double)2.5, 7), "2.50 7"); }

// Fixed texts keep this test independent of the host's own %b. The prefix 0b appears only for a
// nonzero value, as with "%#x".
TEST(KitePrintTest, BinaryConversion) {
    struct Case {
        const char* format;
        unsigned value;
        const char* expected;
    } cases[] = {
        {"%b", 0, "0"},
        {"%b", 5, "101"},
        {"%#b", 5, "0b101"},
        {"%#b", 0, "0"},
        {"%08b", 5, "00000101"},
        {"%-6b|", 2, "10    |"},
        {"%b", 0xFFFFFFFFu, "11111111111111111111111111111111"},
    };
    for(const auto& c : cases) EXPECT_EQ(engine(c.format, c.value), c.expected) << c.format;
}

// Null prints as eight zeros and there is no 0x prefix; a larger width pads with spaces outside
// the digits.
TEST(KitePrintTest, PointerIsEightUpperCaseHexDigits) {
    struct Case {
        const char* format;
        uintptr_t value;
        const char* expected;
    } cases[] = {
        {"%p", 0, "00000000"},
        {"%p", 0x1234, "00001234"},
        {"%p", 0xdeadbeef, "DEADBEEF"},
        {"%p", (uintptr_t)0x123456789abcull, "56789ABC"},  // a host pointer keeps its low 32 bits
        {"[%10p]", 0xab, "[  000000AB]"},
        {"[%-10p]", 0xab, "[000000AB  ]"},
    };
    for(const auto& c : cases) EXPECT_EQ(engine(c.format, (void*)c.value), c.expected) << c.format;
}

// Where a %d or %s follows the unknown letter, it must receive the first argument, which proves
// that nothing was consumed. Flags and width before such a letter are dropped: "%-5q" gives a bare
// q.
TEST(KitePrintTest, UnknownConversionPrintsItselfAndTakesNoArgument) {
    EXPECT_EQ(engine("a%yb%d", 5), "ayb5");
    EXPECT_EQ(engine("%k%d", 7), "k7");
    EXPECT_EQ(engine("%n%d", 3), "n3");  // never a write through an argument
    EXPECT_EQ(engine("%-5q%s", "x"), "qx");
    EXPECT_EQ(engine("%B", 1), "B");
    EXPECT_EQ(engine("end%", 1), "end");  // a conversion cut off by the end of the format
    EXPECT_EQ(engine("end%-0", 1), "end");
}

// The size counts the terminator, so size 5 leaves room for "hell". The result is 11 for each
// size, which lets a caller detect truncation.
TEST(KitePrintTest, BufferVariantTerminatesWithinSizeAndReturnsFullLength) {
    struct Case {
        size_t size;
        const char* expected;
    } cases[] = {{1, ""}, {2, "h"}, {5, "hell"}, {11, "hello worl"}, {12, "hello world"}, {40, "hello world"}};
    for(const auto& c : cases) {
        char buffer[48];
        // The filler makes a stray write visible; the buffer is larger than the largest size, 40,
        // so the byte just past the limit can be read.
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(kite_print_snprintf(buffer, c.size, "hello %s", "world"), 11) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the given size " << c.size;
    }
    char untouched = '#';
    // With size 0 not even a terminator is written, and the pointer may then be null.
    EXPECT_EQ(kite_print_snprintf(&untouched, 0, "%d", 12345), 5);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(kite_print_snprintf(nullptr, 0, "%.3f", 1.0), 5);
}

TEST(KitePrintTest, TruncatedNumbersStillCountEveryCharacter) {
    char buffer[4];
    // The full text is "-003.142", of which three characters and the terminator fit.
    EXPECT_EQ(kite_print_snprintf(buffer, sizeof(buffer), "%08.3f", -3.14159), 8);
    EXPECT_STREQ(buffer, "-00");
    EXPECT_EQ(kite_print_snprintf(buffer, sizeof(buffer), "%-20d|", 1), 21);
    EXPECT_STREQ(buffer, "1  ");
}

// The buffer starts with text because the error must also leave an empty string, not the old
// contents.
TEST(KitePrintTest, NullFormatIsAnError) {
    char buffer[4] = "abc";
    EXPECT_EQ(kite_print_snprintf(buffer, sizeof(buffer), nullptr), -1);
    EXPECT_STREQ(buffer, "");
}

void collect(char c, void* context) { static_cast<std::string*>(context)->push_back(c); }

// Needs one pass only, as the string behind the callback grows with each character.
int format_into(std::string* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = kite_print_format(collect, out, format, args);
    va_end(args);
    return length;
}

TEST(KitePrintTest, CallbackReceivesEveryCharacterAndLengthIsReturned) {
    std::string out;
    // 2.25 is an exact tie and rounds to the even digit, 2.2; the total is 3 + 1 + 4 + 1 + 5 = 14.
    EXPECT_EQ(format_into(&out, "%s=%-4d|%5.1f", "key", 12, 2.25), 14);
    EXPECT_EQ(out, "key=12  |  2.2");
    // A width far beyond any buffer is produced in full through the callback.
    out.clear();
    // 2999 spaces come first, then the digit.
    EXPECT_EQ(format_into(&out, "%3000d", 1), 3000);
    EXPECT_EQ(out.size(), 3000u);
    EXPECT_EQ(out.back(), '1');
}

}  // namespace
