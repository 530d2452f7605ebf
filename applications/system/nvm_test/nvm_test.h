/**
 * @file nvm_test.h
 * The `nvm_test` shell: reads, writes, deletes and erases entries of the
 * key-value store from a nested shell on the caller's terminal.
 */
#pragma once

#include "cli_command_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void nvm_test_command(PipeSide* pipe, KiteString* args, void* context);

#ifdef __cplusplus
}
#endif
