/**
 * @file rtos_stream_buffer.h
 * Stream buffers: a byte stream with one writer and one reader; a blocked
 * reader wakes when the trigger level is reached.
 */
#pragma once

#include "rtos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StaticStreamBuffer* StreamBufferHandle_t;

/** `storage` holds `size` + 1 bytes (one byte is kept free). */
StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                               StaticStreamBuffer_t* buffer);
void vStreamBufferDelete(StreamBufferHandle_t buffer);
size_t xStreamBufferSend(StreamBufferHandle_t buffer, const void* data, size_t length, TickType_t ticks);
size_t xStreamBufferSendFromISR(StreamBufferHandle_t buffer, const void* data, size_t length,
                                BaseType_t* higher_priority_task_woken);
size_t xStreamBufferReceive(StreamBufferHandle_t buffer, void* data, size_t length, TickType_t ticks);
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t buffer, void* data, size_t length,
                                   BaseType_t* higher_priority_task_woken);
size_t xStreamBufferBytesAvailable(StreamBufferHandle_t buffer);
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t buffer);
BaseType_t xStreamBufferReset(StreamBufferHandle_t buffer);

#ifdef __cplusplus
}
#endif
