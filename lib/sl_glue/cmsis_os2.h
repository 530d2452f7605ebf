/**
 * @file cmsis_os2.h
 * The RTOS names the chip vendor's code (radio driver, crypto support, TLS
 * threading layer) calls, mapped onto kite threads and primitives. Only the
 * calls the vendor's code uses exist; statuses are the KiteStatus values and
 * priorities are kite priorities.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kite_base.h"
#include "kite_event_flag.h"
#include "kite_kernel.h"
#include "kite_message_queue.h"
#include "kite_mutex.h"
#include "kite_semaphore.h"
#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each value equals its KiteStatus counterpart, which lets the wrappers below convert a status
   with a plain cast. Giving one a different number would make those casts report the wrong result. */
typedef enum {
    osOK = KiteStatusOk,
    osError = KiteStatusError,
    osErrorTimeout = KiteStatusErrorTimeout,
    osErrorResource = KiteStatusErrorResource,
    osErrorParameter = KiteStatusErrorParameter,
    osErrorNoMemory = KiteStatusErrorNoMemory,
    osErrorISR = KiteStatusErrorISR,
    osStatusReserved = KiteStatusReserved,
} osStatus_t;

/* Timeouts pass through the wrappers unchanged, so this has to be the kite value for waiting
   without limit. */
#define osWaitForever KiteWaitForever

/* Options for osEventFlagsWait, which hands them on untranslated; they are combined with |, as in
   osFlagsWaitAll | osFlagsNoClear. */
#define osFlagsWaitAny ((uint32_t)KiteFlagWaitAny)
#define osFlagsWaitAll ((uint32_t)KiteFlagWaitAll)
#define osFlagsNoClear ((uint32_t)KiteFlagNoClear)
/* Error results share the uint32_t return value with the flags themselves, so a caller must rule
   out an error before reading the result as flag bits. */
#define osFlagsError KiteFlagError
#define osFlagsErrorUnknown KiteFlagErrorUnknown
#define osFlagsErrorTimeout KiteFlagErrorTimeout
#define osFlagsErrorResource KiteFlagErrorResource
#define osFlagsErrorParameter KiteFlagErrorParameter
#define osFlagsErrorISR KiteFlagErrorISR

/** Mutex attribute bits; only Recursive changes anything (kite mutexes always inherit priority). */
#define osMutexRecursive 0x00000001u
#define osMutexPrioInherit 0x00000002u
#define osMutexRobust 0x00000008u

/** Kite priorities under the vendor's names: several vendor levels share one kite level. */
typedef enum {
    /* Lies outside the accepted range 0 to 31, and osThreadNew replaces it with the default. A
       zero-filled osThreadAttr_t does not ask for the default: its priority 0 is osPriorityIdle. */
    osPriorityNone = 66,
    osPriorityIdle = 0,
    osPriorityLow = 1,
    osPriorityLow1 = 2,
    osPriorityLow2 = 3,
    osPriorityLow3 = 4,
    /* From here to Low7 all levels are 5, so threads given Low4 and Low7 have equal priority and
       neither outranks the other. The BelowNormal, Normal, AboveNormal and High bands merge their
       last four levels in the same way. */
    osPriorityLow4 = 5,
    osPriorityLow5 = 5,
    osPriorityLow6 = 5,
    osPriorityLow7 = 5,
    osPriorityBelowNormal = 6,
    osPriorityBelowNormal1 = 7,
    osPriorityBelowNormal2 = 8,
    osPriorityBelowNormal3 = 9,
    osPriorityBelowNormal4 = 10,
    osPriorityBelowNormal5 = 10,
    osPriorityBelowNormal6 = 10,
    osPriorityBelowNormal7 = 10,
    /* Lower than what a thread gets without attributes: the default is 16, so a default thread
       outranks one created with this level. */
    osPriorityNormal = 11,
    osPriorityNormal1 = 12,
    osPriorityNormal2 = 13,
    osPriorityNormal3 = 14,
    osPriorityNormal4 = 15,
    osPriorityNormal5 = 15,
    osPriorityNormal6 = 15,
    osPriorityNormal7 = 15,
    osPriorityAboveNormal = 16,
    osPriorityAboveNormal1 = 17,
    osPriorityAboveNormal2 = 18,
    osPriorityAboveNormal3 = 19,
    osPriorityAboveNormal4 = 20,
    osPriorityAboveNormal5 = 20,
    osPriorityAboveNormal6 = 20,
    osPriorityAboveNormal7 = 20,
    osPriorityHigh = 21,
    osPriorityHigh1 = 22,
    osPriorityHigh2 = 23,
    osPriorityHigh3 = 24,
    osPriorityHigh4 = 25,
    osPriorityHigh5 = 25,
    osPriorityHigh6 = 25,
    osPriorityHigh7 = 25,
    osPriorityRealtime = 26,
    osPriorityRealtime1 = 27,
    osPriorityRealtime2 = 28,
    /* This band merges one level earlier than the others: Realtime3 to Realtime7 are all 29. */
    osPriorityRealtime3 = 29,
    osPriorityRealtime4 = 29,
    osPriorityRealtime5 = 29,
    osPriorityRealtime6 = 29,
    osPriorityRealtime7 = 29,
    /* The highest value osThreadNew accepts. */
    osPriorityISR = 31,
    /* Negative, so osThreadNew returns null for it before allocating anything. */
    osPriorityError = -1,
    /* Makes the enum need 32 bits; as a priority it is above 31 and refused. */
    osPriorityReserved = 0x7FFFFFFF,
} osPriority_t;

typedef void (*osThreadFunc_t)(void* argument);
/* The ids are untyped pointers to the kite objects, cast back in each wrapper. The compiler cannot
   catch a semaphore id passed to a mutex call. */
typedef void* osThreadId_t;
typedef void* osMutexId_t;
typedef void* osSemaphoreId_t;
typedef void* osEventFlagsId_t;
typedef void* osMessageQueueId_t;

/** Control-block and stack memory offered here is not used: kite objects live on the heap. */
typedef struct {
    /* osThreadNew reads only the name, stack_size and priority of this structure. */
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* stack_mem;
    /* In bytes. 0 selects 2048, and other sizes are rounded up to a multiple of 4, so 1535 becomes
       1536. */
    uint32_t stack_size;
    osPriority_t priority;
    uint32_t tz_module;
    uint32_t reserved;
} osThreadAttr_t;

/* Only attr_bits is read, by osMutexNew; the name is not passed on. */
typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osMutexAttr_t;

/* Accepted for the vendor's signature only: osSemaphoreNew ignores the whole structure. */
typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osSemaphoreAttr_t;

typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
} osEventFlagsAttr_t;

/* Ignored by osMessageQueueNew, which sizes the queue from its msg_count and msg_size arguments
   alone. */
typedef struct {
    const char* name;
    uint32_t attr_bits;
    void* cb_mem;
    uint32_t cb_size;
    void* mq_mem;
    uint32_t mq_size;
} osMessageQueueAttr_t;

/* Threads and kernel. */

/** Starts `func(argument)` in a new kite thread that frees itself when `func` returns.
 * Null `attr`, stack size 0 or osPriorityNone give the defaults (2048 bytes, osPriorityAboveNormal,
 * i.e. KiteThreadPriorityNormal); any other priority outside 0 to 31 returns null. */
osThreadId_t osThreadNew(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr);

static inline osThreadId_t osThreadGetId(void) { return kite_thread_get_current_id(); }

/* The unit is kernel ticks, not milliseconds, and the result is osOK in every case. */
static inline osStatus_t osDelay(uint32_t ticks) {
    kite_delay_tick(ticks);
    return osOK;
}

/* Measure elapsed time by unsigned subtraction, now - start, which stays right when the counter
   wraps once. */
static inline uint32_t osKernelGetTickCount(void) { return kite_get_tick(); }
/* Returns the earlier lock state, 0 when unlocked and 1 when already locked. Pass that value to
   osKernelRestoreLock so that an inner section does not unlock an outer one. */
static inline int32_t osKernelLock(void) { return kite_kernel_lock(); }
static inline int32_t osKernelRestoreLock(int32_t lock) { return kite_kernel_restore_lock(lock); }

/* Mutexes. */

static inline osMutexId_t osMutexNew(const osMutexAttr_t* attr) {
    /* A null attr is tested first and gives a normal mutex, which its owner cannot take twice. */
    bool recursive = attr != NULL && (attr->attr_bits & osMutexRecursive) != 0;
    return kite_mutex_alloc(recursive ? KiteMutexTypeRecursive : KiteMutexTypeNormal);
}

/* A mutex that is taken gives osErrorResource with timeout 0, where no waiting is allowed. */
static inline osStatus_t osMutexAcquire(osMutexId_t mutex_id, uint32_t timeout) {
    return (osStatus_t)kite_mutex_acquire((KiteMutex*)mutex_id, timeout);
}

static inline osStatus_t osMutexRelease(osMutexId_t mutex_id) {
    return (osStatus_t)kite_mutex_release((KiteMutex*)mutex_id);
}

/* Reports osOK whatever happens, because the kite call's outcome is not examined. The id must not
   be used afterwards. */
static inline osStatus_t osMutexDelete(osMutexId_t mutex_id) {
    kite_mutex_free((KiteMutex*)mutex_id);
    return osOK;
}

/* Gives null once the mutex is fully released; otherwise the result compares equal to the owner's
   osThreadGetId(). */
static inline osThreadId_t osMutexGetOwner(osMutexId_t mutex_id) { return kite_mutex_get_owner((KiteMutex*)mutex_id); }

/* Semaphores. */

static inline osSemaphoreId_t osSemaphoreNew(uint32_t max_count, uint32_t initial_count,
                                             const osSemaphoreAttr_t* attr) {
    (void)attr;
    /* The maximum comes first, then the starting count: (1, 0) makes a binary semaphore that
       begins empty. */
    return kite_semaphore_alloc(max_count, initial_count);
}

/* Two different failures: osErrorResource when timeout is 0 and no token is there, osErrorTimeout
   when a wait runs out. */
static inline osStatus_t osSemaphoreAcquire(osSemaphoreId_t semaphore_id, uint32_t timeout) {
    return (osStatus_t)kite_semaphore_acquire((KiteSemaphore*)semaphore_id, timeout);
}

static inline osStatus_t osSemaphoreRelease(osSemaphoreId_t semaphore_id) {
    return (osStatus_t)kite_semaphore_release((KiteSemaphore*)semaphore_id);
}

static inline osStatus_t osSemaphoreDelete(osSemaphoreId_t semaphore_id) {
    kite_semaphore_free((KiteSemaphore*)semaphore_id);
    return osOK;
}

/* Event flags. */

static inline osEventFlagsId_t osEventFlagsNew(const osEventFlagsAttr_t* attr) {
    (void)attr;
    return kite_event_flag_alloc();
}

static inline uint32_t osEventFlagsSet(osEventFlagsId_t ef_id, uint32_t flags) {
    return kite_event_flag_set((KiteEventFlag*)ef_id, flags);
}

/* Returns the flags as they were before clearing: clearing 0x1 from 0x3 yields 0x3 and leaves 0x2. */
static inline uint32_t osEventFlagsClear(osEventFlagsId_t ef_id, uint32_t flags) {
    return kite_event_flag_clear((KiteEventFlag*)ef_id, flags);
}

/* A successful wait clears the flags it waited for unless osFlagsNoClear is given. */
static inline uint32_t osEventFlagsWait(osEventFlagsId_t ef_id, uint32_t flags, uint32_t options, uint32_t timeout) {
    return kite_event_flag_wait((KiteEventFlag*)ef_id, flags, options, timeout);
}

static inline osStatus_t osEventFlagsDelete(osEventFlagsId_t ef_id) {
    kite_event_flag_free((KiteEventFlag*)ef_id);
    return osOK;
}

/* Message queues (fixed-size messages, copied). Priorities are not kept: messages leave in order. */

static inline osMessageQueueId_t osMessageQueueNew(uint32_t msg_count, uint32_t msg_size,
                                                   const osMessageQueueAttr_t* attr) {
    (void)attr;
    /* Every message occupies msg_size bytes, so the pointers given to put and get must refer to at
       least that many. */
    return kite_message_queue_alloc(msg_count, msg_size);
}

static inline osStatus_t osMessageQueuePut(osMessageQueueId_t mq_id, const void* msg_ptr, uint8_t msg_prio,
                                           uint32_t timeout) {
    (void)msg_prio;
    return (osStatus_t)kite_message_queue_put((KiteMessageQueue*)mq_id, msg_ptr, timeout);
}

static inline osStatus_t osMessageQueueGet(osMessageQueueId_t mq_id, void* msg_ptr, uint8_t* msg_prio,
                                           uint32_t timeout) {
    /* Written before the get, so the caller's variable becomes 0 even if no message arrives. A
       message put with priority 3 is also reported as 0. */
    if(msg_prio != NULL) *msg_prio = 0;
    return (osStatus_t)kite_message_queue_get((KiteMessageQueue*)mq_id, msg_ptr, timeout);
}

static inline uint32_t osMessageQueueGetCount(osMessageQueueId_t mq_id) {
    return kite_message_queue_get_count((KiteMessageQueue*)mq_id);
}

static inline osStatus_t osMessageQueueDelete(osMessageQueueId_t mq_id) {
    kite_message_queue_free((KiteMessageQueue*)mq_id);
    return osOK;
}

#ifdef __cplusplus
}
#endif
