/**
 * @file kite.h
 * Start-up entry points of the kite core.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** On the reset stack, before anything else: threads, log and records. */
void kite_init(void);
/** Starts the kernel scheduler; never returns ("Kernel is Dead" if the kernel stops). */
void kite_run(void) __attribute__((noreturn));
/** Turns the calling thread into the reclaimer of finished threads; never returns. */
void kite_background(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
