/**
 * @file cli_commands_common.h
 * The general commands of the global registry: each runs on its own command
 * thread with the shell's pipe as standard input and output.
 */
#pragma once

#include "cli_command_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Prints its arguments and a line break. */
void cli_command_echo(PipeSide* pipe, KiteString* args, void* context);
/** Time since the scheduler started, as days, hours, minutes and seconds. */
void cli_command_uptime(PipeSide* pipe, KiteString* args, void* context);
/** Streams the log into the pipe until Ctrl+C, optionally at another level meanwhile. */
void cli_command_log(PipeSide* pipe, KiteString* args, void* context);
/** Threads, heap and CPU shares, refreshed every interval (ms, default 1000; 0 for one page). */
void cli_command_top(PipeSide* pipe, KiteString* args, void* context);
/** Heap and pool figures. */
void cli_command_free(PipeSide* pipe, KiteString* args, void* context);
/** One line per free heap block. */
void cli_command_free_blocks(PipeSide* pipe, KiteString* args, void* context);

#ifdef __cplusplus
}
#endif
