/**
 * @file kite_hal_debug.h
 * Debug access of the core, as the crash path leaves it for a debugger.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Prepares the core for a debugger after a crash; nothing to do on this target. */
void kite_hal_debug_enable(void);

#ifdef __cplusplus
}
#endif
