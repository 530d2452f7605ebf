/**
 * @file kite_thread.h
 * KiteThread, the only kind of thread: a kernel task with a state machine, an
 * application id, line-buffered standard output, redirectable standard input,
 * thread flags, a signal callback, and orderly reclaim after its body returns.
 */
#pragma once

#include "kite_base.h"
#include "kite_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiteThread KiteThread;
/** Kernel task handle; for a kite thread it equals the KiteThread*. */
typedef void* KiteThreadId;

typedef int32_t (*KiteThreadCallback)(void* context);
typedef void (*KiteThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*KiteThreadStdinReadCallback)(char* buffer, size_t size, KiteWait timeout, void* context);

typedef enum {
    KiteThreadStateStopped = 0,
    KiteThreadStateStopping = 1,
    KiteThreadStateStarting = 2,
    KiteThreadStateRunning = 3,
} KiteThreadState;

typedef void (*KiteThreadStateCallback)(KiteThread* thread, KiteThreadState state, void* context);
typedef bool (*KiteThreadSignalCallback)(uint32_t signal, void* arg, void* context);

enum {
    KiteSignalExit = 0,
    KiteSignalAboutToExit = 1,
    KiteSignalCustom = 100,
};

typedef enum {
    KiteThreadPriorityIdle = 0,
    KiteThreadPriorityInit = 4,
    KiteThreadPriorityLowest = 14,
    KiteThreadPriorityLow = 15,
    KiteThreadPriorityNormal = 16,
    KiteThreadPriorityHigh = 17,
    KiteThreadPriorityHighest = 18,
    KiteThreadPriorityIsr = 31,
} KiteThreadPriority;

/** Creates the reclaim queue (called by kite_init). */
void kite_thread_init(void);

/* Allocation and configuration; setters require the thread to be Stopped. */
KiteThread* kite_thread_alloc(void);
KiteThread* kite_thread_alloc_ex(const char* name, uint32_t stack_size, KiteThreadCallback callback, void* context);
/** A service thread: memory from the pool, never ends, never freed. */
KiteThread* kite_thread_alloc_service(const char* name, uint32_t stack_size, KiteThreadCallback callback,
                                      void* context);
void kite_thread_free(KiteThread* thread);
void kite_thread_set_name(KiteThread* thread, const char* name);
void kite_thread_set_appid(KiteThread* thread, const char* appid);
void kite_thread_set_stack_size(KiteThread* thread, size_t size);
void kite_thread_set_callback(KiteThread* thread, KiteThreadCallback callback);
void kite_thread_set_context(KiteThread* thread, void* context);
void kite_thread_set_priority(KiteThread* thread, KiteThreadPriority priority);
void kite_thread_set_state_callback(KiteThread* thread, KiteThreadStateCallback callback);
void kite_thread_set_state_context(KiteThread* thread, void* context);
/** Allowed while Stopped or by the thread itself. */
void kite_thread_set_signal_callback(KiteThread* thread, KiteThreadSignalCallback callback, void* context);
KiteThreadSignalCallback kite_thread_get_signal_callback(KiteThread* thread);
KiteThreadState kite_thread_get_state(KiteThread* thread);
KiteThreadId kite_thread_get_id(KiteThread* thread);
/** The value the body returned. */
int32_t kite_thread_get_return_code(KiteThread* thread);

/* Running. */
void kite_thread_start(KiteThread* thread);
bool kite_thread_join(KiteThread* thread);
KiteThread* kite_thread_get_current(void);
KiteThreadId kite_thread_get_current_id(void);
void kite_thread_yield(void);
void kite_thread_suspend(KiteThreadId thread_id);
/** "system" in an interrupt, for a null id or for a task that is not a kite thread. */
const char* kite_thread_get_appid(KiteThreadId thread_id);
/** Kernel task name of the thread, or null. */
const char* kite_thread_get_name(KiteThreadId thread_id);
/** Stack high-water mark in bytes; 0 in an interrupt or for a null id. */
uint32_t kite_thread_get_stack_space(KiteThreadId thread_id);
/** Sends a signal to the thread's signal callback; false when it has none or it refused. */
bool kite_thread_signal(KiteThread* thread, uint32_t signal, void* arg);

/* Thread flags (31 bits, notification slot 1). */
uint32_t kite_thread_flags_set(KiteThreadId thread_id, uint32_t flags);
uint32_t kite_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

/* Standard input and output of the calling kite thread. */
void kite_thread_set_stdout_callback(KiteThreadStdoutWriteCallback callback, void* context);
void kite_thread_set_stdin_callback(KiteThreadStdinReadCallback callback, void* context);
size_t kite_thread_stdout_write(const char* data, size_t size);
int32_t kite_thread_stdout_flush(void);
size_t kite_thread_stdin_read(char* buffer, size_t size, KiteWait timeout);

/** The reclaim loop: deletes finished threads' tasks for ever (the "Init" thread runs it). */
void kite_thread_scrub(void) __attribute__((noreturn));

/* Thread list (snapshot for `top`). */
typedef struct {
    KiteThread* thread;
    const char* app_id;
    const char* name;
    KiteThreadPriority priority;
    uint32_t stack_address;
    size_t heap;
    uint32_t stack_size;
    uint32_t stack_min_free;
    const char* state;
    float cpu;
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
} KiteThreadListItem;

typedef struct KiteThreadList KiteThreadList;

KiteThreadList* kite_thread_list_alloc(void);
void kite_thread_list_free(KiteThreadList* list);
size_t kite_thread_list_size(KiteThreadList* list);
KiteThreadListItem* kite_thread_list_get_at(KiteThreadList* list, size_t index);
KiteThreadListItem* kite_thread_list_get_or_insert(KiteThreadList* list, KiteThread* thread);
void kite_thread_list_process(KiteThreadList* list, uint32_t runtime, uint32_t tick);
float kite_thread_list_get_isr_time(KiteThreadList* list);
bool kite_thread_enumerate(KiteThreadList* list);
/** Kernel state name: "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid" or "?". */
const char* kite_thread_state_name(int kernel_state);

#ifdef __cplusplus
}
#endif
