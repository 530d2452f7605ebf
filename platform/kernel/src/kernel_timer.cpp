/**
 * @file kernel_timer.cpp
 * The timer service task "TimersSrv": runs functions deferred to it (such as
 * event-group changes requested from interrupts) in the order they were queued.
 *
 * Locking: the command queue is a kernel queue; nothing else is shared.
 */
#include "kernel_internal.h"

typedef struct {
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
} KernelPendedCall;

static StaticQueue_t kernel_timer_queue_block;
static KernelPendedCall kernel_timer_storage[configTIMER_QUEUE_LENGTH];
static QueueHandle_t kernel_timer_queue;
static TaskHandle_t kernel_timer_task;

static void kernel_timer_task_main(void* argument) {
    (void)argument;
    for(;;) {
        KernelPendedCall call = {NULL, NULL, 0};
        if(xQueueReceive(kernel_timer_queue, &call, portMAX_DELAY) == pdPASS) {
            call.function(call.parameter1, call.parameter2);
        }
    }
}

void kernel_timer_service_start(void) {
    kernel_timer_queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(KernelPendedCall),
                                            (uint8_t*)kernel_timer_storage, &kernel_timer_queue_block);
    StaticTask_t* tcb = NULL;
    StackType_t* stack = NULL;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    kernel_timer_task =
        xTaskCreateStatic(kernel_timer_task_main, "TimersSrv", depth, NULL, configTIMER_TASK_PRIORITY, stack, tcb);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2, TickType_t ticks) {
    KernelPendedCall call = {function, parameter1, parameter2};
    return xQueueSend(kernel_timer_queue, &call, ticks);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* woken) {
    KernelPendedCall call = {function, parameter1, parameter2};
    return xQueueSendFromISR(kernel_timer_queue, &call, woken);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return kernel_timer_task; }
