/**
 * @file kite_memmgr.h
 * The firmware heap. The C library's malloc, free, calloc, realloc and strdup
 * are the heap's own (declared by <stdlib.h> and <string.h>): every allocation
 * is zero-filled, never returns null (exhaustion stops the system with
 * "out of memory"), and freed memory is wiped. Interrupt handlers must not use
 * the heap. This header adds the statistics, the pool and per-thread tracking.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Free bytes, block headers included. */
size_t memmgr_get_free_heap(void);
/** Size of the heap region. */
size_t memmgr_get_total_heap(void);
/** The lowest free figure since start; never increases. */
size_t memmgr_get_minimum_free_heap(void);
/** Size of the largest free block, header included. */
size_t memmgr_heap_get_max_free_block(void);
/** Prints "A <header address> S <size>" for every free block, in address order, to standard output. */
void memmgr_heap_printf_free_blocks(void);

/** Memory that is never released: from the HAL pool, or from the heap when the pool has none. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

/** Starts counting the heap that `thread_id` holds; it must not be tracked yet. */
void memmgr_heap_enable_thread_trace(KiteThreadId thread_id);
/** Stops counting for `thread_id`; it must be tracked. */
void memmgr_heap_disable_thread_trace(KiteThreadId thread_id);
/** Bytes (whole blocks) held by the thread's tracked allocations; SIZE_MAX when it is not tracked. */
size_t memmgr_heap_get_thread_memory(KiteThreadId thread_id);

#ifdef __cplusplus
}
#endif
