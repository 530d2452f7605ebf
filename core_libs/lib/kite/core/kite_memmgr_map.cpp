/**
 * @file kite_memmgr_map.cpp
 * Linear probing over a power-of-two table. Removal leaves a deleted marker so
 * that probe chains stay intact; markers are dropped when the table is rebuilt.
 */
#include "kite_memmgr_map.h"

#include "kite_check.h"

extern "C" void* malloc(size_t size);
extern "C" void free(void* pointer);

static const uintptr_t kEmpty = 0;
static const uintptr_t kDeleted = UINTPTR_MAX;
static const size_t kInitialCapacity = 16;

static size_t slot_index(uintptr_t key, size_t capacity) {
    // Fibonacci hashing: keys are aligned addresses whose low bits carry no information.
    uint64_t hash = (uint64_t)key * 0x9E3779B97F4A7C15ull;
    return (size_t)(hash >> 32) & (capacity - 1);
}

/* The slot holding `key`, or null. */
static KiteMemmgrMapSlot* find(const KiteMemmgrMap* map, uintptr_t key) {
    if(map->capacity == 0) return NULL;
    size_t i = slot_index(key, map->capacity);
    for(size_t probes = 0; probes < map->capacity; probes++) {
        KiteMemmgrMapSlot* slot = &map->slots[i];
        if(slot->key == key) return slot;
        if(slot->key == kEmpty) return NULL;
        i = (i + 1) & (map->capacity - 1);
    }
    return NULL;
}

/* Stores into a table known to have an empty slot and not to hold `key`. */
static void insert_fresh(KiteMemmgrMapSlot* slots, size_t capacity, uintptr_t key, uintptr_t value) {
    size_t i = slot_index(key, capacity);
    while(slots[i].key != kEmpty) i = (i + 1) & (capacity - 1);
    slots[i].key = key;
    slots[i].value = value;
}

static void rebuild(KiteMemmgrMap* map, size_t capacity) {
    // malloc zero-fills, so every slot of the new table starts empty.
    KiteMemmgrMapSlot* slots = (KiteMemmgrMapSlot*)malloc(capacity * sizeof(KiteMemmgrMapSlot));
    for(size_t i = 0; i < map->capacity; i++) {
        const KiteMemmgrMapSlot& slot = map->slots[i];
        if(slot.key != kEmpty && slot.key != kDeleted) insert_fresh(slots, capacity, slot.key, slot.value);
    }
    free(map->slots);
    map->slots = slots;
    map->capacity = capacity;
    map->used = map->count;
}

void kite_memmgr_map_init(KiteMemmgrMap* map) {
    kite_check(map != NULL);
    map->slots = NULL;
    map->capacity = 0;
    map->count = 0;
    map->used = 0;
}

void kite_memmgr_map_clear(KiteMemmgrMap* map) {
    kite_check(map != NULL);
    free(map->slots);
    kite_memmgr_map_init(map);
}

void kite_memmgr_map_put(KiteMemmgrMap* map, uintptr_t key, uintptr_t value) {
    kite_check(map != NULL && key != kEmpty && key != kDeleted);
    KiteMemmgrMapSlot* slot = find(map, key);
    if(slot != NULL) {
        slot->value = value;
        return;
    }
    // Keep at least a quarter of the table empty so that probe chains stay short and end.
    if((map->used + 1) * 4 > map->capacity * 3) {
        size_t capacity = map->capacity == 0 ? kInitialCapacity : map->capacity;
        if((map->count + 1) * 2 > capacity) capacity *= 2;  // mostly live entries: grow, else just drop markers
        rebuild(map, capacity);
    }
    size_t i = slot_index(key, map->capacity);
    while(map->slots[i].key != kEmpty && map->slots[i].key != kDeleted) i = (i + 1) & (map->capacity - 1);
    if(map->slots[i].key == kEmpty) map->used++;
    map->slots[i].key = key;
    map->slots[i].value = value;
    map->count++;
}

bool kite_memmgr_map_get(const KiteMemmgrMap* map, uintptr_t key, uintptr_t* value) {
    kite_check(map != NULL);
    if(key == kEmpty || key == kDeleted) return false;
    const KiteMemmgrMapSlot* slot = find(map, key);
    if(slot == NULL) return false;
    if(value != NULL) *value = slot->value;
    return true;
}

bool kite_memmgr_map_remove(KiteMemmgrMap* map, uintptr_t key) {
    kite_check(map != NULL);
    if(key == kEmpty || key == kDeleted) return false;
    KiteMemmgrMapSlot* slot = find(map, key);
    if(slot == NULL) return false;
    slot->key = kDeleted;
    slot->value = 0;
    map->count--;
    return true;
}

size_t kite_memmgr_map_size(const KiteMemmgrMap* map) {
    kite_check(map != NULL);
    return map->count;
}

void kite_memmgr_map_for_each(const KiteMemmgrMap* map, KiteMemmgrMapVisitor visitor, void* context) {
    kite_check(map != NULL && visitor != NULL);
    for(size_t i = 0; i < map->capacity; i++) {
        const KiteMemmgrMapSlot& slot = map->slots[i];
        if(slot.key != kEmpty && slot.key != kDeleted) visitor(slot.key, slot.value, context);
    }
}
