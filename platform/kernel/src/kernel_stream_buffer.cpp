/**
 * @file kernel_stream_buffer.cpp
 * Stream buffers: a byte ring with one writer and one reader. The one blocked
 * reader or writer waits on its notification slot 0; a reader is woken only
 * once the trigger level is reached.
 *
 * Locking: the ring indices change under the kernel lock; waiting goes through
 * the notification calls, which take it themselves.
 */
#include <string.h>

#include "kernel_internal.h"

#define KERNEL_STREAM_SLOT 0

typedef struct {
    uint32_t magic;
    size_t length; /**< storage bytes; one is always kept free */
    size_t trigger;
    uint8_t* storage;
    // Equal head and tail mean an empty ring. Reading moves only head and writing moves only tail;
    // a reset puts both back to 0.
    size_t head; /**< next byte to read */
    size_t tail; /**< next byte to write */
    TaskHandle_t waiting_to_receive;
    TaskHandle_t waiting_to_send;
} KernelStreamBuffer;

#define KERNEL_STREAM_MAGIC 0x5B0FFE25u

static_assert(sizeof(KernelStreamBuffer) <= sizeof(StaticStreamBuffer_t), "must fit in StaticStreamBuffer_t");

// vStreamBufferDelete clears magic, so any later use of the handle fails the assertion here.
static KernelStreamBuffer* kernel_stream_of(StreamBufferHandle_t handle) {
    KERNEL_ASSERT(handle != NULL);
    KernelStreamBuffer* sb = (KernelStreamBuffer*)handle;
    KERNEL_ASSERT(sb->magic == KERNEL_STREAM_MAGIC);
    return sb;
}

static size_t kernel_stream_bytes(const KernelStreamBuffer* sb) {
    // Adding length before subtracting keeps the unsigned arithmetic from going below zero once
    // tail has wrapped. With length 9, head 7 and tail 2 this gives (2 + 9 - 7) % 9 = 4 bytes,
    // which leaves 8 - 4 = 4 free.
    return (sb->tail + sb->length - sb->head) % sb->length;
}
static size_t kernel_stream_space(const KernelStreamBuffer* sb) { return sb->length - 1 - kernel_stream_bytes(sb); }

/* Reads under the lock: a blocking call looks at what pending interrupts have delivered. */
static size_t kernel_stream_locked_bytes(const KernelStreamBuffer* sb) {
    uint32_t lock = kernel_port_lock();
    size_t bytes = kernel_stream_bytes(sb);
    kernel_port_unlock(lock);
    return bytes;
}

static size_t kernel_stream_locked_space(const KernelStreamBuffer* sb) {
    return sb->length - 1 - kernel_stream_locked_bytes(sb);
}

// Copies only what fits and returns that count, 0 when the ring is full. triggered depends on the
// fill level after the write, so earlier bytes count too: with trigger 4 and 3 bytes stored,
// writing 1 sets it. A write that stores nothing does not.
static size_t kernel_stream_write(KernelStreamBuffer* sb, const uint8_t* data, size_t length, bool* triggered) {
    uint32_t lock = kernel_port_lock();
    size_t space = kernel_stream_space(sb);
    size_t n = length < space ? length : space;
    for(size_t i = 0; i < n; i++) {
        sb->storage[sb->tail] = data[i];
        sb->tail = (sb->tail + 1) % sb->length;
    }
    *triggered = n > 0 && kernel_stream_bytes(sb) >= sb->trigger;
    kernel_port_unlock(lock);
    return n;
}

static size_t kernel_stream_read(KernelStreamBuffer* sb, uint8_t* data, size_t length) {
    uint32_t lock = kernel_port_lock();
    size_t available = kernel_stream_bytes(sb);
    size_t n = length < available ? length : available;
    for(size_t i = 0; i < n; i++) {
        data[i] = sb->storage[sb->head];
        sb->head = (sb->head + 1) % sb->length;
    }
    kernel_port_unlock(lock);
    return n;
}

// eNoAction leaves the slot's value alone and only marks it as received, which is enough to end
// the wait. A NULL task means nobody is blocked on that side. woken is used only in an interrupt.
static void kernel_stream_notify(TaskHandle_t task, BaseType_t* woken) {
    if(task == NULL) return;
    if(kernel_port_in_isr()) {
        xTaskNotifyIndexedFromISR(task, KERNEL_STREAM_SLOT, 0, eNoAction, woken);
    } else {
        xTaskNotifyIndexed(task, KERNEL_STREAM_SLOT, 0, eNoAction);
    }
}

static size_t kernel_stream_send(KernelStreamBuffer* sb, const void* data, size_t length, TickType_t ticks,
                                 BaseType_t* woken) {
    // Capped at the capacity, since a longer message could never fit at once. On a buffer created
    // with size 8, a 20-byte send waits until all 8 are free, then writes 8 and returns 8.
    size_t required = length < sb->length - 1 ? length : sb->length - 1;
    if(ticks != 0 && !kernel_port_in_isr() && kernel_stream_locked_space(sb) < required) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        while(kernel_stream_space(sb) < required) {
            // Drops a notification left from earlier, which would end the wait at once. This comes
            // before the handle is published, because one sent after that point has to survive
            // until the wait sees it.
            xTaskNotifyStateClearIndexed(NULL, KERNEL_STREAM_SLOT);
            KERNEL_ASSERT(sb->waiting_to_send == NULL);
            sb->waiting_to_send = xTaskGetCurrentTaskHandle();
            xTaskNotifyWaitIndexed(KERNEL_STREAM_SLOT, 0, 0, NULL, ticks);
            sb->waiting_to_send = NULL;
            // A read may free less than required, so the loop tests again. Each pass takes the
            // elapsed time off ticks, which keeps the total wait within the original limit; when
            // it runs out, whatever fits is still written.
            if(xTaskCheckForTimeOut(&timeout, &ticks) == pdTRUE) break;
        }
    }
    bool triggered = false;
    size_t written = kernel_stream_write(sb, (const uint8_t*)data, length, &triggered);
    if(triggered) kernel_stream_notify(sb->waiting_to_receive, woken);
    return written;
}

static size_t kernel_stream_receive(KernelStreamBuffer* sb, void* data, size_t length, TickType_t ticks,
                                    BaseType_t* woken) {
    // Waits only when the ring is empty; bytes already there are returned at once, even below the
    // trigger level. There is one wait and no loop, so after a time-out the read takes what has
    // arrived: with trigger 4 and 2 bytes stored, it returns 2.
    if(ticks != 0 && !kernel_port_in_isr() && kernel_stream_locked_bytes(sb) == 0) {
        xTaskNotifyStateClearIndexed(NULL, KERNEL_STREAM_SLOT);
        KERNEL_ASSERT(sb->waiting_to_receive == NULL);
        sb->waiting_to_receive = xTaskGetCurrentTaskHandle();
        xTaskNotifyWaitIndexed(KERNEL_STREAM_SLOT, 0, 0, NULL, ticks);
        sb->waiting_to_receive = NULL;
    }
    size_t read = kernel_stream_read(sb, (uint8_t*)data, length);
    if(read > 0) kernel_stream_notify(sb->waiting_to_send, woken);
    return read;
}

StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                               StaticStreamBuffer_t* buffer) {
    KERNEL_ASSERT(buffer != NULL && storage != NULL && size > 0 && trigger_level <= size);
    memset(buffer, 0, sizeof(*buffer));
    KernelStreamBuffer* sb = (KernelStreamBuffer*)buffer;
    sb->magic = KERNEL_STREAM_MAGIC;
    // Indices run from 0 to size, so storage must provide size + 1 bytes to give size usable ones.
    sb->length = size + 1;
    sb->trigger = trigger_level == 0 ? 1 : trigger_level;
    sb->storage = storage;
    return buffer;
}

void vStreamBufferDelete(StreamBufferHandle_t handle) { kernel_stream_of(handle)->magic = 0; }

size_t xStreamBufferSend(StreamBufferHandle_t handle, const void* data, size_t length, TickType_t ticks) {
    return kernel_stream_send(kernel_stream_of(handle), data, length, ticks, NULL);
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t handle, const void* data, size_t length, BaseType_t* woken) {
    return kernel_stream_send(kernel_stream_of(handle), data, length, 0, woken);
}

size_t xStreamBufferReceive(StreamBufferHandle_t handle, void* data, size_t length, TickType_t ticks) {
    return kernel_stream_receive(kernel_stream_of(handle), data, length, ticks, NULL);
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t handle, void* data, size_t length, BaseType_t* woken) {
    return kernel_stream_receive(kernel_stream_of(handle), data, length, 0, woken);
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t handle) {
    return kernel_stream_bytes(kernel_stream_of(handle));
}
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t handle) {
    return kernel_stream_space(kernel_stream_of(handle));
}

// Refuses while a task is blocked on either side. Making the indices equal discards the content;
// the stored bytes themselves are not wiped.
BaseType_t xStreamBufferReset(StreamBufferHandle_t handle) {
    uint32_t lock = kernel_port_lock();
    KernelStreamBuffer* sb = kernel_stream_of(handle);
    BaseType_t result = pdFAIL;
    if(sb->waiting_to_receive == NULL && sb->waiting_to_send == NULL) {
        sb->head = sb->tail = 0;
        result = pdPASS;
    }
    kernel_port_unlock(lock);
    return result;
}
