/**
 * @file crypto_test.h
 * The `crypto_test` shell: known-answer and round-trip tests of the crypto
 * engine and of mbedTLS's PSA and X.509 functions, from a nested shell.
 */
#pragma once

#include "cli_command_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void crypto_test_command(PipeSide* pipe, KiteString* args, void* context);

#ifdef __cplusplus
}
#endif
