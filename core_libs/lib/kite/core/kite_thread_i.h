/**
 * @file kite_thread_i.h
 * The KiteThread object, shared by the thread modules of the core only.
 */
#pragma once

#include "kite_thread.h"
#include "rtos/rtos.h"

typedef struct {
    KiteThreadStdoutWriteCallback write_callback;
    KiteString* buffer;
    void* context;
} KiteThreadStdout;

typedef struct {
    KiteThreadStdinReadCallback read_callback;
    KiteString* unread_buffer;
    void* context;
} KiteThreadStdin;

struct KiteThread {
    StaticTask_t container; /* first: a KiteThread* is its kernel task handle */
    uint32_t* stack_buffer;
    volatile uint8_t state; /* KiteThreadState */
    int32_t ret;
    KiteThreadCallback callback;
    void* context;
    KiteThreadStateCallback state_callback;
    void* state_context;
    KiteThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    uint8_t priority; /* KiteThreadPriority */
    size_t stack_size;
    size_t heap_size;
    KiteThreadStdout output;
    KiteThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
    TaskHandle_t joiner; /* the task waiting in kite_thread_join, woken by the reclaimer; NULL when none */
};
