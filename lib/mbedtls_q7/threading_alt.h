/**
 * @file threading_alt.h
 * mbedTLS mutexes are kite mutexes (installed by sl_mbedtls_init).
 */
#pragma once

typedef struct mbedtls_threading_mutex_t {
    void* mutex; /**< KiteMutex*, null when not initialised */
} mbedtls_threading_mutex_t;
