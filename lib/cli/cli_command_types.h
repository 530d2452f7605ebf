/**
 * @file cli_command_types.h
 * The signature and flags of a shell command.
 */
#pragma once

#include "kite_string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;

/** A command: `pipe` is the shell's end of the pipe to the user, `args` the text after the command name. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, KiteString* args, void* context);

typedef enum {
    CliCommandFlagDefault = 0,         /**< runs in a new thread whose stdin/stdout are the pipe */
    CliCommandFlagParallelSafe = 1,    /**< recorded only */
    CliCommandFlagInsomniaSafe = 2,    /**< recorded only */
    CliCommandFlagDontAttachStdio = 4, /**< the command thread uses `pipe` directly */
    CliCommandFlagUseShellThread = 8,  /**< runs inline on the shell's thread */
    CliCommandFlagExternal = 16,       /**< recorded only */
} CliCommandFlag;

#ifdef __cplusplus
}
#endif
