/**
 * @file sl_mbedtls.cpp
 * mbedTLS's platform hooks on the kite core: zero-filled allocations from the
 * firmware heap, entropy from the chip's random generator, kite mutexes.
 * sl_mbedtls_init runs once from kite_hal_init on the Init thread.
 */
#include "sl_mbedtls.h"

#include <stdint.h>
#include <stdlib.h>

#include "kite_check.h"
#include "kite_hal_random.h"
#include "kite_mutex.h"
#include "mbedtls/entropy.h"
#include "mbedtls/threading.h"

// Null until sl_mbedtls_init has run; it serves both as the PSA lock and as the mark that
// initialisation is done.
static KiteMutex* sl_mbedtls_psa_mutex;

extern "C" void* tovi_mbedtls_calloc(size_t n, size_t size) {
    // Dividing avoids the wrap that n * size could suffer: with a 32-bit size_t, 0x10000 * 0x10000
    // would become 0, but 0x10000 > 0xFFFF is refused here.
    if(size != 0 && n > SIZE_MAX / size) return NULL;
    return malloc(n * size);
}

extern "C" void tovi_mbedtls_free(void* block) { free(block); }

extern "C" int mbedtls_hardware_poll(void* data, unsigned char* output, size_t length, size_t* produced) {
    (void)data;
    // No status is taken from the fill, so the full length is reported as produced.
    kite_hal_random_fill_buf(output, length);
    *produced = length;
    return 0;
}

static void sl_mbedtls_mutex_init(mbedtls_threading_mutex_t* mutex) {
    mutex->mutex = kite_mutex_alloc(KiteMutexTypeNormal);
}

static void sl_mbedtls_mutex_free(mbedtls_threading_mutex_t* mutex) {
    if(mutex->mutex == NULL) return;
    kite_mutex_free((KiteMutex*)mutex->mutex);
    // Clearing the handle makes a second free do nothing and a later lock or unlock return a
    // bad-input error.
    mutex->mutex = NULL;
}

static int sl_mbedtls_mutex_lock(mbedtls_threading_mutex_t* mutex) {
    if(mutex == NULL || mutex->mutex == NULL) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    if(kite_mutex_acquire((KiteMutex*)mutex->mutex, KiteWaitForever) != KiteStatusOk)
        return MBEDTLS_ERR_THREADING_MUTEX_ERROR;
    return 0;
}

static int sl_mbedtls_mutex_unlock(mbedtls_threading_mutex_t* mutex) {
    if(mutex == NULL || mutex->mutex == NULL) return MBEDTLS_ERR_THREADING_BAD_INPUT_DATA;
    if(kite_mutex_release((KiteMutex*)mutex->mutex) != KiteStatusOk) return MBEDTLS_ERR_THREADING_MUTEX_ERROR;
    return 0;
}

void sl_mbedtls_init(void) {
    // A repeated call must not install the hooks again, since mbedtls_threading_set_alt also
    // initialises mbedTLS's own global mutexes through them.
    if(sl_mbedtls_psa_mutex != NULL) return;
    mbedtls_threading_set_alt(sl_mbedtls_mutex_init, sl_mbedtls_mutex_free, sl_mbedtls_mutex_lock,
                              sl_mbedtls_mutex_unlock);
    // Recursive, so a thread already holding the lock can take it again; each lock needs its own
    // unlock.
    sl_mbedtls_psa_mutex = kite_mutex_alloc(KiteMutexTypeRecursive);
}

void sl_mbedtls_psa_lock(void) {
    // Taking the lock before sl_mbedtls_init fails this check.
    kite_check(sl_mbedtls_psa_mutex);
    kite_check(kite_mutex_acquire(sl_mbedtls_psa_mutex, KiteWaitForever) == KiteStatusOk);
}

void sl_mbedtls_psa_unlock(void) {
    kite_check(sl_mbedtls_psa_mutex);
    kite_check(kite_mutex_release(sl_mbedtls_psa_mutex) == KiteStatusOk);
}
