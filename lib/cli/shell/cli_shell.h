/**
 * @file cli_shell.h
 * An interactive command line served over one end of a pipe: it decodes the
 * user's keystrokes, edits the line in place with VT100 cursor commands, keeps
 * a short history, completes command names, and runs the commands found in the
 * registry it was given and in its own (`help`, `?`, `exit`). Each shell runs on
 * its own thread "CliShell"; a command runs on a thread of its own while the
 * shell waits, unless it asks for the shell's thread.
 */
#pragma once

#include "cli_registry.h"
#include "kite_string.h"
#include "pipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Printed once when the shell starts. */
typedef void (*CliShellMotd)(void* context);

/** Where external commands would be looked up; no shell of this system uses one. */
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef struct CliShell CliShell;

/** Creates the shell and its thread; nothing runs yet. `motd`, `pipe` and `registry` are required. */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
/** After cli_shell_join(). */
void cli_shell_free(CliShell* shell);
/** Prompt name, not copied; null for none. Only while the shell is not running. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
const char* cli_shell_get_prompt(CliShell* shell);
/** The shell frees its pipe side when it ends. Only while the shell is not running. */
void cli_shell_free_pipe_on_exit(CliShell* shell);
void cli_shell_start(CliShell* shell);
/** Waits until the shell ended (exit, Ctrl+D or a broken pipe). */
void cli_shell_join(CliShell* shell);
/**
 * From another thread: prints `text` above the line being edited and returns once it has
 * been printed. At most 4 requests may be pending at once.
 */
void cli_shell_notification_print(CliShell* shell, KiteString* text);

#ifdef __cplusplus
}
#endif
