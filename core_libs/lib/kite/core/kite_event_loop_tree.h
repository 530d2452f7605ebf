/**
 * @file kite_event_loop_tree.h
 * Ordered map from object address to subscription, as the event loop keeps its
 * subscriptions: a B+ tree whose nodes hold at most four keys. Values sit in
 * the leaves only; inner nodes hold separator keys. Every node except the root
 * keeps at least two keys, so lookups, insertions and removals touch
 * O(log n) nodes. Not thread-safe: only the loop's owner uses it.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KITE_EVENT_LOOP_TREE_MAX_KEYS 4
#define KITE_EVENT_LOOP_TREE_MIN_KEYS 2

typedef struct KiteEventLoopTreeNode KiteEventLoopTreeNode;

/**
 * One node. The arrays have one spare slot: an insertion may overfill a node
 * for the moment before it is split.
 */
struct KiteEventLoopTreeNode {
    bool leaf;
    uint8_t count; /**< number of keys */
    uintptr_t keys[KITE_EVENT_LOOP_TREE_MAX_KEYS + 1];
    union {
        /** Inner node: child i holds the keys k with keys[i - 1] <= k < keys[i]. */
        KiteEventLoopTreeNode* children[KITE_EVENT_LOOP_TREE_MAX_KEYS + 2];
        /** Leaf: values[i] belongs to keys[i]. */
        void* values[KITE_EVENT_LOOP_TREE_MAX_KEYS + 1];
    };
};

typedef struct {
    KiteEventLoopTreeNode* root; /**< null while empty */
    size_t size;
} KiteEventLoopTree;

/** An empty tree; a zero-filled tree is empty too. */
void kite_event_loop_tree_init(KiteEventLoopTree* tree);
/** Releases all nodes; the tree is empty afterwards. */
void kite_event_loop_tree_clear(KiteEventLoopTree* tree);

/** The value stored under `key`, or null. */
void* kite_event_loop_tree_find(const KiteEventLoopTree* tree, uintptr_t key);
/** Stores a non-null `value` under `key`; false (and no change) when `key` is present already. */
bool kite_event_loop_tree_insert(KiteEventLoopTree* tree, uintptr_t key, void* value);
/** Removes `key` and returns its value, or null when it is absent. */
void* kite_event_loop_tree_remove(KiteEventLoopTree* tree, uintptr_t key);

static inline size_t kite_event_loop_tree_size(const KiteEventLoopTree* tree) { return tree->size; }

#ifdef __cplusplus
}
#endif
