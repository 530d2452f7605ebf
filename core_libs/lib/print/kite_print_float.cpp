/**
 * @file kite_print_float.cpp
 * Floating-point conversions of the print engine (f F e E g G).
 *
 * A double is m * 2^e exactly, so its decimal digits can be produced exactly
 * with integer arithmetic: the integer part as a 64-bit value (or, above 2^64,
 * as base-10^9 chunks), the fraction as a multi-word binary fraction that is
 * multiplied by ten per digit. Rounding then looks at the exact rest, so results
 * are correctly rounded (ties to even) at any precision, with no buffer for the
 * digits: each conversion walks the digits twice, once to decide the rounding
 * and the field length, once to print. Everything lives in a ~180-byte frame.
 */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "kite_print_internal.h"

static const uint32_t kChunkBase = 1000000000u;  // 10^9, one base-10^9 chunk
static const int kChunkDigits = 9;
// 2^1024 has 309 decimal digits (35 chunks); a fraction has at most 1074 bits
// plus 4 bits of headroom for the multiplication by ten (34 words).
static const int kWords = 36;
static const int kNone = INT_MIN;  // "no such digit position"

static const uint64_t kPow10[20] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

/**
 * The exact decimal digits of a non-negative finite double, by position:
 * position p is the digit of 10^p (0 is the units digit, -1 the first decimal).
 * Fraction digits must be read in decreasing position order after a reset.
 */
struct Digits {
    uint64_t mantissa;
    int exponent;
    uint64_t integer;    // integer part, when it fits 64 bits
    int chunk_count;     // > 0: the integer part is words[] in base 10^9, least significant first
    int integer_digits;  // decimal digits of the integer part (0 when it is 0)
    int fraction_bits;   // the fraction is words[] / 2^fraction_bits
    int used;            // fraction words in use (0: the remaining fraction is zero)
    int next_fraction;   // position of the next fraction digit to produce
    uint32_t words[kWords];
};

static int count_digits(uint64_t value) {
    int count = 0;
    while(count < 20 && value >= kPow10[count]) count++;
    return count;
}

static void trim_words(Digits* d) {
    while(d->used > 0 && d->words[d->used - 1] == 0) d->used--;
}

static void reset_fraction(Digits* d) {
    d->next_fraction = -1;
    d->used = 0;
    if(d->fraction_bits == 0) return;
    uint64_t fraction = d->fraction_bits >= 64 ? d->mantissa : d->mantissa & ((1ull << d->fraction_bits) - 1);
    d->words[0] = (uint32_t)fraction;
    d->words[1] = (uint32_t)(fraction >> 32);
    d->used = 2;
    trim_words(d);
}

/** Integer part m * 2^e above 2^64: base-10^9 chunks, doubled up to 29 bits at a time. */
static void make_chunks(Digits* d) {
    uint64_t m = d->mantissa;
    d->chunk_count = 0;
    while(m != 0) {
        d->words[d->chunk_count++] = (uint32_t)(m % kChunkBase);
        m /= kChunkBase;
    }
    for(int remaining = d->exponent; remaining > 0;) {
        int shift = remaining > 29 ? 29 : remaining;
        remaining -= shift;
        uint64_t carry = 0;
        for(int i = 0; i < d->chunk_count; i++) {
            uint64_t value = ((uint64_t)d->words[i] << shift) + carry;
            d->words[i] = (uint32_t)(value % kChunkBase);
            carry = value / kChunkBase;
        }
        while(carry != 0) {
            d->words[d->chunk_count++] = (uint32_t)(carry % kChunkBase);
            carry /= kChunkBase;
        }
    }
    d->integer_digits = (d->chunk_count - 1) * kChunkDigits + count_digits(d->words[d->chunk_count - 1]);
}

static void digits_init(Digits* d, uint64_t mantissa, int exponent) {
    memset(d, 0, sizeof(*d));
    // Dropping trailing zero bits keeps the fraction as short as possible.
    while(mantissa != 0 && (mantissa & 1) == 0) {
        mantissa >>= 1;
        exponent++;
    }
    d->mantissa = mantissa;
    d->exponent = exponent;
    if(mantissa == 0) return;
    if(exponent >= 0) {
        if(64 - __builtin_clzll(mantissa) + exponent <= 64) {
            d->integer = mantissa << exponent;
            d->integer_digits = count_digits(d->integer);
        } else {
            make_chunks(d);
        }
        return;
    }
    d->fraction_bits = -exponent;
    d->integer = d->fraction_bits >= 64 ? 0 : mantissa >> d->fraction_bits;
    d->integer_digits = d->integer == 0 ? 0 : count_digits(d->integer);
    reset_fraction(d);
}

/** Multiplies the fraction by ten and returns the digit that crossed the binary point. */
static int next_fraction_digit(Digits* d) {
    if(d->used == 0) return 0;
    uint64_t carry = 0;
    for(int i = 0; i < d->used; i++) {
        uint64_t value = (uint64_t)d->words[i] * 10 + carry;
        d->words[i] = (uint32_t)value;
        carry = value >> 32;
    }
    if(carry != 0) d->words[d->used++] = (uint32_t)carry;

    const int word = d->fraction_bits / 32;
    const int bit = d->fraction_bits % 32;
    uint64_t low = word < d->used ? d->words[word] : 0;
    uint64_t high = word + 1 < d->used ? d->words[word + 1] : 0;
    int digit = (int)((((high << 32) | low) >> bit) & 0xF);
    if(word < d->used) {
        d->words[word] &= bit == 0 ? 0u : (1u << bit) - 1;
        for(int i = word + 1; i < d->used; i++) d->words[i] = 0;
        d->used = word + 1;
    }
    trim_words(d);
    return digit;
}

static int digit_at(Digits* d, int position) {
    if(position >= d->integer_digits) return 0;
    if(position >= 0) {
        if(d->chunk_count > 0) {
            return (int)(d->words[position / kChunkDigits] / (uint32_t)kPow10[position % kChunkDigits] % 10);
        }
        return (int)(d->integer / kPow10[position] % 10);
    }
    int digit = 0;
    while(d->next_fraction >= position) {
        digit = next_fraction_digit(d);
        d->next_fraction--;
    }
    return digit;
}

/** True when every digit below `position` is zero (the digit at `position` was read last). */
static bool rest_is_zero(const Digits* d, int position) {
    if(position > 0) {
        if(d->chunk_count > 0) {
            int chunk = position / kChunkDigits;
            for(int i = 0; i < chunk && i < d->chunk_count; i++) {
                if(d->words[i] != 0) return false;
            }
            if(chunk < d->chunk_count && d->words[chunk] % (uint32_t)kPow10[position % kChunkDigits] != 0) return false;
            return true;  // a chunked integer part has no fraction
        }
        if(position >= 20 ? d->integer != 0 : d->integer % kPow10[position] != 0) return false;
    }
    return d->used == 0;
}

/** Position of the most significant non-zero digit (0 for the value 0). */
static int leading_position(Digits* d) {
    if(d->mantissa == 0) return 0;
    if(d->integer_digits > 0) return d->integer_digits - 1;
    int position = -1;
    while(digit_at(d, position) == 0) position--;
    reset_fraction(d);
    return position;
}

/** The digits from `high` down to `low`, rounded at `low` to nearest, ties to even. */
struct Rounded {
    int high;
    int low;
    bool up;
    bool carry;         // all digits were 9 and rounded up: a 1 appears at high + 1
    int last_non_nine;  // lowest position whose digit is not 9 (kNone if none)
    int last_nonzero;   // lowest non-zero position after rounding (kNone if none)
};

static Rounded plan_rounding(Digits* d, int high, int low) {
    Rounded r = {high, low, false, false, kNone, kNone};
    reset_fraction(d);
    int digit = 0;
    for(int position = high; position >= low; position--) {
        digit = digit_at(d, position);
        if(digit != 9) r.last_non_nine = position;
        if(digit != 0) r.last_nonzero = position;
    }
    int next = digit_at(d, low - 1);
    bool exact_half = next == 5 && rest_is_zero(d, low - 1);
    r.up = next > 5 || (next == 5 && (!exact_half || (digit & 1) != 0));
    if(r.up) {
        r.carry = r.last_non_nine == kNone;
        r.last_nonzero = r.carry ? high + 1 : r.last_non_nine;
    }
    reset_fraction(d);
    return r;
}

/** The rounded digit at `position`; call in decreasing order from the top digit after plan_rounding. */
static char rounded_digit(Digits* d, const Rounded* r, int position) {
    if(position > r->high) return r->carry ? '1' : '0';
    int digit = digit_at(d, position);
    if(r->up) {
        if(r->carry || position < r->last_non_nine)
            digit = 0;
        else if(position == r->last_non_nine)
            digit++;
    }
    return (char)('0' + digit);
}

struct Field {
    KitePrintSink* sink;
    const KitePrintSpec* conv;
    char sign;  // '\0' for none
    bool upper;
};

/** Writes the leading padding and sign of a number field of `length` characters (sign included). */
static KitePrintPadding begin_number(const Field* f, size_t length) {
    KitePrintPadding padding = kite_print_padding(f->conv, length, true);
    kite_print_sink_repeat(f->sink, ' ', padding.leading_spaces);
    if(f->sign != '\0') kite_print_sink_put(f->sink, f->sign);
    kite_print_sink_repeat(f->sink, '0', padding.zeros);
    return padding;
}

/** %f: `precision` decimals; `strip` drops trailing zeros (and a bare point), as %g does. */
static void print_fixed(const Field* f, Digits* d, int leading, int precision, bool strip) {
    const bool alt = (f->conv->flags & KitePrintFlagAlt) != 0;
    int high = leading > 0 ? leading : 0;
    Rounded r = plan_rounding(d, high, -precision);
    int top = r.carry ? high + 1 : high;
    int decimals = precision;
    if(strip) decimals = r.last_nonzero != kNone && r.last_nonzero < 0 ? -r.last_nonzero : 0;
    bool point = decimals > 0 || alt;

    size_t length = (f->sign != '\0') + (size_t)top + 1 + point + (size_t)decimals;
    KitePrintPadding padding = begin_number(f, length);
    for(int position = top; position >= 0; position--) kite_print_sink_put(f->sink, rounded_digit(d, &r, position));
    if(point) kite_print_sink_put(f->sink, '.');
    for(int position = -1; position >= -decimals; position--) {
        kite_print_sink_put(f->sink, rounded_digit(d, &r, position));
    }
    kite_print_sink_repeat(f->sink, ' ', padding.trailing_spaces);
}

/** %e: one digit, `precision` decimals and an exponent of at least two digits. */
static void print_exponential(const Field* f, Digits* d, int leading, int precision, bool strip) {
    const bool alt = (f->conv->flags & KitePrintFlagAlt) != 0;
    Rounded r = plan_rounding(d, leading, leading - precision);
    int top = r.carry ? leading + 1 : leading;
    int decimals = precision;
    if(strip) decimals = r.last_nonzero != kNone ? top - r.last_nonzero : 0;
    bool point = decimals > 0 || alt;

    int exponent = top;
    unsigned magnitude = exponent < 0 ? (unsigned)-exponent : (unsigned)exponent;
    char exponent_text[4];
    int exponent_digits = 0;
    do {
        exponent_text[exponent_digits++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while(magnitude != 0 || exponent_digits < 2);

    size_t length = (f->sign != '\0') + 1 + point + (size_t)decimals + 2 + (size_t)exponent_digits;
    KitePrintPadding padding = begin_number(f, length);
    kite_print_sink_put(f->sink, rounded_digit(d, &r, top));
    if(point) kite_print_sink_put(f->sink, '.');
    for(int position = top - 1; position >= top - decimals; position--) {
        kite_print_sink_put(f->sink, rounded_digit(d, &r, position));
    }
    kite_print_sink_put(f->sink, f->upper ? 'E' : 'e');
    kite_print_sink_put(f->sink, exponent < 0 ? '-' : '+');
    while(exponent_digits > 0) kite_print_sink_put(f->sink, exponent_text[--exponent_digits]);
    kite_print_sink_repeat(f->sink, ' ', padding.trailing_spaces);
}

/** %g: `precision` significant digits, fixed or exponential by the rounded exponent. */
static void print_general(const Field* f, Digits* d, int leading, int precision) {
    const bool strip = (f->conv->flags & KitePrintFlagAlt) == 0;
    int significant = precision < 0 ? 6 : precision == 0 ? 1 : precision;
    Rounded r = plan_rounding(d, leading, leading - significant + 1);
    int exponent = r.carry ? leading + 1 : leading;
    if(exponent < significant && exponent >= -4) {
        print_fixed(f, d, leading, significant - 1 - exponent, strip);
    } else {
        print_exponential(f, d, leading, significant - 1, strip);
    }
}

static void print_non_finite(const Field* f, bool nan) {
    const char* text = nan ? (f->upper ? "NAN" : "nan") : (f->upper ? "INF" : "inf");
    size_t length = (f->sign != '\0') + 3;
    KitePrintPadding padding = kite_print_padding(f->conv, length, false);
    kite_print_sink_repeat(f->sink, ' ', padding.leading_spaces);
    if(f->sign != '\0') kite_print_sink_put(f->sink, f->sign);
    for(int i = 0; i < 3; i++) kite_print_sink_put(f->sink, text[i]);
    kite_print_sink_repeat(f->sink, ' ', padding.trailing_spaces);
}

void kite_print_float(KitePrintSink* sink, const KitePrintSpec* conv, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    const bool negative = (bits >> 63) != 0;
    const int biased = (int)((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((1ull << 52) - 1);

    const char conversion = conv->conversion;
    Field field = {sink, conv, '\0', conversion == 'F' || conversion == 'E' || conversion == 'G'};
    if(negative)
        field.sign = '-';
    else if(conv->flags & KitePrintFlagPlus)
        field.sign = '+';
    else if(conv->flags & KitePrintFlagSpace)
        field.sign = ' ';

    if(biased == 0x7FF) {
        print_non_finite(&field, mantissa != 0);
        return;
    }
    int exponent = -1074;
    if(biased != 0) {
        mantissa |= 1ull << 52;
        exponent = biased - 1075;
    }

    Digits digits;
    digits_init(&digits, mantissa, exponent);
    int leading = leading_position(&digits);
    int precision = conv->precision < 0 ? 6 : conv->precision;
    switch(conversion) {
        case 'f':
        case 'F': print_fixed(&field, &digits, leading, precision, false); break;
        case 'e':
        case 'E': print_exponential(&field, &digits, leading, precision, false); break;
        default: print_general(&field, &digits, leading, conv->precision); break;
    }
}
