/**
 * @file sl_mbedtls.h
 * What mbedTLS needs from the kite core (heap, entropy, mutexes) and the one
 * lock that serialises PSA Crypto, which is not thread-safe by itself.
 * Every user of psa_* calls holds the PSA lock around its sequence of calls.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Installs kite mutexes as mbedTLS's mutexes and creates the PSA lock. Idempotent. */
void sl_mbedtls_init(void);
/** Takes the PSA lock (recursive, waits without limit). */
void sl_mbedtls_psa_lock(void);
void sl_mbedtls_psa_unlock(void);

#ifdef __cplusplus
}
#endif
