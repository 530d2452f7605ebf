/**
 * @file sl_si91x_driver.cpp
 * The SDK driver's threads and its command and event paths to the radio
 * processor (see sl_si91x_driver.h).
 *
 * Locking: callers queue a call to the command engine and wait on a semaphore
 * of their own; the engine has one command outstanding at a time; the event
 * thread is the only reader of the link and hands answers to the engine
 * through a queue. The area table is written at start-up, before events flow.
 */
#include "radio/sl_si91x_driver.h"

#include <stdlib.h>
#include <string.h>

#include "cmsis_os2.h"
#include "cpu/cpu.h"
#include "kite_check.h"
#include "radio/sl_raw_frame.h"

#define SL_DRIVER_ENGINE_STACK 1636u
#define SL_DRIVER_EVENT_STACK 1536u
#define SL_DRIVER_CALL_QUEUE 8u
#define SL_DRIVER_RESPONSE_QUEUE 4u
#define SL_DRIVER_AREAS 16u
/* Urgent enough to wake the event thread at once, within the kernel's masking range. */
#define SL_DRIVER_IRQ_PRIORITY 6u

// One caller's request to the engine. It lives on the stack of sl_si91x_driver_send_command and
// the call queue carries only its address, so it must stay in place until the engine has released
// `done`.
typedef struct {
    uint16_t command;
    const void* payload;
    uint32_t payload_length;
    void* response;
    uint32_t response_size;
    // May be NULL. Receives the length of the whole answer, which can exceed `response_size` when
    // the copy was cut short.
    uint32_t* response_length;
    uint32_t timeout_ms;
    sl_status_t status;
    osSemaphoreId_t done;
} SlDriverCall;

typedef struct {
    sl_si91x_driver_event_handler_t handler;
    void* context;
} SlDriverArea;

// Static, so it starts zeroed: before init `running` is false, every area has no handler and the
// interrupt handler finds no semaphore.
static struct {
    bool running;
    osMessageQueueId_t calls;     /* SlDriverCall* */
    osMessageQueueId_t responses; /* NwpMessageHeader* */
    osSemaphoreId_t rx_pending;
    // Touched by the engine thread alone, so it needs no lock.
    uint32_t next_token;
    SlDriverArea areas[SL_DRIVER_AREAS];
} sl_driver;

/* Waits for the answer with `token`; answers left over from calls that timed out are dropped. */
static sl_status_t sl_driver_await_response(SlDriverCall* call, uint32_t token) {
    uint32_t start = osKernelGetTickCount();
    for(;;) {
        // Unsigned subtraction survives a tick counter that wraps: start 0xFFFFFFF0 and now 0x10
        // gives 0x20. Ticks are compared with milliseconds directly, which presumes a 1 ms kernel
        // tick.
        uint32_t waited = osKernelGetTickCount() - start;
        if(call->timeout_ms != osWaitForever && waited >= call->timeout_ms) return SL_STATUS_TIMEOUT;
        // Wait only for what is left, so that dropping a stale answer does not restart the
        // timeout: with 1000 allowed and 300 gone, the next wait is 700.
        uint32_t wait = call->timeout_ms == osWaitForever ? osWaitForever : call->timeout_ms - waited;
        NwpMessageHeader* response = NULL;
        if(osMessageQueueGet(sl_driver.responses, &response, NULL, wait) != osOK) return SL_STATUS_TIMEOUT;
        if(response->token != token) {
            nwp_link_release(response);
            continue;
        }
        // An answer longer than the caller's buffer is truncated, not refused: 10 bytes into room
        // for 4 copies 4 but reports 10, and the status stays the radio processor's own.
        uint32_t copied = response->length < call->response_size ? response->length : call->response_size;
        if(copied > 0) memcpy(call->response, nwp_message_payload(response), copied);
        if(call->response_length != NULL) *call->response_length = response->length;
        // Taken out before the release, because the header belongs to the link again afterwards.
        sl_status_t status = response->status;
        nwp_link_release(response);
        return status;
    }
}

static void sl_driver_command_engine(void* argument) {
    (void)argument;
    for(;;) {
        SlDriverCall* call = NULL;
        kite_check(osMessageQueueGet(sl_driver.calls, &call, NULL, osWaitForever) == osOK);
        NwpMessageHeader header;
        memset(&header, 0, sizeof(header));
        // The narrowing relies on sl_si91x_driver_send_command having bounded the length by
        // NWP_MESSAGE_MAX_PAYLOAD.
        header.length = (uint16_t)call->payload_length;
        header.kind = NwpMessageKindCommand;
        header.id = call->command;
        header.token = ++sl_driver.next_token;
        call->status = nwp_link_send(&header, call->payload);
        // A command that could not be sent gets no answer, so its send status goes straight back
        // to the caller.
        if(call->status == SL_STATUS_OK) call->status = sl_driver_await_response(call, header.token);
        // Must be the engine's last use of `call`: the caller may return at once, and its stack
        // frame with the call is gone.
        osSemaphoreRelease(call->done);
    }
}

// Ownership differs by kind. A queued response passes to the engine, which releases it; events,
// frames and unknown kinds are released here, so a handler may use the message only until it
// returns.
static void sl_driver_dispatch(NwpMessageHeader* message) {
    switch(message->kind) {
        case NwpMessageKindResponse:
            // The engine releases it; a full queue means nobody waits for it.
            if(osMessageQueuePut(sl_driver.responses, &message, 0, 0) != osOK) nwp_link_release(message);
            return;
        case NwpMessageKindEvent: {
            uint16_t area = NWP_AREA(message->id);
            if(area < SL_DRIVER_AREAS && sl_driver.areas[area].handler != NULL) {
                // Runs on the event thread. A handler that sends a command from here blocks the
                // only thread that can deliver the answer, so the command could end only by its
                // timeout.
                sl_driver.areas[area].handler(message, nwp_message_payload(message), sl_driver.areas[area].context);
            }
            break;
        }
        case NwpMessageKindFrame:
            // The buffer handed over is the link message itself; sl_si91x_host_get_buffer_data
            // casts it back to reach the bytes.
            sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, (sl_wifi_buffer_t*)message);
            break;
        default: break;
    }
    nwp_link_release(message);
}

static void sl_driver_async_rx_event(void* argument) {
    (void)argument;
    for(;;) {
        // The semaphore counts to 1, so several interrupts may merge into one wake-up. That is why
        // the loop below drains the link until it is empty instead of taking one message per
        // wake-up.
        osSemaphoreAcquire(sl_driver.rx_pending, osWaitForever);
        NwpMessageHeader* message;
        while((message = nwp_link_receive()) != NULL) sl_driver_dispatch(message);
    }
}

extern "C" void IRQ074_Handler(void) {
    if(sl_driver.rx_pending != NULL) osSemaphoreRelease(sl_driver.rx_pending);
}

static void sl_driver_start_thread(const char* name, osThreadFunc_t function, uint32_t stack, osPriority_t prio) {
    osThreadAttr_t attr;
    memset(&attr, 0, sizeof(attr));
    attr.name = name;
    attr.stack_size = stack;
    attr.priority = prio;
    kite_check(osThreadNew(function, NULL, &attr) != NULL);
}

void sl_si91x_driver_init(void) {
    if(sl_driver.running) return;
    // The order matters: the queues and the semaphore exist before the threads that wait on them,
    // and the interrupt is enabled only when there is a thread to wake.
    sl_driver.calls = osMessageQueueNew(SL_DRIVER_CALL_QUEUE, sizeof(SlDriverCall*), NULL);
    sl_driver.responses = osMessageQueueNew(SL_DRIVER_RESPONSE_QUEUE, sizeof(NwpMessageHeader*), NULL);
    sl_driver.rx_pending = osSemaphoreNew(1, 1, NULL); /* 1: take whatever already waits */
    sl_driver_start_thread("sli_wifi_command_engine", sl_driver_command_engine, SL_DRIVER_ENGINE_STACK,
                           osPriorityRealtime);
    // One step above the engine, so that arriving messages are taken off the link even while the
    // engine has work.
    sl_driver_start_thread("si91x_async_rx_event", sl_driver_async_rx_event, SL_DRIVER_EVENT_STACK,
                           osPriorityRealtime1);
    cpu_nvic_set_priority(NWP_LINK_IRQ, SL_DRIVER_IRQ_PRIORITY);
    cpu_nvic_enable_irq(NWP_LINK_IRQ);
    // Set last: until then commands and raw frames are refused with SL_STATUS_NOT_INITIALIZED.
    sl_driver.running = true;
}

bool sl_si91x_driver_is_running(void) { return sl_driver.running; }

// Blocks the calling thread until the engine has finished the call, so it must not run in an
// interrupt. `timeout_ms` starts when the engine has sent the command; time spent queued behind
// other callers comes on top.
sl_status_t sl_si91x_driver_send_command(uint16_t command, const void* payload, uint32_t payload_length, void* response,
                                         uint32_t response_size, uint32_t* response_length, uint32_t timeout_ms) {
    // Cleared before any check, so a caller that gets an error or a timeout reads 0 and not an old
    // value.
    if(response_length != NULL) *response_length = 0;
    if(!sl_driver.running) return SL_STATUS_NOT_INITIALIZED;
    if(payload_length > NWP_MESSAGE_MAX_PAYLOAD || (payload_length > 0 && payload == NULL)) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    SlDriverCall call;
    memset(&call, 0, sizeof(call));
    call.command = command;
    call.payload = payload;
    call.payload_length = payload_length;
    call.response = response;
    // Without a buffer the size becomes 0, which makes the engine skip the copy whatever the
    // caller passed.
    call.response_size = response != NULL ? response_size : 0;
    call.response_length = response_length;
    call.timeout_ms = timeout_ms;
    call.done = osSemaphoreNew(1, 0, NULL);
    SlDriverCall* queued = &call;
    kite_check(osMessageQueuePut(sl_driver.calls, &queued, 0, osWaitForever) == osOK);
    // No limit here on purpose: the engine still holds the address of `call`, so leaving early
    // would let it write into a dead stack frame. The engine's own timeout ends the wait.
    osSemaphoreAcquire(call.done, osWaitForever);
    osSemaphoreDelete(call.done);
    return call.status;
}

// An area has one handler, so a second registration replaces the first; NULL makes the dispatcher
// drop the area's events.
void sl_si91x_driver_set_event_handler(uint16_t area, sl_si91x_driver_event_handler_t handler, void* context) {
    kite_check(area < SL_DRIVER_AREAS);
    sl_driver.areas[area].handler = handler;
    sl_driver.areas[area].context = context;
}

// `offset` counts from the start of the message header, not of the payload:
// NWP_MESSAGE_HEADER_SIZE gives the first payload byte. An offset equal to the total gives a valid
// end pointer with length 0; only one beyond it gives NULL.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    NwpMessageHeader* message = (NwpMessageHeader*)buffer;
    uint32_t total = NWP_MESSAGE_HEADER_SIZE + message->length;
    if(offset > total) {
        if(data_length != NULL) *data_length = 0;
        return NULL;
    }
    // Header and payload together can exceed 16 bits, so the length is capped at 0xFFFF instead of
    // wrapping to a small number.
    if(data_length != NULL) *data_length = (uint16_t)(total - offset > 0xFFFFu ? 0xFFFFu : total - offset);
    return (uint8_t*)message + offset;
}

// Goes to the link directly from the caller's thread, past the command engine: no token, no answer
// to wait for, and it may be sent while a command is outstanding. The result tells only whether
// the link took the frame.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data, uint16_t data_length) {
    if(!sl_driver.running) return SL_STATUS_NOT_INITIALIZED;
    if((interface & SL_WIFI_CLIENT_INTERFACE) == 0) return SL_STATUS_NOT_SUPPORTED;
    if(data == NULL || data_length == 0) return SL_STATUS_INVALID_PARAMETER;
    NwpMessageHeader header;
    memset(&header, 0, sizeof(header));
    header.length = data_length;
    header.kind = NwpMessageKindFrame;
    return nwp_link_send(&header, data);
}
