/**
 * @file qemu_board.h
 * The emulated Cortex-M4F board (QEMU's mps2-an386): console and exit status
 * through semihosting.
 *
 * Locking: the console is written whole chunk by chunk; callers serialise lines.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Writes `size` bytes to the emulator's standard output. */
void qemu_console_write(const char* data, size_t size);
/** Ends the emulation: status 0 for success, anything else reports failure. */
void qemu_exit(int status) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
