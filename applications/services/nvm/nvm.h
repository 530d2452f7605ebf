/**
 * @file nvm.h
 * The persistent key-value store in the application core's flash: data
 * objects (0 to 4092 bytes) and 32-bit counters under keys up to 0xFFFFF.
 * Published as the record "nvm" once the store is open. Every operation runs
 * on the caller's thread, serialised by the store's lock; not from interrupts.
 * Each returns true when the store succeeded, false on any store error
 * (absent key, size or type mismatch, key above 0xFFFFF, store full).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Nvm Nvm;

/** True if `key` holds an object; its size (4 for a counter) goes to `len` when not null. */
bool nvm_exists(Nvm* nvm, uint32_t key, size_t* len);
/** Reads a whole data object of exactly `len` bytes. */
bool nvm_read(Nvm* nvm, uint32_t key, void* data, size_t len);
/** Reads `len` bytes from `offset` of a data object. */
bool nvm_read_partial(Nvm* nvm, uint32_t key, void* data, size_t offset, size_t len);
/** Creates or replaces a data object (a counter under `key` is replaced too). */
bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value);
bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value);
/** Adds one to an existing counter; the new value goes to `value`. */
bool nvm_increment_counter(Nvm* nvm, uint32_t key, uint32_t* value);
bool nvm_delete(Nvm* nvm, uint32_t key);
bool nvm_erase_all(Nvm* nvm);

/** Start hook: waits for "wifi" (the flash layer needs the radio processor), opens the store,
 * publishes "nvm". */
void nvm_on_system_start(void);

#ifdef __cplusplus
}
#endif
