/**
 * @file kite_print.cpp
 * The print engine: parses conversion directives and formats integers,
 * characters, strings and pointers; floating point lives in kite_print_float.cpp.
 */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "kite_print.h"
#include "kite_print_internal.h"

// Walks the format once, sending plain characters straight to the sink and handing each '%'
// directive to print_conversion. That function reads flags, width, precision and length, in this
// order, into a KitePrintSpec, then fetches the value and picks a printer. The printers here work
// out the length of their text first, let kite_print_padding share out the spare width, and then
// write from left to right. All output passes through kite_print_sink_put, whose count becomes the
// return value. kite_print_vsnprintf is the same engine with a bounded buffer as its callback.
typedef enum {
    LengthNone,
    LengthChar,
    LengthShort,
    LengthLong,
    LengthLongLong,
    LengthSize,
    LengthMax,
    LengthPtrdiff,
    // Matters to the floating-point conversions only; the integer fetchers treat it like no
    // modifier and read an int.
    LengthLongDouble,
} Length;

static const char kDigitsLower[] = "0123456789abcdef";
static const char kDigitsUpper[] = "0123456789ABCDEF";

/** Saturating accumulation, so absurd widths cannot overflow an int. */
static int parse_number(const char** cursor) {
    // Without digits the result is 0, so a missing width means no padding and "%.s" means
    // precision 0.
    int value = 0;
    while(**cursor >= '0' && **cursor <= '9') {
        int digit = **cursor - '0';
        // The limit is tested before multiplying. At 214748364 a further 7 still fits and gives
        // INT_MAX exactly, while an 8 saturates; once saturated, the value stays at INT_MAX for
        // the remaining digits.
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
        (*cursor)++;
    }
    return value;
}

static Length parse_length(const char** cursor) {
    const char* c = *cursor;
    Length length = LengthNone;
    // Looking at c[1] is within the string, because it happens only when c[0] is a letter and not
    // the terminator.
    switch(*c) {
        case 'h': length = c[1] == 'h' ? LengthChar : LengthShort; break;
        case 'l': length = c[1] == 'l' ? LengthLongLong : LengthLong; break;
        case 'z': length = LengthSize; break;
        case 'j': length = LengthMax; break;
        case 't': length = LengthPtrdiff; break;
        case 'L': length = LengthLongDouble; break;
        default: return LengthNone;
    }
    *cursor += (length == LengthChar || length == LengthLongLong) ? 2 : 1;
    return length;
}

// The list is passed by pointer so that the caller's list advances too. Types narrower than int
// arrive promoted, so they are read as int and then cut back: "%hhd" with 300 prints 44.
static int64_t fetch_signed(va_list* args, Length length) {
    switch(length) {
        case LengthChar: return (signed char)va_arg(*args, int);
        case LengthShort: return (short)va_arg(*args, int);
        case LengthLong: return va_arg(*args, long);
        case LengthLongLong: return va_arg(*args, long long);
        case LengthSize: return va_arg(*args, ptrdiff_t) /* the signed type of size_t's width */;
        case LengthMax: return va_arg(*args, intmax_t);
        case LengthPtrdiff: return va_arg(*args, ptrdiff_t);
        default: return va_arg(*args, int);
    }
}

// Must read the same width as the caller passed, or later arguments go out of step. The narrowing
// casts drop the upper bits, so "%hhu" with -1 prints 255.
static uint64_t fetch_unsigned(va_list* args, Length length) {
    switch(length) {
        case LengthChar: return (unsigned char)va_arg(*args, unsigned);
        case LengthShort: return (unsigned short)va_arg(*args, unsigned);
        case LengthLong: return va_arg(*args, unsigned long);
        case LengthLongLong: return va_arg(*args, unsigned long long);
        case LengthSize: return va_arg(*args, size_t);
        case LengthMax: return va_arg(*args, uintmax_t);
        case LengthPtrdiff: return va_arg(*args, size_t) /* the unsigned type of ptrdiff_t's width */;
        default: return va_arg(*args, unsigned);
    }
}

/** Writes the digits of `value` backwards from `end`; returns their count. */
static size_t render_digits_u32(uint32_t value, unsigned base, const char* set, char* end) {
    size_t count = 0;
    // The body runs at least once, so the value 0 still yields one '0'.
    do {
        *--end = set[value % base];
        value /= base;
        count++;
    } while(value != 0);
    return count;
}

/** The same for values above 32 bits, which need the slower 64-bit division on the target. */
static size_t render_digits_u64(uint64_t value, unsigned base, const char* set, char* end) {
    size_t count = 0;
    do {
        *--end = set[value % base];
        value /= base;
        count++;
    } while(value != 0);
    return count;
}

// Takes the sign apart from the magnitude, so one routine serves signed and unsigned values. The
// output order is spaces, prefix, zeros, digits, spaces.
static void print_integer(KitePrintSink* sink, const KitePrintSpec* conv, uint64_t magnitude, bool negative) {
    const char conversion = conv->conversion;
    const bool is_signed = conversion == 'd' || conversion == 'i';
    unsigned base = 10;
    if(conversion == 'x' || conversion == 'X') base = 16;
    if(conversion == 'o') base = 8;
    if(conversion == 'b') base = 2;
    const char* set = conversion == 'X' ? kDigitsUpper : kDigitsLower;

    // Base 2 is the longest case: a 64-bit value fills all 64 characters. There is no terminator,
    // as the digits are located by their count from the end.
    char buffer[64];
    char* end = buffer + sizeof(buffer);
    size_t digits = 0;
    // An explicit precision of 0 prints no digits for the value 0.
    if(magnitude != 0 || conv->precision != 0) {
        // 32-bit division is much cheaper on the target.
        digits = magnitude <= UINT32_MAX ? render_digits_u32((uint32_t)magnitude, base, set, end)
                                         : render_digits_u64(magnitude, base, set, end);
    }

    // Two characters suffice: a sign appears only with 'd' and 'i', which are base 10, and the
    // base prefix only with base 16 or 2.
    char prefix[2];
    size_t prefix_length = 0;
    if(is_signed && negative)
        prefix[prefix_length++] = '-';
    else if(is_signed && (conv->flags & KitePrintFlagPlus))
        prefix[prefix_length++] = '+';
    else if(is_signed && (conv->flags & KitePrintFlagSpace))
        prefix[prefix_length++] = ' ';
    // The conversion letter itself is the second prefix character, so "%#X" gives "0X" and "%#b"
    // gives "0b". The value 0 gets no prefix.
    if((conv->flags & KitePrintFlagAlt) && magnitude != 0 && (base == 16 || base == 2)) {
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = conversion;
    }

    // Precision is a minimum digit count: "%.5d" with 42 needs three zeros. The comparison comes
    // first because the unsigned subtraction would wrap.
    size_t zeros = conv->precision > 0 && (size_t)conv->precision > digits ? (size_t)conv->precision - digits : 0;
    // '#' with octal forces a leading zero digit.
    if((conv->flags & KitePrintFlagAlt) && base == 8 && zeros == 0 && (digits == 0 || end[-(long)digits] != '0')) {
        // "%#o" with 8 prints "010". With 0 the digit is already '0' and nothing is added, but
        // "%#.0o" has no digits and gets its single '0' here.
        zeros = 1;
    }

    // Any explicit precision turns the '0' flag off, so "%08.3d" with 5 prints five spaces and
    // "005".
    KitePrintPadding padding = kite_print_padding(conv, prefix_length + zeros + digits, conv->precision < 0);
    kite_print_sink_repeat(sink, ' ', padding.leading_spaces);
    for(size_t i = 0; i < prefix_length; i++) kite_print_sink_put(sink, prefix[i]);
    // Zero padding follows the prefix, so "%06d" with -42 prints "-00042".
    kite_print_sink_repeat(sink, '0', padding.zeros + zeros);
    for(const char* c = end - digits; c < end; c++) kite_print_sink_put(sink, *c);
    kite_print_sink_repeat(sink, ' ', padding.trailing_spaces);
}

// Relies on the given length and not on a terminator, so print_pointer can pass a bare array and
// "%c" can print a zero byte. The '0' flag has no effect here: padding is spaces.
static void print_text(KitePrintSink* sink, const KitePrintSpec* conv, const char* text, size_t length) {
    KitePrintPadding padding = kite_print_padding(conv, length, false);
    kite_print_sink_repeat(sink, ' ', padding.leading_spaces);
    for(size_t i = 0; i < length; i++) kite_print_sink_put(sink, text[i]);
    kite_print_sink_repeat(sink, ' ', padding.trailing_spaces);
}

static void print_string(KitePrintSink* sink, const KitePrintSpec* conv, const char* text) {
    // A null string reads "(null)", or nothing when a precision would cut that word.
    if(text == NULL) text = conv->precision >= 0 && conv->precision < 6 ? "" : "(null)";
    // With a precision the text need not be terminated: read no further than it.
    size_t length = 0;
    if(conv->precision < 0) {
        length = strlen(text);
    } else {
        while(length < (size_t)conv->precision && text[length] != '\0') length++;
    }
    print_text(sink, conv, text, length);
}

static void print_pointer(KitePrintSink* sink, const KitePrintSpec* conv, const void* pointer) {
    // Firmware addresses are 32 bits wide (on the host, RAM lies below 4 GiB).
    uint32_t value = (uint32_t)(uintptr_t)pointer;
    char text[8];
    // Fills the array from its last digit and always does all eight, so leading zeros stay: 0x1F
    // becomes "0000001F".
    for(int i = 7; i >= 0; i--) {
        text[i] = kDigitsUpper[value & 0xF];
        value >>= 4;
    }
    print_text(sink, conv, text, sizeof(text));
}

/** Formats one conversion whose directive starts after the '%'. */
static const char* print_conversion(KitePrintSink* sink, const char* cursor, va_list* args) {
    // A negative precision means none was given, which the printers treat differently from an
    // explicit 0.
    KitePrintSpec conv = {0, 0, -1, 0};
    // Flags may come in any order and repeat. A '0' is a flag only here, before the width: "%08d"
    // is the zero flag with width 8.
    for(;; cursor++) {
        if(*cursor == '-')
            conv.flags |= KitePrintFlagLeft;
        else if(*cursor == '0')
            conv.flags |= KitePrintFlagZero;
        else if(*cursor == '+')
            conv.flags |= KitePrintFlagPlus;
        else if(*cursor == ' ')
            conv.flags |= KitePrintFlagSpace;
        else if(*cursor == '#')
            conv.flags |= KitePrintFlagAlt;
        else
            break;
    }
    if(*cursor == '*') {
        int width = va_arg(*args, int);
        // A negative width argument means left alignment: -6 acts like "%-6". INT_MIN has no
        // positive counterpart in an int, so it becomes INT_MAX.
        if(width < 0) {
            conv.flags |= KitePrintFlagLeft;
            width = width == INT_MIN ? INT_MAX : -width;
        }
        conv.width = width;
        cursor++;
    } else {
        conv.width = parse_number(&cursor);
    }
    if(*cursor == '.') {
        cursor++;
        if(*cursor == '*') {
            int precision = va_arg(*args, int);
            // A negative precision argument counts as no precision at all.
            conv.precision = precision < 0 ? -1 : precision;
            cursor++;
        } else {
            conv.precision = parse_number(&cursor);
        }
    }
    Length length = parse_length(&cursor);
    conv.conversion = *cursor;
    // The cursor stays on the terminator so that the loop in kite_print_format ends; stepping over
    // it would read past the string.
    if(conv.conversion == '\0') return cursor;  // the format ended inside a directive
    cursor++;

    switch(conv.conversion) {
        case 'd':
        case 'i': {
            int64_t value = fetch_signed(args, length);
            // Negating in unsigned arithmetic also works for the lowest int64_t value, whose
            // magnitude 2^63 does not fit the signed type.
            uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
            print_integer(sink, &conv, magnitude, value < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b': print_integer(sink, &conv, fetch_unsigned(args, length), false); break;
        case 'c': {
            char c = (char)va_arg(*args, int);
            print_text(sink, &conv, &c, 1);
            break;
        }
        case 's': print_string(sink, &conv, va_arg(*args, const char*)); break;
        case 'p': print_pointer(sink, &conv, va_arg(*args, const void*)); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            // A long double has to be fetched as its own type to keep the argument list in step;
            // it is then narrowed, so only double precision is printed.
            double value = length == LengthLongDouble ? (double)va_arg(*args, long double) : va_arg(*args, double);
            kite_print_float(sink, &conv, value);
            break;
        }
        default:
            // '%%' and unknown conversions print the character and take no argument.
            kite_print_sink_put(sink, conv.conversion);
            break;
    }
    return cursor;
}

// Here position never exceeds size, and it reaches size only when the output did not fit with its
// terminator.
struct BufferSink {
    char* buffer;
    size_t size;
    size_t position;
};

// With size 4 and "12345", the first three characters are stored, the fourth only moves position
// to 4 and the fifth is ignored. With size 0 the buffer is not touched.
static void buffer_put(char c, void* context) {
    BufferSink* sink = (BufferSink*)context;
    if(sink->position < sink->size) {
        if(sink->position + 1 < sink->size) sink->buffer[sink->position] = c;
        sink->position++;
    }
}

void kite_print_sink_put(KitePrintSink* sink, char c) {
    sink->out(c, sink->context);
    // Counting stops at INT_MAX + 1, which is enough to mark the length as too large and keeps the
    // counter from wrapping.
    if(sink->count <= (size_t)INT_MAX) sink->count++;
}

void kite_print_sink_repeat(KitePrintSink* sink, char c, size_t count) {
    for(size_t i = 0; i < count; i++) kite_print_sink_put(sink, c);
}

// At most one of the three parts is non-zero. '-' wins over '0', and callers for whose text zeros
// make no sense pass false.
KitePrintPadding kite_print_padding(const KitePrintSpec* conv, size_t length, bool zero_allowed) {
    KitePrintPadding padding = {0, 0, 0};
    // The width is never negative here, as parse_number and the '*' handling see to that. Text
    // longer than the width is not cut; it just gets no fill.
    size_t fill = (size_t)conv->width > length ? (size_t)conv->width - length : 0;
    if(conv->flags & KitePrintFlagLeft)
        padding.trailing_spaces = fill;
    else if(zero_allowed && (conv->flags & KitePrintFlagZero))
        padding.zeros = fill;
    else
        padding.leading_spaces = fill;
    return padding;
}

int kite_print_format(KitePrintOut out, void* context, const char* format, va_list args) {
    if(format == NULL) return -1;
    KitePrintSink sink = {out, context, 0};
    va_list cursor_args;
    // The copy gives a true va_list object whose address can be handed down; where va_list is an
    // array type, the address of the parameter would have a different type.
    va_copy(cursor_args, args);
    const char* cursor = format;
    while(*cursor != '\0') {
        if(*cursor != '%') {
            kite_print_sink_put(&sink, *cursor++);
        } else {
            cursor = print_conversion(&sink, cursor + 1, &cursor_args);
        }
    }
    va_end(cursor_args);
    return sink.count > (size_t)INT_MAX ? -1 : (int)sink.count;
}

int kite_print_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    BufferSink sink = {buffer, size, 0};
    int length = kite_print_format(buffer_put, &sink, format, args);
    // A position equal to size means truncation, so the terminator takes the last byte. A null
    // format leaves position at 0 and so yields an empty string along with the -1.
    if(size > 0) buffer[sink.position < size ? sink.position : size - 1] = '\0';
    return length;
}

int kite_print_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = kite_print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}
