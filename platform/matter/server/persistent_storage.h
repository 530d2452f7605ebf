/**
 * @file persistent_storage.h
 * The key-value store the stack keeps its state in (the platform's store on
 * the chip, a map in tests). A Set or Delete is durable when it returns.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"

namespace chip {

class PersistentStorageDelegate {
public:
    /* Reads a value; `size` in: the buffer's, out: the value's. CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND
     * if absent, CHIP_ERROR_BUFFER_TOO_SMALL (with the needed size) if it does not fit. */
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;

protected:
    ~PersistentStorageDelegate() = default;
};

}  // namespace chip
