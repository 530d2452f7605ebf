/**
 * @file kite_string.cpp
 * KiteString: small-string-optimised text. Up to 6 characters live in an 8-byte
 * inline area whose last byte holds the length; longer text lives in one heap
 * block (length, capacity, pointer) that grows to n + n/2 bytes when n bytes
 * are needed. Once on the heap a string stays there until kite_string_reset.
 *
 * Misuse (null arguments, positions outside the text, a broken invariant) stops
 * the system through the C library's assert, which the firmware routes to its
 * crash report; this file keeps assert active in every build type.
 */
#undef NDEBUG
#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "kite_print.h"
#include "kite_string.h"

static const size_t kInlineCapacity = 7;  // 6 characters and the terminator

struct KiteString {
    union {
        struct {
            char chars[kInlineCapacity];
            uint8_t size;  // last byte of the 8-byte inline area
        } small;
        struct {
            size_t size;
            size_t capacity;
            char* chars;
        } heap;
    } u;
    bool on_heap;
};

static_assert(sizeof(((KiteString*)NULL)->u.small) == 8, "the inline area is 8 bytes");

static char* chars_of(KiteString* s) { return s->on_heap ? s->u.heap.chars : s->u.small.chars; }
static const char* chars_of(const KiteString* s) { return s->on_heap ? s->u.heap.chars : s->u.small.chars; }
static size_t size_of(const KiteString* s) { return s->on_heap ? s->u.heap.size : s->u.small.size; }
static size_t capacity_of(const KiteString* s) { return s->on_heap ? s->u.heap.capacity : kInlineCapacity; }

/** Every entry point checks its object: non-null and terminated within capacity. */
static void check(const KiteString* s) {
    assert(s != NULL);
    assert(size_of(s) < capacity_of(s) && chars_of(s)[size_of(s)] == '\0');
}

static void set_size(KiteString* s, size_t size) {
    chars_of(s)[size] = '\0';
    if(s->on_heap)
        s->u.heap.size = size;
    else
        s->u.small.size = (uint8_t)size;
}

/** Makes room for `needed` bytes (terminator included); content is kept. */
static void reserve(KiteString* s, size_t needed) {
    if(needed <= capacity_of(s)) return;
    assert(needed < SIZE_MAX / 2);
    size_t capacity = needed + needed / 2;
    if(s->on_heap) {
        s->u.heap.chars = (char*)realloc(s->u.heap.chars, capacity);
    } else {
        size_t size = s->u.small.size;
        char* chars = (char*)malloc(capacity);
        memcpy(chars, s->u.small.chars, size + 1);
        s->u.heap.chars = chars;
        s->u.heap.size = size;
        s->on_heap = true;
    }
    s->u.heap.capacity = capacity;
}

/** True when `p` points into the string's own buffer (the source may move when it grows). */
static bool is_inside(const KiteString* s, const char* p) {
    const char* chars = chars_of(s);
    return p >= chars && p < chars + capacity_of(s);
}

/** Replaces the content; `bytes` may be a part of the string itself. */
static void assign(KiteString* s, const char* bytes, size_t length) {
    // A source inside the buffer is at most `size` long, so no reallocation moves it.
    reserve(s, length + 1);
    memmove(chars_of(s), bytes, length);
    set_size(s, length);
}

/** Appends; `bytes` may be a part of the string itself. */
static void append(KiteString* s, const char* bytes, size_t length) {
    size_t size = size_of(s);
    size_t offset = is_inside(s, bytes) ? (size_t)(bytes - chars_of(s)) : SIZE_MAX;
    reserve(s, size + length + 1);
    if(offset != SIZE_MAX) bytes = chars_of(s) + offset;
    memmove(chars_of(s) + size, bytes, length);
    set_size(s, size + length);
}

static void release(KiteString* s) {
    if(s->on_heap) free(s->u.heap.chars);
    memset(s, 0, sizeof(*s));
}

static bool in_set(char c, const char* set) { return c != '\0' && strchr(set, c) != NULL; }

KiteString* kite_string_alloc(void) {
    KiteString* s = (KiteString*)malloc(sizeof(KiteString));
    memset(s, 0, sizeof(*s));
    return s;
}

KiteString* kite_string_alloc_set(const KiteString* source) {
    KiteString* s = kite_string_alloc();
    kite_string_set(s, source);
    return s;
}

KiteString* kite_string_alloc_set_str(const char* cstr) {
    KiteString* s = kite_string_alloc();
    kite_string_set_str(s, cstr);
    return s;
}

void kite_string_free(KiteString* string) {
    check(string);
    if(string->on_heap) free(string->u.heap.chars);
    free(string);
}

void kite_string_reset(KiteString* string) {
    check(string);
    release(string);
}

void kite_string_move(KiteString* destination, KiteString* source) {
    check(destination);
    check(source);
    assert(destination != source);
    release(destination);
    *destination = *source;
    free(source);
}

void kite_string_set(KiteString* string, const KiteString* source) {
    check(string);
    check(source);
    if(string != source) assign(string, chars_of(source), size_of(source));
}

void kite_string_set_str(KiteString* string, const char* cstr) {
    check(string);
    assert(cstr != NULL);
    assign(string, cstr, strlen(cstr));
}

void kite_string_set_n(KiteString* string, const KiteString* source, size_t offset, size_t length) {
    check(string);
    check(source);
    size_t size = size_of(source);
    assert(offset <= size);
    assign(string, chars_of(source) + offset, length < size - offset ? length : size - offset);
}

const char* kite_string_get_cstr(const KiteString* string) {
    check(string);
    return chars_of(string);
}

char kite_string_get_char(const KiteString* string, size_t index) {
    check(string);
    assert(index < size_of(string));
    return chars_of(string)[index];
}

size_t kite_string_size(const KiteString* string) {
    check(string);
    return size_of(string);
}

bool kite_string_empty(const KiteString* string) {
    check(string);
    return size_of(string) == 0;
}

void kite_string_push_back(KiteString* string, char c) {
    check(string);
    // A NUL would end the C string early; dropping it keeps raw input (a host
    // sending a zero byte to the shell) from breaking the string.
    if(c == '\0') return;
    append(string, &c, 1);
}

void kite_string_cat(KiteString* string, const KiteString* other) {
    check(string);
    check(other);
    append(string, chars_of(other), size_of(other));
}

void kite_string_cat_str(KiteString* string, const char* cstr) {
    check(string);
    assert(cstr != NULL);
    append(string, cstr, strlen(cstr));
}

int kite_string_printf(KiteString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = kite_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

/**
 * Formats into the current buffer and only when that was too small grows it
 * and formats again. The arguments must not point into `string` itself
 * (kite_string_cat_vprintf formats into a separate string and has no such limit).
 */
int kite_string_vprintf(KiteString* string, const char* format, va_list args) {
    check(string);
    va_list attempt;
    va_copy(attempt, args);
    int length = kite_print_vsnprintf(chars_of(string), capacity_of(string), format, attempt);
    va_end(attempt);
    if(length < 0) {
        set_size(string, 0);
        return length;
    }
    if((size_t)length >= capacity_of(string)) {
        set_size(string, 0);  // nothing of the truncated text needs to be kept
        reserve(string, (size_t)length + 1);
        va_copy(attempt, args);
        kite_print_vsnprintf(chars_of(string), capacity_of(string), format, attempt);
        va_end(attempt);
    }
    set_size(string, (size_t)length);
    return length;
}

int kite_string_cat_printf(KiteString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = kite_string_cat_vprintf(string, format, args);
    va_end(args);
    return length;
}

int kite_string_cat_vprintf(KiteString* string, const char* format, va_list args) {
    check(string);
    KiteString* text = kite_string_alloc();
    int length = kite_string_vprintf(text, format, args);
    if(length > 0) append(string, chars_of(text), size_of(text));
    kite_string_free(text);
    return length;
}

int kite_string_cmp(const KiteString* a, const KiteString* b) {
    check(a);
    check(b);
    return strcmp(chars_of(a), chars_of(b));
}

int kite_string_cmp_str(const KiteString* a, const char* cstr) {
    check(a);
    assert(cstr != NULL);
    return strcmp(chars_of(a), cstr);
}

bool kite_string_equal(const KiteString* a, const KiteString* b) {
    check(a);
    check(b);
    return size_of(a) == size_of(b) && memcmp(chars_of(a), chars_of(b), size_of(a)) == 0;
}

bool kite_string_start_with(const KiteString* string, const KiteString* prefix) {
    check(string);
    check(prefix);
    return size_of(prefix) <= size_of(string) && memcmp(chars_of(string), chars_of(prefix), size_of(prefix)) == 0;
}

size_t kite_string_search_char(const KiteString* string, char c, size_t start) {
    check(string);
    size_t size = size_of(string);
    assert(start <= size);
    const char* chars = chars_of(string);
    const void* found = memchr(chars + start, c, size - start);
    return found == NULL ? KITE_STRING_FAILURE : (size_t)((const char*)found - chars);
}

size_t kite_string_search_str(const KiteString* string, const char* needle, size_t start) {
    check(string);
    assert(needle != NULL);
    assert(start <= size_of(string));
    const char* chars = chars_of(string);
    const char* found = strstr(chars + start, needle);
    return found == NULL ? KITE_STRING_FAILURE : (size_t)(found - chars);
}

void kite_string_left(KiteString* string, size_t count) {
    check(string);
    if(count < size_of(string)) set_size(string, count);
}

void kite_string_right(KiteString* string, size_t index) {
    check(string);
    size_t size = size_of(string);
    if(index >= size) {
        set_size(string, 0);
        return;
    }
    memmove(chars_of(string), chars_of(string) + index, size - index);
    set_size(string, size - index);
}

void kite_string_mid(KiteString* string, size_t index, size_t count) {
    kite_string_right(string, index);
    kite_string_left(string, count);
}

void kite_string_trim(KiteString* string, const char* chars) {
    check(string);
    assert(chars != NULL);
    char* text = chars_of(string);
    size_t end = size_of(string);
    while(end > 0 && in_set(text[end - 1], chars)) end--;
    size_t begin = 0;
    while(begin < end && in_set(text[begin], chars)) begin++;
    memmove(text, text + begin, end - begin);
    set_size(string, end - begin);
}

/** `length` is cut to the end of the text; `position` may equal the size (an insertion at the end). */
void kite_string_replace_at(KiteString* string, size_t position, size_t length, const char* replacement) {
    check(string);
    assert(replacement != NULL);
    size_t size = size_of(string);
    assert(position <= size);
    if(is_inside(string, replacement)) {
        // The text moves below the replacement: work from a copy.
        KiteString* copy = kite_string_alloc_set_str(replacement);
        kite_string_replace_at(string, position, length, chars_of(copy));
        kite_string_free(copy);
        return;
    }
    if(length > size - position) length = size - position;
    size_t inserted = strlen(replacement);
    size_t new_size = size - length + inserted;
    reserve(string, new_size + 1);
    char* text = chars_of(string);
    memmove(text + position + inserted, text + position + length, size - position - length);
    memcpy(text + position, replacement, inserted);
    set_size(string, new_size);
}

/** FNV-1a over the bytes: cheap and well spread for dictionary buckets. */
size_t kite_string_hash(const KiteString* string) {
    check(string);
    uint32_t hash = 2166136261u;
    const char* text = chars_of(string);
    for(size_t i = 0; i < size_of(string); i++) {
        hash ^= (uint8_t)text[i];
        hash *= 16777619u;
    }
    return hash;
}
