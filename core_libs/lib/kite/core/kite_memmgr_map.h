/**
 * @file kite_memmgr_map.h
 * A small open-addressing hash map from word to word, used by the heap's
 * per-thread tracker. Its storage comes from malloc, so the tracker raises its
 * depth counter around every call that may grow or release it.
 *
 * Keys 0 and UINTPTR_MAX are reserved (empty and deleted slots); thread ids and
 * heap addresses never take these values.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uintptr_t key;
    uintptr_t value;
} KiteMemmgrMapSlot;

typedef struct {
    KiteMemmgrMapSlot* slots; /**< null until the first insert */
    size_t capacity;          /**< a power of two, or 0 */
    size_t count;             /**< live entries */
    size_t used;              /**< live entries plus deleted slots */
} KiteMemmgrMap;

typedef void (*KiteMemmgrMapVisitor)(uintptr_t key, uintptr_t value, void* context);

/** An empty map; allocates nothing. */
void kite_memmgr_map_init(KiteMemmgrMap* map);
/** Releases the storage; the map is empty afterwards. */
void kite_memmgr_map_clear(KiteMemmgrMap* map);
/** Inserts or replaces; may allocate. */
void kite_memmgr_map_put(KiteMemmgrMap* map, uintptr_t key, uintptr_t value);
/** True and `*value` (if given) when `key` is present. */
bool kite_memmgr_map_get(const KiteMemmgrMap* map, uintptr_t key, uintptr_t* value);
/** True when `key` was present; never allocates nor releases. */
bool kite_memmgr_map_remove(KiteMemmgrMap* map, uintptr_t key);
size_t kite_memmgr_map_size(const KiteMemmgrMap* map);
/** Calls `visitor` for every entry, in no particular order; the visitor must not change the map. */
void kite_memmgr_map_for_each(const KiteMemmgrMap* map, KiteMemmgrMapVisitor visitor, void* context);

#ifdef __cplusplus
}
#endif
