/*
 * Takes arguments off the front of a command line held in a KiteString. The string itself is the
 * cursor: a successful word or integer read removes the word and trims the rest, so calls in
 * sequence yield successive arguments, while a failed one leaves the string as it was. The hex
 * reader only looks and removes nothing.
 */
#include "args.h"

#include "hex.h"
#include "kite_check.h"
#include "strint.h"

/** What is trimmed from both ends after a word is taken. */
static const char* const ARGS_TRIM_CHARS = " \n\r\t";

// Only a space ends a word. A leading space gives 0, which the readers take as no word.
size_t args_get_first_word_length(KiteString* args) {
    kite_check(args);
    size_t blank = kite_string_search_char(args, ' ', 0);
    return blank == KITE_STRING_FAILURE ? kite_string_size(args) : blank;
}

static void args_drop_first_word(KiteString* args, size_t length) {
    kite_string_right(args, length);
    kite_string_trim(args, ARGS_TRIM_CHARS);
}

bool args_read_string_and_trim(KiteString* args, KiteString* word) {
    kite_check(word);
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    // The word is copied out before the drop below changes args.
    kite_string_set_n(word, args, 0, length);
    args_drop_first_word(args, length);
    return true;
}

// *value is written only after a successful parse.
bool args_read_int_and_trim(KiteString* args, int* value) {
    kite_check(value);
    size_t length = args_get_first_word_length(args);
    if(length == 0) return false;
    int32_t number = 0;
    if(strint_to_int32(kite_string_get_cstr(args), NULL, &number, 10) != StrintParseNoError) return false;
    *value = (int)number;
    args_drop_first_word(args, length);
    return true;
}

// '3' and 'F' give 3 * 16 + 15 = 63. *byte is untouched if either digit is bad.
bool args_char_to_hex(char high, char low, uint8_t* byte) {
    kite_check(byte);
    uint8_t high_nibble = 0;
    uint8_t low_nibble = 0;
    if(!hex_char_to_hex_nibble(high, &high_nibble) || !hex_char_to_hex_nibble(low, &low_nibble)) return false;
    *byte = (uint8_t)(high_nibble * 16 + low_nibble);
    return true;
}

// The first word must have exactly two digits per byte: count 3 needs 6 characters. A bad digit
// fails the call, but the bytes before it are already stored.
bool args_read_hex_bytes(KiteString* args, uint8_t* bytes, size_t count) {
    kite_check(bytes || count == 0);
    if(args_get_first_word_length(args) != count * 2) return false;
    const char* text = kite_string_get_cstr(args);
    for(size_t i = 0; i < count; i++) {
        if(!args_char_to_hex(text[2 * i], text[2 * i + 1], &bytes[i])) return false;
    }
    return true;
}
