/**
 * @file kernel_timer.cpp
 * The timer service task "TimersSrv": runs functions deferred to it (such as
 * event-group changes requested from interrupts) in the order they were queued.
 */
#include "kernel_internal.h"

namespace sim::kernel {
namespace {

// Deferred calls travel by value through a fixed-length queue: the pend functions pack a function
// and its two arguments into a record, and a single task takes the records out and calls them one
// after another. The queue, its storage and the task handle sit in one shared object.
// timer_service_start has to run before a call is pended, because it creates the queue.
struct PendedCall {
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

struct TimerService {
    StaticQueue_t queue_buffer{};
    PendedCall storage[configTIMER_QUEUE_LENGTH]{};
    QueueHandle_t queue = nullptr;
    TaskHandle_t task = nullptr;
};

TimerService& service() {
    // Made on first use and not deleted, so the queue's memory outlives static destruction at
    // exit.
    static TimerService* timers = new TimerService;
    return *timers;
}

void timer_task_main(void*) {
    for(;;) {
        PendedCall call{};
        if(xQueueReceive(service().queue, &call, portMAX_DELAY) == pdPASS)
            call.function(call.parameter1, call.parameter2);
    }
}

}  // namespace

void timer_service_start() {
    TimerService& ts = service();
    ts.queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(PendedCall), reinterpret_cast<uint8_t*>(ts.storage),
                                  &ts.queue_buffer);
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
    ts.task = xTaskCreateStatic(timer_task_main, "TimersSrv", depth, nullptr, configTIMER_TASK_PRIORITY, stack, tcb);
}

}  // namespace sim::kernel

using namespace sim::kernel;

extern "C" {

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2, TickType_t ticks) {
    // The record can live on this stack because the queue copies it. parameter1 is copied as a
    // bare pointer, so what it points to must last until the task has run the function.
    PendedCall call{function, parameter1, parameter2};
    return xQueueSend(service().queue, &call, ticks);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* woken) {
    PendedCall call{function, parameter1, parameter2};
    return xQueueSendFromISR(service().queue, &call, woken);
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return service().task; }

}  // extern "C"
