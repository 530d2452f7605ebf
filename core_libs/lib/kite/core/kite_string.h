/**
 * @file kite_string.h
 * KiteString: a growable, always NUL-terminated string with printf-style
 * formatting. Up to 6 characters live inline in the object; longer text moves
 * to one heap block that grows to n + n/2 bytes when n bytes are needed.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteString KiteString;

/** Returned by the search functions when nothing was found. */
#define KITE_STRING_FAILURE ((size_t)-1)

KiteString* kite_string_alloc(void);
KiteString* kite_string_alloc_set(const KiteString* source);
KiteString* kite_string_alloc_set_str(const char* cstr);
void kite_string_free(KiteString* string);
void kite_string_reset(KiteString* string);
/** `destination` takes over `source`'s content; `source` is freed. */
void kite_string_move(KiteString* destination, KiteString* source);
void kite_string_set(KiteString* string, const KiteString* source);
void kite_string_set_str(KiteString* string, const char* cstr);
void kite_string_set_n(KiteString* string, const KiteString* source, size_t offset, size_t length);
const char* kite_string_get_cstr(const KiteString* string);
char kite_string_get_char(const KiteString* string, size_t index);
size_t kite_string_size(const KiteString* string);
bool kite_string_empty(const KiteString* string);
void kite_string_push_back(KiteString* string, char c);
void kite_string_cat(KiteString* string, const KiteString* other);
void kite_string_cat_str(KiteString* string, const char* cstr);
int kite_string_printf(KiteString* string, const char* format, ...) __attribute__((format(__printf__, 2, 3)));
int kite_string_vprintf(KiteString* string, const char* format, va_list args);
int kite_string_cat_printf(KiteString* string, const char* format, ...) __attribute__((format(__printf__, 2, 3)));
int kite_string_cat_vprintf(KiteString* string, const char* format, va_list args);
int kite_string_cmp(const KiteString* a, const KiteString* b);
int kite_string_cmp_str(const KiteString* a, const char* cstr);
bool kite_string_equal(const KiteString* a, const KiteString* b);
bool kite_string_start_with(const KiteString* string, const KiteString* prefix);
size_t kite_string_search_char(const KiteString* string, char c, size_t start);
size_t kite_string_search_str(const KiteString* string, const char* needle, size_t start);
void kite_string_left(KiteString* string, size_t count);
void kite_string_right(KiteString* string, size_t index);
void kite_string_mid(KiteString* string, size_t index, size_t count);
void kite_string_trim(KiteString* string, const char* chars);
void kite_string_replace_at(KiteString* string, size_t position, size_t length, const char* replacement);
size_t kite_string_hash(const KiteString* string);

#ifdef __cplusplus
}
#endif
