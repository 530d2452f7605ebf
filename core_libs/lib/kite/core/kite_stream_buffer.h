/**
 * @file kite_stream_buffer.h
 * KiteStreamBuffer: a kernel byte stream with one writer and one reader, in one
 * heap block with its storage; watchable by an event loop (In: bytes to read,
 * Out: room to write).
 */
#pragma once

#include "kite_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteStreamBuffer KiteStreamBuffer;

/** `size` non-zero; a blocked reader wakes once `trigger_level` bytes (at most `size`) are
 * available. Not from interrupts. */
KiteStreamBuffer* kite_stream_buffer_alloc(size_t size, size_t trigger_level);
/** Not from interrupts; the buffer must not be watched by an event loop. */
void kite_stream_buffer_free(KiteStreamBuffer* buffer);
/** Returns the bytes stored, possibly fewer than `length`; in an interrupt or with interrupts masked
 * the timeout is ignored. */
size_t kite_stream_buffer_send(KiteStreamBuffer* buffer, const void* data, size_t length, KiteWait timeout);
/** Returns the bytes taken (0 on time-out); in an interrupt or with interrupts masked the timeout is
 * ignored. */
size_t kite_stream_buffer_receive(KiteStreamBuffer* buffer, void* data, size_t length, KiteWait timeout);
size_t kite_stream_buffer_bytes_available(KiteStreamBuffer* buffer);
size_t kite_stream_buffer_spaces_available(KiteStreamBuffer* buffer);

extern const KiteEventLoopContract kite_stream_buffer_event_loop_contract;

#ifdef __cplusplus
}
#endif
