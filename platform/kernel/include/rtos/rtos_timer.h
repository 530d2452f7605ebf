/**
 * @file rtos_timer.h
 * The timer service task ("TimersSrv"): functions deferred to it run there in order.
 */
#pragma once

#include "rtos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PendedFunction_t)(void* parameter1, uint32_t parameter2);

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2, TickType_t ticks);
BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken);
TaskHandle_t xTimerGetTimerDaemonTaskHandle(void);

#ifdef __cplusplus
}
#endif
