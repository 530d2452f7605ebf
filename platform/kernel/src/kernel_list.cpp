/**
 * @file kernel_list.cpp
 * Intrusive doubly linked lists: the kernel keeps its tasks in lists through
 * links inside their control blocks, so it never allocates.
 *
 * Locking: callers hold the kernel lock.
 */
#include "kernel_internal.h"

// Links and unlinks items at both ends, in the middle or by ascending value. An item's list
// pointer records its membership, so inserting asserts that it is null and removal resets it: an
// item is in one list at most.
void kernel_list_push_back(KernelList* list, KernelListItem* item) {
    KERNEL_ASSERT(item->list == NULL);
    item->list = list;
    item->next = NULL;
    item->prev = list->tail;
    if(list->tail != NULL) {
        list->tail->next = item;
    } else {
        list->head = item;
    }
    list->tail = item;
}

void kernel_list_remove(KernelListItem* item) {
    KernelList* list = item->list;
    // Removing an item that is in no list does nothing, so callers need not check first.
    if(list == NULL) return;
    if(item->prev != NULL) {
        item->prev->next = item->next;
    } else {
        list->head = item->next;
    }
    if(item->next != NULL) {
        item->next->prev = item->prev;
    } else {
        list->tail = item->prev;
    }
    item->next = item->prev = NULL;
    item->list = NULL;
}

void kernel_list_insert_before(KernelList* list, KernelListItem* before, KernelListItem* item) {
    KERNEL_ASSERT(item->list == NULL);
    item->list = list;
    item->next = before;
    // Without a `before`, the old tail becomes the predecessor; in an empty list that is null, and
    // the item also becomes the head.
    item->prev = before != NULL ? before->prev : list->tail;
    if(item->prev != NULL) {
        item->prev->next = item;
    } else {
        list->head = item;
    }
    if(before != NULL) {
        before->prev = item;
    } else {
        list->tail = item;
    }
}

// Inserting 5 into 3, 5, 8 passes both 3 and the existing 5 and lands ahead of 8.
void kernel_list_insert_by_value(KernelList* list, KernelListItem* item) {
    KernelListItem* before = list->head;
    while(before != NULL && before->value <= item->value) before = before->next;
    kernel_list_insert_before(list, before, item);
}
