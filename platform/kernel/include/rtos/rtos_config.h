/**
 * @file rtos_config.h
 * Configuration of the real-time kernel as the firmware uses it, and the basic
 * kernel types. The kernel is a platform component: the firmware relies only on
 * the operations declared in the rtos_*.h headers and on these settings.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
typedef uint32_t StackType_t;

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS pdTRUE
#define pdFAIL pdFALSE
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)
#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)

#define configMAX_PRIORITIES 32
#define configTICK_RATE_HZ 1000
#define configMAX_TASK_NAME_LEN 32
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 3
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configTIMER_TASK_PRIORITY 30
#define configTIMER_QUEUE_LENGTH 16
#define tskIDLE_PRIORITY 0
/** Stacks are pre-filled with this byte so the high-water mark can be measured. */
#define tskSTACK_FILL_BYTE 0xA5u
/** BASEPRI value the kernel masks to in critical sections (priority 5 and below in urgency). */
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x14u
#define configPRIO_BITS 6

/** Kernel assertion hook, supplied by the firmware; never returns. */
void rtos_assert_failed(const char* file, int line);
#define configASSERT(x)                                  \
    do {                                                 \
        if(!(x)) rtos_assert_failed(__FILE__, __LINE__); \
    } while(0)

/**
 * Bytes of stack a task really gets for a firmware request of `requested`
 * bytes. On the chip this is the request itself. Host code (the simulator runs
 * firmware on Linux) needs far more stack than Cortex-M code, so the host port
 * scales every request by one factor with a floor.
 */
#if defined(__arm__)
#define RTOS_PORT_STACK_SCALE 1u
#define RTOS_PORT_STACK_FLOOR 0u
#else
#define RTOS_PORT_STACK_SCALE 16u
#define RTOS_PORT_STACK_FLOOR (64u * 1024u)
#endif
static inline size_t rtos_port_stack_bytes(size_t requested) {
    size_t scaled = requested * RTOS_PORT_STACK_SCALE;
#if RTOS_PORT_STACK_FLOOR == 0
    return scaled; /* no floor: comparing against 0 would only draw a warning */
#else
    return scaled < RTOS_PORT_STACK_FLOOR ? RTOS_PORT_STACK_FLOOR : scaled;
#endif
}

/* Opaque storage for statically allocated kernel objects. The kernel owns the
 * contents; callers only provide zeroed memory that outlives the object. */
typedef struct StaticTask {
    uintptr_t opaque[34];
} StaticTask_t;
typedef struct StaticQueue {
    uintptr_t opaque[20];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;
typedef struct StaticEventGroup {
    uintptr_t opaque[8];
} StaticEventGroup_t;
typedef struct StaticStreamBuffer {
    uintptr_t opaque[9];
} StaticStreamBuffer_t;

#ifdef __cplusplus
}
#endif
