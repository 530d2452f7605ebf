/**
 * @file lwip_glue.cpp
 * lwIP's system layer on the kite core: time, the protection lock, mutexes,
 * semaphores, mailboxes and threads, its random numbers and assertions.
 *
 * Locking: the protection lock is one recursive mutex; the random generator's
 * state is used only under lwIP's core lock.
 */
#include <stdlib.h>
#include <string.h>

#include "kite_check.h"
#include "kite_hal_random.h"
#include "kite_kernel.h"
#include "lwip/err.h"
#include "lwip/sys.h"

// Null until sys_init() runs, which must come before the first sys_arch_protect().
static KiteMutex* lwip_protect_mutex = NULL;
// Zero means unseeded. Xorshift maps zero to zero for ever, so sys_init() draws again until the
// seed is non-zero; from then on no step can reach zero.
static uint32_t lwip_rand_state = 0;

extern "C" void lwip_port_assert(const char* message) { kite_crash(message); }

/* lwIP wants random numbers for its timers' jitter and its identifiers, not secrets: a
 * xorshift generator seeded once from the hardware generator. */
extern "C" unsigned int lwip_port_rand(void) {
    uint32_t x = lwip_rand_state;
    // From state 1 the three steps give 0x2001, 0x2001 and 0x42021.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    lwip_rand_state = x;
    return x;
}

extern "C" {

void sys_init(void) {
    // A second call would replace a lock that may be held, so it stops here.
    kite_check(lwip_protect_mutex == NULL);
    // Recursive because lwIP may enter a protected section again in the same thread.
    lwip_protect_mutex = kite_mutex_alloc(KiteMutexTypeRecursive);
    while(lwip_rand_state == 0) kite_hal_random_fill_buf((uint8_t*)&lwip_rand_state, sizeof(lwip_rand_state));
}

// lwIP takes this value as milliseconds, so its timers rely on a 1 kHz kernel tick.
u32_t sys_now(void) { return kite_get_tick(); }

sys_prot_t sys_arch_protect(void) {
    kite_check(kite_mutex_acquire(lwip_protect_mutex, KiteWaitForever) == KiteStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    kite_check(kite_mutex_release(lwip_protect_mutex) == KiteStatusOk);
}

/* ---- Mutexes ---- */

err_t sys_mutex_new(sys_mutex_t* mutex) {
    // The handle must hold null beforehand, so creating over a live mutex is caught and the old
    // one is not lost.
    kite_check(mutex->mut == NULL);
    mutex->mut = kite_mutex_alloc(KiteMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) { kite_check(kite_mutex_acquire(mutex->mut, KiteWaitForever) == KiteStatusOk); }

void sys_mutex_unlock(sys_mutex_t* mutex) { kite_check(kite_mutex_release(mutex->mut) == KiteStatusOk); }

void sys_mutex_free(sys_mutex_t* mutex) {
    kite_mutex_free(mutex->mut);
    // Null makes sys_mutex_valid() false and lets sys_mutex_new() accept the handle again.
    mutex->mut = NULL;
}

/* ---- Semaphores ---- */

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    // The start count is at most 255, well within the maximum of 65535.
    sem->sem = kite_semaphore_alloc(0xFFFF, count);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) { kite_semaphore_release(sem->sem); }

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout_ms) {
    // lwIP's 0 means no time limit, while a kite wait of 0 means not waiting at all, so 0 has to
    // be translated; 250 passes through unchanged.
    KiteWait wait = timeout_ms == 0 ? KiteWaitForever : timeout_ms;
    // lwIP only tells SYS_ARCH_TIMEOUT from other values, so 1 stands for success and not for the
    // time waited. Every failure counts as a timeout.
    return kite_semaphore_acquire(sem->sem, wait) == KiteStatusOk ? 1 : SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
    kite_semaphore_free(sem->sem);
    sem->sem = NULL;
}

/* ---- Mailboxes ---- */

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    // lwIP's mailbox size options default to 0, so one left unset stops here. A negative size
    // would turn into a huge count in the cast below.
    kite_check(size > 0);
    mbox->mbx = kite_message_queue_alloc((uint32_t)size, sizeof(void*));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    // The queue's element is the pointer itself, hence the address of msg; the message it points
    // to is not touched.
    kite_check(kite_message_queue_put(mbox->mbx, &msg, KiteWaitForever) == KiteStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    // With no wait, a full mailbox gives ERR_MEM and the message stays with the caller.
    return kite_message_queue_put(mbox->mbx, &msg, 0) == KiteStatusOk ? ERR_OK : ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) { return sys_mbox_trypost(mbox, msg); }

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout_ms) {
    void* scratch;
    // lwIP may pass null to discard a message; the queue still needs somewhere to write the
    // pointer.
    void** slot = msg != NULL ? msg : &scratch;
    KiteWait wait = timeout_ms == 0 ? KiteWaitForever : timeout_ms;
    KiteStatus status = kite_message_queue_get(mbox->mbx, slot, wait);
    if(status == KiteStatusOk) return 1;
    if(status == KiteStatusErrorTimeout || status == KiteStatusErrorResource) {
        *slot = NULL;
        return SYS_ARCH_TIMEOUT;
    }
    // This path has no value to return, so kite_crash() must not come back.
    kite_crash("sys_arch_mbox_fetch: unexpected error");
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* scratch;
    void** slot = msg != NULL ? msg : &scratch;
    // Success is 0 here, but 1 in sys_arch_mbox_fetch().
    if(kite_message_queue_get(mbox->mbx, slot, 0) == KiteStatusOk) return 0;
    *slot = NULL;
    return SYS_MBOX_EMPTY;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    // Frees the queue alone: messages whose pointers are still in it are not released.
    kite_message_queue_free(mbox->mbx);
    mbox->mbx = NULL;
}

/* ---- Threads ---- */

static int32_t lwip_thread_body(void* context) {
    ThreadWrapper* wrapper = (ThreadWrapper*)context;
    wrapper->function(wrapper->arg);
    return 0; /* lwIP's thread never returns; another one just ends */
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio) {
    (void)prio; /* the kite default priority */
    // On the heap because the new thread reads it after this function has returned.
    ThreadWrapper* wrapper = (ThreadWrapper*)malloc(sizeof(ThreadWrapper));
    wrapper->function = thread;
    wrapper->arg = arg;
    wrapper->thread = kite_thread_alloc_ex(name, (uint32_t)stacksize, lwip_thread_body, wrapper);
    // The function and argument must be in place by now, as the new thread may run at once.
    kite_thread_start(wrapper->thread);
    sys_thread_t handle = {wrapper};
    return handle;
}

}  // extern "C"
