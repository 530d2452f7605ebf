/**
 * @file cmsis_os2.cpp
 * Thread creation for the vendor's code: its thread functions return nothing
 * and nobody joins them, so each thread carries a small context and frees
 * itself (and the context) once the reclaim thread has stopped it.
 */
#include "cmsis_os2.h"

#include <stdlib.h>

#include "kite_check.h"

#define CMSIS_OS2_DEFAULT_STACK_SIZE 2048u

typedef struct {
    KiteThread* thread;
    osThreadFunc_t func;
    void* argument;
} CmsisOs2ThreadContext;

static int32_t cmsis_os2_thread_trampoline(void* context) {
    CmsisOs2ThreadContext* thread_context = (CmsisOs2ThreadContext*)context;
    thread_context->func(thread_context->argument);
    return 0;
}

static void cmsis_os2_thread_state(KiteThread* thread, KiteThreadState state, void* context) {
    if(state != KiteThreadStateStopped) return;
    kite_thread_free(thread);
    free(context);
}

osThreadId_t osThreadNew(osThreadFunc_t func, void* argument, const osThreadAttr_t* attr) {
    kite_check(func);
    const char* name = attr != NULL ? attr->name : NULL;
    uint32_t stack_size = attr != NULL ? attr->stack_size : 0;
    int32_t priority = attr != NULL ? (int32_t)attr->priority : (int32_t)osPriorityNone;

    if(priority == (int32_t)osPriorityNone) priority = KiteThreadPriorityNormal;
    if(priority < 0 || priority > (int32_t)osPriorityISR) return NULL;
    if(stack_size == 0) stack_size = CMSIS_OS2_DEFAULT_STACK_SIZE;
    stack_size = (stack_size + 3u) & ~3u; /* kite stacks are whole words */

    CmsisOs2ThreadContext* context = (CmsisOs2ThreadContext*)malloc(sizeof(CmsisOs2ThreadContext));
    context->func = func;
    context->argument = argument;
    context->thread = kite_thread_alloc_ex(name, stack_size, cmsis_os2_thread_trampoline, context);
    kite_thread_set_priority(context->thread, (KiteThreadPriority)priority);
    kite_thread_set_state_callback(context->thread, cmsis_os2_thread_state);
    kite_thread_set_state_context(context->thread, context);
    // A thread id is its KiteThread*. Taken before the start: a short-lived thread of higher
    // priority may already have freed itself when kite_thread_start returns.
    osThreadId_t id = (osThreadId_t)context->thread;
    kite_thread_start(context->thread);
    return id;
}
