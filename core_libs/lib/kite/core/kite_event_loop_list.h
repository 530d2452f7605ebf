/**
 * @file kite_event_loop_list.h
 * Intrusive doubly linked list of the event loop: the links live inside the
 * listed objects, so linking and unlinking never allocate and an object can
 * leave the middle of a list in constant time. A node that is in no list has
 * both links null.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteEventLoopListNode {
    struct KiteEventLoopListNode* prev;
    struct KiteEventLoopListNode* next;
} KiteEventLoopListNode;

typedef struct {
    KiteEventLoopListNode* front;
    KiteEventLoopListNode* back;
} KiteEventLoopList;

/** The object holding `node` as its member `member`. */
#define KITE_EVENT_LOOP_CONTAINER_OF(node, type, member) ((type*)((char*)(node)-offsetof(type, member)))

static inline bool kite_event_loop_list_is_empty(const KiteEventLoopList* list) { return list->front == NULL; }

/** Whether `node` is in `list`, given that it is in no other list with the same member. */
static inline bool kite_event_loop_list_contains(const KiteEventLoopList* list, const KiteEventLoopListNode* node) {
    return node->prev != NULL || node->next != NULL || list->front == node;
}

/** Links `node` after `position`; a null `position` means at the front. */
static inline void kite_event_loop_list_insert_after(KiteEventLoopList* list, KiteEventLoopListNode* position,
                                                     KiteEventLoopListNode* node) {
    node->prev = position;
    node->next = position != NULL ? position->next : list->front;
    if(node->next != NULL) {
        node->next->prev = node;
    } else {
        list->back = node;
    }
    if(position != NULL) {
        position->next = node;
    } else {
        list->front = node;
    }
}

static inline void kite_event_loop_list_push_back(KiteEventLoopList* list, KiteEventLoopListNode* node) {
    kite_event_loop_list_insert_after(list, list->back, node);
}

static inline void kite_event_loop_list_remove(KiteEventLoopList* list, KiteEventLoopListNode* node) {
    if(node->prev != NULL) {
        node->prev->next = node->next;
    } else {
        list->front = node->next;
    }
    if(node->next != NULL) {
        node->next->prev = node->prev;
    } else {
        list->back = node->prev;
    }
    node->prev = NULL;
    node->next = NULL;
}

/** Unlinks and returns the front node, or null when the list is empty. */
static inline KiteEventLoopListNode* kite_event_loop_list_pop_front(KiteEventLoopList* list) {
    KiteEventLoopListNode* node = list->front;
    if(node != NULL) kite_event_loop_list_remove(list, node);
    return node;
}

#ifdef __cplusplus
}
#endif
