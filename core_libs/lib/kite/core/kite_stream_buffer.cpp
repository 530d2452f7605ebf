/**
 * @file kite_stream_buffer.cpp
 * One block: kernel stream buffer, link, then size + 1 bytes of storage (the
 * kernel keeps one byte free to tell full from empty).
 */
#include "kite_stream_buffer.h"

#include <stdlib.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_kernel_call.h"
#include "rtos/rtos.h"

// The storage is a flexible array at the end, so it shares the block's lifetime. The trigger level
// is kept here as well so that send can compare against it.
struct KiteStreamBuffer {
    StaticStreamBuffer_t container;
    KiteEventLoopLink event_loop_link;
    size_t trigger_level;
    uint8_t buffer[];
};

static StreamBufferHandle_t kite_stream_buffer_handle(KiteStreamBuffer* buffer) {
    return (StreamBufferHandle_t)&buffer->container;
}

KiteStreamBuffer* kite_stream_buffer_alloc(size_t size, size_t trigger_level) {
    kite_check(cpu_get_ipsr() == 0);
    // The upper bound keeps the sum in the malloc below from wrapping: the largest size allowed
    // gives exactly SIZE_MAX.
    kite_check(size > 0 && size < SIZE_MAX - sizeof(KiteStreamBuffer));
    // A level above the size could never be reached: the reader would sleep for ever.
    kite_check(trigger_level <= size);

    KiteStreamBuffer* buffer = (KiteStreamBuffer*)malloc(sizeof(KiteStreamBuffer) + size + 1);
    StreamBufferHandle_t handle = xStreamBufferCreateStatic(size, trigger_level, buffer->buffer, &buffer->container);
    kite_check(handle == kite_stream_buffer_handle(buffer));
    buffer->trigger_level = trigger_level;
    return buffer;
}

void kite_stream_buffer_free(KiteStreamBuffer* buffer) {
    kite_check(buffer);
    kite_check(cpu_get_ipsr() == 0);
    // An attached loop would be left with a link inside freed memory.
    kite_check(buffer->event_loop_link.item_in == NULL && buffer->event_loop_link.item_out == NULL);
    vStreamBufferDelete(kite_stream_buffer_handle(buffer));
    free(buffer);
}

// Stores what it can and reports the number of bytes, so a caller must compare the result with
// `length` and resend the rest itself.
size_t kite_stream_buffer_send(KiteStreamBuffer* buffer, const void* data, size_t length, KiteWait timeout) {
    kite_check(buffer);
    kite_check(data != NULL || length == 0);
    // Where nothing may block the timeout is ignored: the bytes that fit are stored.
    KiteKernelCall call;
    kite_kernel_call_open_no_wait(&call);
    size_t sent = call.from_isr ? xStreamBufferSendFromISR(kite_stream_buffer_handle(buffer), data, length, &call.woken)
                                : xStreamBufferSend(kite_stream_buffer_handle(buffer), data, length, timeout);
    // A reader's loop hears of it only once the kernel would wake a blocked reader too.
    bool readable = sent > 0 && kite_stream_buffer_bytes_available(buffer) >= buffer->trigger_level;
    // With level 4, a send that brings the stream to 2 bytes reports nothing, and one that brings
    // it to 4 or more reports In. The count is taken after the send, so a reader that has already
    // drained the stream also leaves nothing to report. The status from close is dropped, since
    // callers get the byte count.
    kite_kernel_call_close(&call, readable, 0, &buffer->event_loop_link, KiteEventLoopEventIn);
    return sent;
}

size_t kite_stream_buffer_receive(KiteStreamBuffer* buffer, void* data, size_t length, KiteWait timeout) {
    kite_check(buffer);
    kite_check(data != NULL || length == 0);
    KiteKernelCall call;
    kite_kernel_call_open_no_wait(&call);
    size_t received = call.from_isr
                          ? xStreamBufferReceiveFromISR(kite_stream_buffer_handle(buffer), data, length, &call.woken)
                          : xStreamBufferReceive(kite_stream_buffer_handle(buffer), data, length, timeout);
    // Taking even one byte makes room, so Out has no threshold as In has. An empty receive reports
    // nothing.
    kite_kernel_call_close(&call, received > 0, 0, &buffer->event_loop_link, KiteEventLoopEventOut);
    return received;
}

size_t kite_stream_buffer_bytes_available(KiteStreamBuffer* buffer) {
    kite_check(buffer);
    // The kernel has no separate interrupt variant of this query, so send can use it in either
    // context.
    return xStreamBufferBytesAvailable(kite_stream_buffer_handle(buffer));
}

size_t kite_stream_buffer_spaces_available(KiteStreamBuffer* buffer) {
    kite_check(buffer);
    return xStreamBufferSpacesAvailable(kite_stream_buffer_handle(buffer));
}

static KiteEventLoopLink* kite_stream_buffer_get_link(KiteEventLoopObject* object) {
    kite_assert(object);
    return &((KiteStreamBuffer*)object)->event_loop_link;
}

// In here means at least one byte, whatever the trigger level. With level 4 and 2 bytes stored it
// is already true, although send has not notified yet.
static bool kite_stream_buffer_get_level(KiteEventLoopObject* object, KiteEventLoopEvent event) {
    kite_assert(object);
    KiteStreamBuffer* buffer = (KiteStreamBuffer*)object;
    if(event == KiteEventLoopEventIn) return kite_stream_buffer_bytes_available(buffer) > 0;
    if(event == KiteEventLoopEventOut) return kite_stream_buffer_spaces_available(buffer) > 0;
    // Any value other than exactly In or Out is a caller's error and halts.
    kite_crash("Event loop event neither In nor Out");
}

// Both functions cast blindly, so only stream buffers may be registered with this contract.
const KiteEventLoopContract kite_stream_buffer_event_loop_contract = {
    .get_link = kite_stream_buffer_get_link,
    .get_level = kite_stream_buffer_get_level,
};
