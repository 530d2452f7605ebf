/**
 * @file kite_check.h
 * Programming errors stop the system: the crash report goes out on the log path
 * and the CPU halts. Nothing here returns on failure.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Where a check fired: the source file (without directories), the line, and the
 * condition's text (null for kite_crash). One constant per call site. */
typedef struct {
    const char* file;
    uint32_t line;
    const char* condition;
} KiteCrashSite;

/** The single crash entry. Besides message texts it accepts 1 ("kite_assert failed")
 * and 2 ("kite_check failed"), so that call sites need no string. */
void __kite_crash_implementation(const char* message) __attribute__((noreturn));
/** The same, with the site the report names (null: none). */
void __kite_crash_at(const char* message, const KiteCrashSite* site) __attribute__((noreturn));

#define KITE_CRASH_MESSAGE_ASSERT ((const char*)1)
#define KITE_CRASH_MESSAGE_CHECK ((const char*)2)

#ifdef __FILE_NAME__
#define KITE_CRASH_FILE __FILE_NAME__
#else
#define KITE_CRASH_FILE __FILE__
#endif

/* The site is a constant in flash: a call site costs one more argument, not a string table. */
#define KITE_CRASH_AT(message, condition_text)                                                    \
    do {                                                                                          \
        static const KiteCrashSite kite_crash_site = {KITE_CRASH_FILE, __LINE__, condition_text}; \
        __kite_crash_at(message, &kite_crash_site);                                               \
    } while(0)

/** Stops the system with `message` ("Fatal Error" when null). */
#define kite_crash(message) KITE_CRASH_AT(message, NULL)
/** Stops the system with "kite_check failed" when `condition` is false. */
#define kite_check(condition)                                                 \
    do {                                                                      \
        if(!(condition)) KITE_CRASH_AT(KITE_CRASH_MESSAGE_CHECK, #condition); \
    } while(0)
/** Stops the system with "kite_assert failed" when `condition` is false. */
#define kite_assert(condition)                                                 \
    do {                                                                       \
        if(!(condition)) KITE_CRASH_AT(KITE_CRASH_MESSAGE_ASSERT, #condition); \
    } while(0)

/** Hook called during the crash report; a product build may replace the default. */
void kite_crash_handler(void);

/** Globals a debugger reads after a crash. */
extern const char* __kite_check_message;
extern const KiteCrashSite* __kite_check_site;
extern uint32_t __kite_check_registers[13];

#ifdef __cplusplus
}
#endif
