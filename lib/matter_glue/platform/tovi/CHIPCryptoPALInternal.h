/**
 * @file CHIPCryptoPALInternal.h
 * What the crypto adaptation's files share: the random callback mbedTLS draws
 * from and the one way a backend failure is logged and reported.
 */
#pragma once

#include "support/chip_error.h"

namespace chip::Crypto::Internal {

/* mbedTLS's f_rng: the hardware random generator. */
int Rng(void* context, unsigned char* out, size_t length);
/* Logs "mbedTLS error: ..." (the library is built without its error texts,
 * so the text is the code) and returns CHIP_ERROR_INTERNAL. */
CHIP_ERROR Fail(int rc);

}  // namespace chip::Crypto::Internal
