/**
 * @file kite_mutex.h
 * KiteMutex: a kernel mutex (normal, with priority inheritance, or recursive)
 * in one heap block, carrying an event-loop link.
 */
#pragma once

#include "kite_base.h"
#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteMutex KiteMutex;

typedef enum {
    KiteMutexTypeNormal = 0,
    KiteMutexTypeRecursive = 1,
} KiteMutexType;

/** Normal: kernel mutex with priority inheritance; Recursive: may nest. Not from interrupts. */
KiteMutex* kite_mutex_alloc(KiteMutexType type);
/** Not from interrupts; the mutex must not be watched by an event loop. */
void kite_mutex_free(KiteMutex* mutex);
/** Ok; ErrorISR in an interrupt; with interrupts masked only with timeout 0 (else ErrorParameter);
 * on failure ErrorTimeout (timeout non-zero) or ErrorResource. */
KiteStatus kite_mutex_acquire(KiteMutex* mutex, KiteWait timeout);
/** Ok; ErrorISR in an interrupt; ErrorResource when the caller does not hold it (recursive)
 * or nobody holds it (normal). A normal mutex released by a non-holder is a kernel assertion. */
KiteStatus kite_mutex_release(KiteMutex* mutex);
/** The holder's id or null; allowed in interrupts. */
KiteThreadId kite_mutex_get_owner(KiteMutex* mutex);

#ifdef __cplusplus
}
#endif
