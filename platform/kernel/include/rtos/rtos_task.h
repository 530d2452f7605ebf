/**
 * @file rtos_task.h
 * Tasks, the scheduler, ticks, delays, time-outs, thread-local pointers and
 * indexed task notifications.
 */
#pragma once

#include "rtos_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StaticTask* TaskHandle_t;
typedef void (*TaskFunction_t)(void* argument);

typedef enum {
    eRunning = 0,
    eReady,
    eBlocked,
    eSuspended,
    eDeleted,
    eInvalid,
} eTaskState;

typedef enum {
    eNoAction = 0,
    eSetBits,
    eIncrement,
    eSetValueWithOverwrite,
    eSetValueWithoutOverwrite,
} eNotifyAction;

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

/** One entry of uxTaskGetSystemState. */
typedef struct {
    TaskHandle_t xHandle;
    const char* pcTaskName;
    UBaseType_t xTaskNumber;
    eTaskState eCurrentState;
    UBaseType_t uxCurrentPriority;
    UBaseType_t uxBasePriority;
    uint32_t ulRunTimeCounter;
    StackType_t* pxStackBase;      /**< lowest address of the stack */
    StackType_t* pxEndOfStack;     /**< highest word of the stack */
    uint32_t usStackHighWaterMark; /**< in words */
} TaskStatus_t;

typedef struct {
    BaseType_t xOverflowCount;
    TickType_t xTimeOnEntering;
} TimeOut_t;

/** Creates a task in caller memory: `stack` holds `stack_depth` words, `tcb` is its control block.
 * Returns the handle, which is `tcb`. */
TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                               UBaseType_t priority, StackType_t* stack, StaticTask_t* tcb);
/** Deletes a task (NULL: the caller). The caller's memory stays the caller's. */
void vTaskDelete(TaskHandle_t task);
void vTaskSuspend(TaskHandle_t task);
void vTaskResume(TaskHandle_t task);
void vTaskDelay(TickType_t ticks);
void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority);
UBaseType_t uxTaskPriorityGet(TaskHandle_t task);
eTaskState eTaskGetState(TaskHandle_t task);
char* pcTaskGetName(TaskHandle_t task);
TaskHandle_t xTaskGetCurrentTaskHandle(void);
TaskHandle_t xTaskGetIdleTaskHandle(void);

/** Starts the scheduler; returns only if the kernel stops. */
void vTaskStartScheduler(void);
void vTaskSuspendAll(void);
/** Resumes the scheduler; returns pdTRUE if that caused a context switch. */
BaseType_t xTaskResumeAll(void);
BaseType_t xTaskGetSchedulerState(void);

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);

void vTaskSetTimeOutState(TimeOut_t* timeout);
/** pdTRUE once the time-out has expired; otherwise shortens `*remaining` by the time elapsed. */
BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* remaining);

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index);
void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value);

/* Indexed notifications (configTASK_NOTIFICATION_ARRAY_ENTRIES slots per task). */
BaseType_t xTaskNotifyIndexed(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action);
BaseType_t xTaskNotifyIndexedFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                     BaseType_t* higher_priority_task_woken);
/** Waits for a notification on slot `index`; clears `clear_on_entry` bits first and `clear_on_exit` bits
 * after a notification was received. Returns pdTRUE when notified, pdFALSE on time-out. */
BaseType_t xTaskNotifyWaitIndexed(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit, uint32_t* value,
                                  TickType_t ticks);
BaseType_t xTaskNotifyStateClearIndexed(TaskHandle_t task, UBaseType_t index);
uint32_t ulTaskNotifyValueClearIndexed(TaskHandle_t task, UBaseType_t index, uint32_t bits_to_clear);

UBaseType_t uxTaskGetNumberOfTasks(void);
/** Fills up to `size` entries; `total_run_time` receives the run-time clock. Returns entries written. */
UBaseType_t uxTaskGetSystemState(TaskStatus_t* status, UBaseType_t size, uint32_t* total_run_time);
/** Minimum free stack ever, in words. */
UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task);

/* Hooks the firmware provides: memory for the kernel's own idle and timer tasks. */
void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth);
void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_depth);

#ifdef __cplusplus
}
#endif
