/**
 * @file kernel_stream_buffer.cpp
 * Stream buffers of the simulated kernel. As in the kernel's own design, the
 * one blocked reader or writer waits on its notification slot 0; a reader is
 * woken only once the trigger level is reached.
 */
#include <algorithm>
#include <cstring>

#include "kernel_internal.h"

namespace sim::kernel {
namespace {

constexpr UBaseType_t kSlot = 0;

// The bytes form a ring in which head == tail means empty. The free byte exists so that a full
// ring never looks like an empty one, which caps the content at length - 1.
struct StreamBuffer {
    StaticStreamBuffer_t* handle = nullptr;
    size_t length = 0;  // storage bytes; one is always kept free
    size_t trigger = 1;
    uint8_t* storage = nullptr;
    size_t head = 0;  // next byte to read
    size_t tail = 0;  // next byte to write
    // Both handles are set only around the wait itself, so null means nobody is blocked on that
    // side.
    TaskHandle_t waiting_to_receive = nullptr;
    TaskHandle_t waiting_to_send = nullptr;
};

// Deletion zeroes opaque[0], and a copy of the handle structure fails the back-pointer test, so
// both stop at an assert.
StreamBuffer* buffer_of(StreamBufferHandle_t handle) {
    KERNEL_ASSERT(handle != nullptr);
    auto* sb = reinterpret_cast<StreamBuffer*>(handle->opaque[0]);
    KERNEL_ASSERT(sb != nullptr && sb->handle == handle);
    return sb;
}

// Adding length first keeps the unsigned subtraction from going below zero once tail has wrapped.
// With length 11, head 9 and tail 2 this gives (2 + 11 - 9) % 11 = 4 bytes, which leaves 6 free.
size_t bytes_in(const StreamBuffer* sb) { return (sb->tail + sb->length - sb->head) % sb->length; }
size_t space_in(const StreamBuffer* sb) { return sb->length - 1 - bytes_in(sb); }

size_t write_bytes(StreamBuffer* sb, const uint8_t* data, size_t length) {
    size_t n = std::min(length, space_in(sb));
    for(size_t i = 0; i < n; i++) {
        sb->storage[sb->tail] = data[i];
        sb->tail = (sb->tail + 1) % sb->length;
    }
    return n;
}

size_t read_bytes(StreamBuffer* sb, uint8_t* data, size_t length) {
    size_t n = std::min(length, bytes_in(sb));
    for(size_t i = 0; i < n; i++) {
        data[i] = sb->storage[sb->head];
        sb->head = (sb->head + 1) % sb->length;
    }
    return n;
}

// The notification only wakes the task: eNoAction leaves the slot's value alone, and the woken
// task looks at the ring again.
void notify(TaskHandle_t task, BaseType_t* woken) {
    if(task == nullptr) return;
    if(in_isr()) {
        xTaskNotifyIndexedFromISR(task, kSlot, 0, eNoAction, woken);
    } else {
        xTaskNotifyIndexed(task, kSlot, 0, eNoAction);
    }
}

size_t send(StreamBuffer* sb, const void* data, size_t length, TickType_t ticks, BaseType_t* woken) {
    // A message larger than the whole ring could never fit, so the wait is capped at the full
    // capacity and the rest is cut off by write_bytes.
    size_t required = std::min(length, sb->length - 1);
    if(ticks != 0 && !in_isr()) {
        TimeOut_t timeout;
        vTaskSetTimeOutState(&timeout);
        // A read may free less than required, so the space is tested again after each wake-up.
        // xTaskCheckForTimeOut shrinks ticks each time, which keeps the total wait within the
        // caller's limit.
        while(space_in(sb) < required) {
            // A stale notification must go before the handle is published. Clearing it afterwards
            // could discard a real wake-up and leave this task asleep.
            xTaskNotifyStateClearIndexed(nullptr, kSlot);
            KERNEL_ASSERT(sb->waiting_to_send == nullptr);
            sb->waiting_to_send = xTaskGetCurrentTaskHandle();
            xTaskNotifyWaitIndexed(kSlot, 0, 0, nullptr, ticks);
            sb->waiting_to_send = nullptr;
            if(xTaskCheckForTimeOut(&timeout, &ticks) == pdTRUE) break;
        }
    }
    // After a time-out, or without waiting, this writes whatever fits, so the result may be
    // shorter than length.
    size_t written = write_bytes(sb, static_cast<const uint8_t*>(data), length);
    if(written > 0 && bytes_in(sb) >= sb->trigger) notify(sb->waiting_to_receive, woken);
    return written;
}

size_t receive(StreamBuffer* sb, void* data, size_t length, TickType_t ticks, BaseType_t* woken) {
    // Unlike send, this waits at most once and never tests the trigger level: any bytes already
    // present are returned immediately, and after a time-out even a count below the trigger is
    // read. The result is 0 if the ring is still empty.
    if(ticks != 0 && !in_isr() && bytes_in(sb) == 0) {
        xTaskNotifyStateClearIndexed(nullptr, kSlot);
        KERNEL_ASSERT(sb->waiting_to_receive == nullptr);
        sb->waiting_to_receive = xTaskGetCurrentTaskHandle();
        xTaskNotifyWaitIndexed(kSlot, 0, 0, nullptr, ticks);
        sb->waiting_to_receive = nullptr;
    }
    size_t read = read_bytes(sb, static_cast<uint8_t*>(data), length);
    if(read > 0) notify(sb->waiting_to_send, woken);
    return read;
}

}  // namespace
}  // namespace sim::kernel

using namespace sim::kernel;
using sim::core::poll;

extern "C" {

StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                               StaticStreamBuffer_t* buffer) {
    KERNEL_ASSERT(buffer != nullptr && storage != nullptr && size > 0 && trigger_level <= size);
    auto* sb = new StreamBuffer;
    std::memset(buffer, 0, sizeof(*buffer));
    buffer->opaque[0] = reinterpret_cast<uintptr_t>(sb);
    sb->handle = buffer;
    sb->length = size + 1;
    // A level of 0 is raised to 1, since a wake-up needs at least one byte.
    sb->trigger = trigger_level == 0 ? 1 : trigger_level;
    sb->storage = storage;
    return buffer;
}

void vStreamBufferDelete(StreamBufferHandle_t handle) {
    StreamBuffer* sb = buffer_of(handle);
    // Clearing the link makes later calls with this handle assert. The storage and the handle
    // structure stay with the caller.
    handle->opaque[0] = 0;
    delete sb;
}

size_t xStreamBufferSend(StreamBufferHandle_t handle, const void* data, size_t length, TickType_t ticks) {
    poll();
    return send(buffer_of(handle), data, length, ticks, nullptr);
}

size_t xStreamBufferSendFromISR(StreamBufferHandle_t handle, const void* data, size_t length, BaseType_t* woken) {
    return send(buffer_of(handle), data, length, 0, woken);
}

size_t xStreamBufferReceive(StreamBufferHandle_t handle, void* data, size_t length, TickType_t ticks) {
    poll();
    return receive(buffer_of(handle), data, length, ticks, nullptr);
}

size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t handle, void* data, size_t length, BaseType_t* woken) {
    return receive(buffer_of(handle), data, length, 0, woken);
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t handle) { return bytes_in(buffer_of(handle)); }
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t handle) { return space_in(buffer_of(handle)); }

BaseType_t xStreamBufferReset(StreamBufferHandle_t handle) {
    StreamBuffer* sb = buffer_of(handle);
    // Refused while a task is blocked here, because that task would not be told that the content
    // changed.
    if(sb->waiting_to_receive != nullptr || sb->waiting_to_send != nullptr) return pdFAIL;
    sb->head = sb->tail = 0;
    return pdPASS;
}

}  // extern "C"
