/**
 * @file kite_event_loop_tree.cpp
 * B+ tree of at most four keys per node, mapping object addresses to the event
 * loop's subscriptions.
 *
 * Insertion descends to the leaf, inserts there and splits overfull nodes on the
 * way back up (a split leaf passes a copy of its right half's first key up; a
 * split inner node passes its middle key up). Removal deletes from the leaf and
 * repairs underfull nodes on the way back up by borrowing one key from a sibling
 * that can spare it, or else by merging with a sibling. Separator keys may
 * outlive the keys they were copied from; they only have to bound the subtrees.
 */
#include "kite_event_loop_tree.h"

#include <stdlib.h>
#include <string.h>

#include "kite_check.h"

using Node = KiteEventLoopTreeNode;
static const uint8_t kMaxKeys = KITE_EVENT_LOOP_TREE_MAX_KEYS;
static const uint8_t kMinKeys = KITE_EVENT_LOOP_TREE_MIN_KEYS;

static Node* node_alloc(bool leaf) {
    Node* node = (Node*)malloc(sizeof(Node));
    memset(node, 0, sizeof(Node));
    node->leaf = leaf;
    return node;
}

/** First index whose key is not below `key`. */
static uint8_t lower_bound(const Node* node, uintptr_t key) {
    uint8_t i = 0;
    while(i < node->count && node->keys[i] < key) i++;
    return i;
}

/** Index of the child of an inner node whose range holds `key`. */
static uint8_t child_index(const Node* node, uintptr_t key) {
    uint8_t i = 0;
    while(i < node->count && node->keys[i] <= key) i++;
    return i;
}

/* Shifting helpers: open or close a gap at `index` in a node's arrays. */

static void leaf_open(Node* node, uint8_t index) {
    memmove(&node->keys[index + 1], &node->keys[index], (node->count - index) * sizeof(node->keys[0]));
    memmove(&node->values[index + 1], &node->values[index], (node->count - index) * sizeof(node->values[0]));
    node->count++;
}

static void leaf_close(Node* node, uint8_t index) {
    node->count--;
    memmove(&node->keys[index], &node->keys[index + 1], (node->count - index) * sizeof(node->keys[0]));
    memmove(&node->values[index], &node->values[index + 1], (node->count - index) * sizeof(node->values[0]));
}

/** Opens key slot `key_index` and child slot `child_index` (each shifting everything after it right). */
static void inner_open(Node* node, uint8_t key_index, uint8_t child_index) {
    memmove(&node->keys[key_index + 1], &node->keys[key_index], (node->count - key_index) * sizeof(node->keys[0]));
    memmove(&node->children[child_index + 1], &node->children[child_index],
            (node->count + 1 - child_index) * sizeof(node->children[0]));
    node->count++;
}

static void inner_close(Node* node, uint8_t key_index, uint8_t child_index) {
    memmove(&node->keys[key_index], &node->keys[key_index + 1], (node->count - 1 - key_index) * sizeof(node->keys[0]));
    memmove(&node->children[child_index], &node->children[child_index + 1],
            (node->count - child_index) * sizeof(node->children[0]));
    node->count--;
}

/* ---- Insertion ---- */

struct Split {
    uintptr_t key; /**< separator between the node and `right` */
    Node* right;   /**< null when the node did not split */
};

static Split split_leaf(Node* node) {
    Node* right = node_alloc(true);
    uint8_t keep = node->count / 2;
    right->count = node->count - keep;
    memcpy(right->keys, &node->keys[keep], right->count * sizeof(node->keys[0]));
    memcpy(right->values, &node->values[keep], right->count * sizeof(node->values[0]));
    node->count = keep;
    return Split{right->keys[0], right};
}

static Split split_inner(Node* node) {
    Node* right = node_alloc(false);
    uint8_t keep = node->count / 2;
    uintptr_t middle = node->keys[keep];
    right->count = node->count - keep - 1;
    memcpy(right->keys, &node->keys[keep + 1], right->count * sizeof(node->keys[0]));
    memcpy(right->children, &node->children[keep + 1], (right->count + 1) * sizeof(node->children[0]));
    node->count = keep;
    return Split{middle, right};
}

static Split insert_into(Node* node, uintptr_t key, void* value, bool* inserted) {
    if(node->leaf) {
        uint8_t i = lower_bound(node, key);
        if(i < node->count && node->keys[i] == key) return Split{0, NULL};
        leaf_open(node, i);
        node->keys[i] = key;
        node->values[i] = value;
        *inserted = true;
        return node->count > kMaxKeys ? split_leaf(node) : Split{0, NULL};
    }
    uint8_t i = child_index(node, key);
    Split below = insert_into(node->children[i], key, value, inserted);
    if(below.right == NULL) return below;
    inner_open(node, i, i + 1);
    node->keys[i] = below.key;
    node->children[i + 1] = below.right;
    return node->count > kMaxKeys ? split_inner(node) : Split{0, NULL};
}

/* ---- Removal ---- */

static void borrow_from_left(Node* parent, uint8_t i) {
    Node* child = parent->children[i];
    Node* left = parent->children[i - 1];
    if(child->leaf) {
        leaf_open(child, 0);
        child->keys[0] = left->keys[left->count - 1];
        child->values[0] = left->values[left->count - 1];
        left->count--;
        parent->keys[i - 1] = child->keys[0];
    } else {
        inner_open(child, 0, 0);
        child->keys[0] = parent->keys[i - 1];
        child->children[0] = left->children[left->count];
        parent->keys[i - 1] = left->keys[left->count - 1];
        left->count--;
    }
}

static void borrow_from_right(Node* parent, uint8_t i) {
    Node* child = parent->children[i];
    Node* right = parent->children[i + 1];
    if(child->leaf) {
        child->keys[child->count] = right->keys[0];
        child->values[child->count] = right->values[0];
        child->count++;
        leaf_close(right, 0);
        parent->keys[i] = right->keys[0];
    } else {
        child->keys[child->count] = parent->keys[i];
        child->children[child->count + 1] = right->children[0];
        child->count++;
        parent->keys[i] = right->keys[0];
        inner_close(right, 0, 0);
    }
}

/** Merges child `i + 1` of `parent` into child `i`. */
static void merge_children(Node* parent, uint8_t i) {
    Node* left = parent->children[i];
    Node* right = parent->children[i + 1];
    if(left->leaf) {
        memcpy(&left->keys[left->count], right->keys, right->count * sizeof(right->keys[0]));
        memcpy(&left->values[left->count], right->values, right->count * sizeof(right->values[0]));
        left->count += right->count;
    } else {
        left->keys[left->count] = parent->keys[i];
        memcpy(&left->keys[left->count + 1], right->keys, right->count * sizeof(right->keys[0]));
        memcpy(&left->children[left->count + 1], right->children, (right->count + 1) * sizeof(right->children[0]));
        left->count += right->count + 1;
    }
    free(right);
    inner_close(parent, i, i + 1);
}

static void repair_child(Node* parent, uint8_t i) {
    if(i > 0 && parent->children[i - 1]->count > kMinKeys) {
        borrow_from_left(parent, i);
    } else if(i < parent->count && parent->children[i + 1]->count > kMinKeys) {
        borrow_from_right(parent, i);
    } else {
        merge_children(parent, i > 0 ? i - 1 : i);
    }
}

static void* remove_from(Node* node, uintptr_t key) {
    if(node->leaf) {
        uint8_t i = lower_bound(node, key);
        if(i == node->count || node->keys[i] != key) return NULL;
        void* value = node->values[i];
        leaf_close(node, i);
        return value;
    }
    uint8_t i = child_index(node, key);
    void* value = remove_from(node->children[i], key);
    if(value != NULL && node->children[i]->count < kMinKeys) repair_child(node, i);
    return value;
}

static void free_subtree(Node* node) {
    if(!node->leaf) {
        for(uint8_t i = 0; i <= node->count; i++) free_subtree(node->children[i]);
    }
    free(node);
}

void kite_event_loop_tree_init(KiteEventLoopTree* tree) {
    kite_assert(tree);
    tree->root = NULL;
    tree->size = 0;
}

void kite_event_loop_tree_clear(KiteEventLoopTree* tree) {
    kite_assert(tree);
    if(tree->root != NULL) free_subtree(tree->root);
    kite_event_loop_tree_init(tree);
}

void* kite_event_loop_tree_find(const KiteEventLoopTree* tree, uintptr_t key) {
    kite_assert(tree);
    const Node* node = tree->root;
    if(node == NULL) return NULL;
    while(!node->leaf) node = node->children[child_index(node, key)];
    uint8_t i = lower_bound(node, key);
    return i < node->count && node->keys[i] == key ? node->values[i] : NULL;
}

bool kite_event_loop_tree_insert(KiteEventLoopTree* tree, uintptr_t key, void* value) {
    kite_assert(tree);
    kite_assert(value);
    if(tree->root == NULL) tree->root = node_alloc(true);
    bool inserted = false;
    Split split = insert_into(tree->root, key, value, &inserted);
    if(split.right != NULL) {
        Node* root = node_alloc(false);
        root->count = 1;
        root->keys[0] = split.key;
        root->children[0] = tree->root;
        root->children[1] = split.right;
        tree->root = root;
    }
    if(inserted) tree->size++;
    return inserted;
}

void* kite_event_loop_tree_remove(KiteEventLoopTree* tree, uintptr_t key) {
    kite_assert(tree);
    Node* root = tree->root;
    if(root == NULL) return NULL;
    void* value = remove_from(root, key);
    if(value == NULL) return NULL;
    tree->size--;
    if(root->count == 0) {
        tree->root = root->leaf ? NULL : root->children[0];
        free(root);
    }
    return value;
}
