/*
 * Prints a command's usage error and lets a running command poll for a stop request.
 */
#include "cli_command.h"

#include <stdio.h>

#include "kite_check.h"
#include "kite_thread.h"
#include "pipe.h"

#define CLI_COMMAND_ETX 3

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    kite_check(cmd);
    kite_check(usage);
    kite_check(arg);
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* side) {
    kite_check(side);
    if(pipe_state(side) == PipeStateBroken) return true;
    if(pipe_bytes_available(side) == 0) return false;
    char c = 0;
    // The count came from `side` but the byte comes from standard input, so both must be the same
    // pipe.
    if(kite_thread_stdin_read(&c, 1, KiteWaitForever) != 1) return true;
    return c == CLI_COMMAND_ETX;
}
