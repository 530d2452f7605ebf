/**
 * @file nvm.cpp
 * Thin front to the flash object store's default instance. The store calls
 * nvm3_lockBegin/End around each of its operations; they take this
 * service's mutex, so callers take no lock of their own.
 */
#include "nvm.h"

#include "kite_check.h"
#include "kite_log.h"
#include "kite_mutex.h"
#include "kite_record.h"
#include "nvm3/nvm3.h"

#define TAG "Nvm"

struct Nvm {
    KiteMutex* lock;
};

static Nvm nvm_instance;

extern "C" void nvm3_lockBegin(void) {
    kite_check(nvm_instance.lock);
    kite_check(kite_mutex_acquire(nvm_instance.lock, KiteWaitForever) == KiteStatusOk);
}

extern "C" void nvm3_lockEnd(void) {
    kite_check(nvm_instance.lock);
    kite_check(kite_mutex_release(nvm_instance.lock) == KiteStatusOk);
}

void nvm_on_system_start(void) {
    (void)kite_record_open("wifi");
    kite_check(nvm_instance.lock == NULL);
    nvm_instance.lock = kite_mutex_alloc(KiteMutexTypeNormal);
    // Opening reads over any content (unreadable records are skipped), so a damaged store never stops a boot.
    kite_check(nvm3_initDefault() == ECODE_NVM3_OK);
    kite_record_create("nvm", &nvm_instance);
    kite_log_print_format(KiteLogLevelInfo, TAG, "Init OK");
}

bool nvm_exists(Nvm* nvm, uint32_t key, size_t* len) {
    kite_check(nvm);
    uint32_t type = 0;
    size_t size = 0;
    if(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &size) != ECODE_NVM3_OK) return false;
    if(len != NULL) *len = size;
    return true;
}

bool nvm_read(Nvm* nvm, uint32_t key, void* data, size_t len) {
    kite_check(nvm && data);
    return nvm3_readData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_partial(Nvm* nvm, uint32_t key, void* data, size_t offset, size_t len) {
    kite_check(nvm && data);
    return nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len) == ECODE_NVM3_OK;
}

bool nvm_write(Nvm* nvm, uint32_t key, const void* data, size_t len) {
    kite_check(nvm && (data || len == 0));
    return nvm3_writeData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_counter(Nvm* nvm, uint32_t key, uint32_t* value) {
    kite_check(nvm && value);
    return nvm3_readCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_write_counter(Nvm* nvm, uint32_t key, uint32_t value) {
    kite_check(nvm);
    return nvm3_writeCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_increment_counter(Nvm* nvm, uint32_t key, uint32_t* value) {
    kite_check(nvm && value);
    return nvm3_incrementCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_delete(Nvm* nvm, uint32_t key) {
    kite_check(nvm);
    return nvm3_deleteObject(nvm3_defaultHandle, key) == ECODE_NVM3_OK;
}

bool nvm_erase_all(Nvm* nvm) {
    kite_check(nvm);
    return nvm3_eraseAll(nvm3_defaultHandle) == ECODE_NVM3_OK;
}
