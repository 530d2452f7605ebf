/**
 * @file kite_record.h
 * Named records: services publish a pointer under a name, and users wait for
 * it by name, in any order relative to the creation.
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the registry; called once by kite_init. */
void kite_record_init(void);
/** Publishes `data` (may be null) under `name` and wakes every opener. `name` must stay valid
 * for ever (a string literal); creating a name twice with data is fatal. */
void kite_record_create(const char* name, void* data);
/** Returns the data of `name`, waiting without limit until it is created. Not from interrupts. */
void* kite_record_open(const char* name);
/** Gives up an open; the pointer it returned must not be used afterwards. The name must have
 * been created or opened before. */
void kite_record_close(const char* name);

#ifdef __cplusplus
}
#endif
