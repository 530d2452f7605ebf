/**
 * @file args.h
 * Small parsers for the argument text of a command. Words are separated by
 * blanks (0x20); the "and_trim" readers remove what they read from `args`.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kite_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Index of the first blank, or the whole length; 0 for a leading blank. */
size_t args_get_first_word_length(KiteString* args);
/** Moves the first word into `word` and trims `args`; false (nothing changed) when the first word is empty. */
bool args_read_string_and_trim(KiteString* args, KiteString* word);
/**
 * Reads a decimal number from the start of the first word (it ends at the first non-digit,
 * so "12ab" gives 12), then removes the whole word and trims `args`. False when the word is
 * empty or holds no number.
 */
bool args_read_int_and_trim(KiteString* args, int* value);
/** One byte from two hexadecimal digits. */
bool args_char_to_hex(char high, char low, uint8_t* byte);
/** The first word must be exactly 2 * `count` hex digits; bytes before a bad pair stay written. `args` is kept. */
bool args_read_hex_bytes(KiteString* args, uint8_t* bytes, size_t count);

#ifdef __cplusplus
}
#endif
