/**
 * @file kernel_list.cpp
 * Intrusive doubly linked lists: the kernel keeps its tasks in lists through
 * links inside their control blocks, so it never allocates.
 *
 * Locking: callers hold the kernel lock.
 */
#include "kernel_internal.h"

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

void kernel_list_insert_by_value(KernelList* list, KernelListItem* item) {
    KernelListItem* after = list->tail;
    while(after != NULL && after->value > item->value) after = after->prev;
    KERNEL_ASSERT(item->list == NULL);
    item->list = list;
    item->prev = after;
    item->next = after != NULL ? after->next : list->head;
    if(item->next != NULL) {
        item->next->prev = item;
    } else {
        list->tail = item;
    }
    if(after != NULL) {
        after->next = item;
    } else {
        list->head = item;
    }
}
