/**
 * @file kite_check.h
 * Programming errors stop the system: the crash report goes out on the log path
 * and the CPU halts. Nothing here returns on failure.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The single crash entry. Besides message texts it accepts 1 ("kite_assert failed")
 * and 2 ("kite_check failed"), so that call sites need no string. */
void __kite_crash_implementation(const char* message) __attribute__((noreturn));

#define KITE_CRASH_MESSAGE_ASSERT ((const char*)1)
#define KITE_CRASH_MESSAGE_CHECK ((const char*)2)

/** Stops the system with `message` ("Fatal Error" when null). */
#define kite_crash(message) __kite_crash_implementation(message)
/** Stops the system with "kite_check failed" when `condition` is false. */
#define kite_check(condition)                                                   \
    do {                                                                        \
        if(!(condition)) __kite_crash_implementation(KITE_CRASH_MESSAGE_CHECK); \
    } while(0)
/** Stops the system with "kite_assert failed" when `condition` is false. */
#define kite_assert(condition)                                                   \
    do {                                                                         \
        if(!(condition)) __kite_crash_implementation(KITE_CRASH_MESSAGE_ASSERT); \
    } while(0)

/** Hook called during the crash report; a product build may replace the default. */
void kite_crash_handler(void);

/** Globals a debugger reads after a crash. */
extern const char* __kite_check_message;
extern uint32_t __kite_check_registers[13];

#ifdef __cplusplus
}
#endif
