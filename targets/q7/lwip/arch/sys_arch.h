/**
 * @file sys_arch.h
 * lwIP's operating-system types on the kite core: mutexes, semaphores,
 * mailboxes (message queues of pointers) and threads.
 */
#pragma once

#include <stdint.h>

#include "kite_message_queue.h"
#include "kite_mutex.h"
#include "kite_semaphore.h"
#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A null inner pointer marks the handle invalid, here and in the two types below. */
typedef struct {
    KiteMutex* mut;
} sys_mutex_t;

typedef struct {
    KiteSemaphore* sem;
} sys_sem_t;

typedef struct {
    KiteMessageQueue* mbx;
} sys_mbox_t;

/* Start data that sys_thread_new() allocates and lwip_thread_body() reads in the new thread. */
typedef struct {
    KiteThread* thread;
    void (*function)(void* arg);
    void* arg;
} ThreadWrapper;

typedef struct {
    ThreadWrapper* thread_handle;
} sys_thread_t;

/* Carries no state, since the recursive mutex counts the nesting. */
typedef uint32_t sys_prot_t;

#define sys_mutex_valid(m) ((m) != NULL && (m)->mut != NULL)
/* Unlike the valid test, this needs a non-null handle pointer, and it does not free the object. */
#define sys_mutex_set_invalid(m) ((m)->mut = NULL)
#define sys_sem_valid(s) ((s) != NULL && (s)->sem != NULL)
#define sys_sem_set_invalid(s) ((s)->sem = NULL)
#define sys_mbox_valid(b) ((b) != NULL && (b)->mbx != NULL)
#define sys_mbox_set_invalid(b) ((b)->mbx = NULL)

#ifdef __cplusplus
}
#endif
