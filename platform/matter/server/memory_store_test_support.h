/**
 * @file memory_store_test_support.h
 * A persistent store in memory for the server's tests: what was written,
 * by key, open to inspection and to damage.
 */
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/persistent_storage.h"

namespace server_test {

struct MemoryStore : chip::PersistentStorageDelegate {
    std::map<std::string, std::vector<uint8_t>> values;
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values.find(key);
        if(it == values.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        if(it->second.size() > size) {
            size = (uint16_t)it->second.size();
            return CHIP_ERROR_BUFFER_TOO_SMALL;
        }
        memcpy(buffer, it->second.data(), it->second.size());
        size = (uint16_t)it->second.size();
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        values[key] = std::vector<uint8_t>((const uint8_t*)value, (const uint8_t*)value + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        return values.erase(key) ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
};

}  // namespace server_test
