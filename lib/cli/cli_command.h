/**
 * @file cli_command.h
 * Helpers that commands share: the usage line and the stop test of long-running
 * commands.
 */
#pragma once

#include <stdbool.h>

#include "cli_command_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Prints "<cmd>: illegal option -- <arg>" and "usage: <cmd> <usage>", without a final line break. */
void cli_print_usage(const char* cmd, const char* usage, const char* arg);
/**
 * True when the pipe is broken, or when a byte is waiting and it is Ctrl+C (ETX). A waiting
 * byte is read from standard input and consumed whatever it is.
 */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side);

#ifdef __cplusplus
}
#endif
