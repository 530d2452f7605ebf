/**
 * @file kite_log.h
 * The log: levelled, tagged, coloured lines sent to a list of output handlers
 * (the debug UART, the shell's `log` command). One line per call, written as
 * three chunks (prefix, message, CR LF) under a recursive mutex so that lines
 * of different threads never mix. Interrupt handlers and masked sections may
 * use only the raw functions (kite_log_tx, _puts, _putu32, _puthex32).
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A message is printed when its level is numerically at most the current level. */
typedef enum {
    KiteLogLevelDefault = 0,
    KiteLogLevelNone = 1,
    KiteLogLevelError = 2,
    KiteLogLevelWarn = 3,
    KiteLogLevelInfo = 4,
    KiteLogLevelDebug = 5,
    KiteLogLevelTrace = 6,
} KiteLogLevel;

typedef struct {
    const char* str;
    KiteLogLevel level;
} KiteLogLevelDescription;

#define KITE_LOG_LEVEL_DESCRIPTIONS_COUNT 7
/** "default", "none", "error", "warn", "info", "debug", "trace", in level order. */
extern const KiteLogLevelDescription KITE_LOG_LEVEL_DESCRIPTIONS[KITE_LOG_LEVEL_DESCRIPTIONS_COUNT];

typedef void (*KiteLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/** An output of the log; two handlers are equal when both fields are. */
typedef struct {
    KiteLogHandlerCallback callback;
    void* context;
} KiteLogHandler;

/** Level Info, the log mutex, no handlers. */
void kite_log_init(void);
/** Levels above Trace are a kite_check failure; Default is stored as Info. */
void kite_log_set_level(KiteLogLevel level);
KiteLogLevel kite_log_get_level(void);
/** The level's name from KITE_LOG_LEVEL_DESCRIPTIONS; false for an unknown level. */
bool kite_log_level_to_string(KiteLogLevel level, const char** str);
/** Exact, case-sensitive name match; false otherwise. */
bool kite_log_level_from_string(const char* str, KiteLogLevel* level);

/** False when an equal handler is already installed. The newest handler receives output first. */
bool kite_log_add_handler(KiteLogHandler handler);
/** True when an equal handler was found and removed. */
bool kite_log_remove_handler(KiteLogHandler handler);

/**
 * Raw bytes to every handler. In a thread it waits for the log mutex; in an
 * interrupt or with interrupts masked it writes without the mutex when no one
 * else holds it, and drops the bytes when someone does.
 */
void kite_log_tx(const uint8_t* data, size_t size);
void kite_log_puts(const char* str);
/** Decimal, no heap. */
void kite_log_putu32(uint32_t value);
/** Lower-case hexadecimal without prefix or leading zeros, no heap. */
void kite_log_puthex32(uint32_t value);

/** One decorated line: "<tick> <colour>[<letter>][<tag>] <reset><message>\r\n". Threads only. */
void kite_log_print_format(KiteLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(__printf__, 3, 4)));
void kite_log_print_vformat(KiteLogLevel level, const char* tag, const char* format, va_list args);

#define KITE_LOG_E(tag, ...) kite_log_print_format(KiteLogLevelError, tag, __VA_ARGS__)
#define KITE_LOG_W(tag, ...) kite_log_print_format(KiteLogLevelWarn, tag, __VA_ARGS__)
#define KITE_LOG_I(tag, ...) kite_log_print_format(KiteLogLevelInfo, tag, __VA_ARGS__)
#define KITE_LOG_D(tag, ...) kite_log_print_format(KiteLogLevelDebug, tag, __VA_ARGS__)
#define KITE_LOG_T(tag, ...) kite_log_print_format(KiteLogLevelTrace, tag, __VA_ARGS__)

#ifdef __cplusplus
}
#endif
