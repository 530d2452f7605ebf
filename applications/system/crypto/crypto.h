/**
 * @file crypto.h
 * The shell command `crypto`: wipe, dump, list, read, write and generate keys
 * and certificate requests in the NWP flash's key partitions. Every
 * sub-command ends with "RET: 0" or "RET: 1" for scripts.
 */
#pragma once

#include "cli_command_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void crypto_command(PipeSide* pipe, KiteString* args, void* context);

#ifdef __cplusplus
}
#endif
