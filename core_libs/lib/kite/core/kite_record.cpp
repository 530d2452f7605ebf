/**
 * @file kite_record.cpp
 * The registry: a Normal mutex guarding a dictionary from name to record data.
 * Entries are made on first use by create or open and never removed. The lock
 * is held only for dictionary access, never while waiting for a record.
 */
#include "kite_record.h"

#include <stdlib.h>
#include <string.h>

#include "kite_check.h"
#include "kite_event_flag.h"
#include "kite_mutex.h"

/** Bit of the entry's event flag that says the record has been created. */
#define KITE_RECORD_FLAG_READY (1u << 0)
#define KITE_RECORD_INITIAL_BUCKETS 16u

typedef struct {
    KiteEventFlag* flags;
    void* data;
    size_t holders_count;
} KiteRecordData;

/** One dictionary entry; the key is the caller's name pointer, compared by content. */
typedef struct KiteRecordEntry {
    const char* name;
    uint32_t hash;
    KiteRecordData record;
    struct KiteRecordEntry* next;
} KiteRecordEntry;

typedef struct {
    KiteMutex* mutex;
    KiteRecordEntry** buckets;
    size_t bucket_count; /* a power of two */
    size_t entry_count;
} KiteRecordRegistry;

static KiteRecordRegistry* kite_record_registry = NULL;

/* FNV-1a: short names, few entries; good enough spread and no tables. */
static uint32_t kite_record_hash(const char* name) {
    uint32_t hash = 2166136261u;
    for(const unsigned char* p = (const unsigned char*)name; *p != '\0'; p++) {
        hash ^= *p;
        hash *= 16777619u;
    }
    return hash;
}

static void kite_record_grow(KiteRecordRegistry* registry) {
    size_t count = registry->bucket_count * 2;
    KiteRecordEntry** buckets = (KiteRecordEntry**)malloc(count * sizeof(KiteRecordEntry*));
    for(size_t i = 0; i < registry->bucket_count; i++) {
        KiteRecordEntry* entry = registry->buckets[i];
        while(entry != NULL) {
            KiteRecordEntry* next = entry->next;
            size_t index = entry->hash & (count - 1);
            entry->next = buckets[index];
            buckets[index] = entry;
            entry = next;
        }
    }
    free(registry->buckets);
    registry->buckets = buckets;
    registry->bucket_count = count;
}

static KiteRecordEntry* kite_record_find(KiteRecordRegistry* registry, const char* name, uint32_t hash) {
    for(KiteRecordEntry* entry = registry->buckets[hash & (registry->bucket_count - 1)]; entry != NULL;
        entry = entry->next) {
        if(entry->hash == hash && strcmp(entry->name, name) == 0) return entry;
    }
    return NULL;
}

static KiteRecordData* kite_record_find_or_make(KiteRecordRegistry* registry, const char* name) {
    uint32_t hash = kite_record_hash(name);
    KiteRecordEntry* entry = kite_record_find(registry, name, hash);
    if(entry != NULL) return &entry->record;

    // Keep chains short: grow before the buckets are three-quarters used.
    if(registry->entry_count >= registry->bucket_count * 3 / 4) kite_record_grow(registry);
    entry = (KiteRecordEntry*)malloc(sizeof(KiteRecordEntry));
    entry->name = name;
    entry->hash = hash;
    entry->record.flags = kite_event_flag_alloc();
    size_t index = hash & (registry->bucket_count - 1);
    entry->next = registry->buckets[index];
    registry->buckets[index] = entry;
    registry->entry_count++;
    return &entry->record;
}

static KiteRecordRegistry* kite_record_lock(const char* name) {
    KiteRecordRegistry* registry = kite_record_registry;
    kite_check(registry);
    kite_check(name);
    kite_check(kite_mutex_acquire(registry->mutex, KiteWaitForever) == KiteStatusOk);
    return registry;
}

static void kite_record_unlock(KiteRecordRegistry* registry) {
    kite_check(kite_mutex_release(registry->mutex) == KiteStatusOk);
}

void kite_record_init(void) {
    kite_check(kite_record_registry == NULL);
    KiteRecordRegistry* registry = (KiteRecordRegistry*)malloc(sizeof(KiteRecordRegistry));
    registry->mutex = kite_mutex_alloc(KiteMutexTypeNormal);
    registry->bucket_count = KITE_RECORD_INITIAL_BUCKETS;
    registry->buckets = (KiteRecordEntry**)malloc(registry->bucket_count * sizeof(KiteRecordEntry*));
    kite_record_registry = registry;
}

void kite_record_create(const char* name, void* data) {
    KiteRecordRegistry* registry = kite_record_lock(name);
    KiteRecordData* record = kite_record_find_or_make(registry, name);
    kite_check(record->data == NULL);
    record->data = data;
    kite_event_flag_set(record->flags, KITE_RECORD_FLAG_READY);
    kite_record_unlock(registry);
}

void* kite_record_open(const char* name) {
    KiteRecordRegistry* registry = kite_record_lock(name);
    KiteRecordData* record = kite_record_find_or_make(registry, name);
    record->holders_count++;
    kite_record_unlock(registry);

    // The entry is never removed, so `record` stays valid without the lock.
    uint32_t bits =
        kite_event_flag_wait(record->flags, KITE_RECORD_FLAG_READY, KiteFlagWaitAny | KiteFlagNoClear, KiteWaitForever);
    kite_check(bits == KITE_RECORD_FLAG_READY);
    return record->data;
}

void kite_record_close(const char* name) {
    KiteRecordRegistry* registry = kite_record_lock(name);
    KiteRecordEntry* entry = kite_record_find(registry, name, kite_record_hash(name));
    kite_check(entry != NULL);
    kite_check(entry->record.holders_count > 0);
    entry->record.holders_count--;
    kite_record_unlock(registry);
}
