/**
 * @file cli_shell_i.h
 * What the shell's parts (the shell, its line editor and its completion menu)
 * share. Everything here runs on the shell's thread.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli_ansi.h"
#include "cli_shell.h"
#include "kite_event_flag.h"
#include "kite_event_loop.h"
#include "kite_message_queue.h"
#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CliShellRegistryIdGlobal = 0,
    CliShellRegistryIdBuiltinCommands = 1,
    CliShellRegistryIdCount = 2,
} CliShellRegistryId;

typedef enum {
    CliShellComponentCompletions = 0,
    CliShellComponentLine = 1,
    CliShellComponentCount = 2,
} CliShellComponent;

typedef enum {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

typedef struct {
    CliShellApiRequestType type;
    KiteEventFlag* api_lock; /**< bit 0 is set once the request is done */
    KiteString* text;        /**< Notification: the text to print */
} CliShellApiRequest;

typedef struct CliShellLine CliShellLine;
typedef struct CliShellCompletions CliShellCompletions;

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryIdCount];
    const CliCommandExternalConfig* ext_config;
    KiteThread* thread;
    const char* prompt;
    KiteMessageQueue* api_queue;
    KiteEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    KiteEventLoopTimer* ansi_parsing_timer;
    void* components[CliShellComponentCount];
    PipeSide* pipe;
};

/** One key binding; an action returns true when it handled the combination. */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* component);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

/** Runs a command line: the name up to the first blank, the arguments after it. */
void cli_shell_execute_command(CliShell* shell, KiteString* line);

/* Prompt "%s>: ", cut to `max` characters. */
#define CLI_SHELL_PROMPT_MAX_NEW_LINE 30
#define CLI_SHELL_PROMPT_MAX_RERENDER 62
void cli_shell_format_prompt(CliShell* shell, KiteString* out, size_t max);
/** Length of the formatted prompt: the column offset of the line's text. */
size_t cli_shell_prompt_length(CliShell* shell);

#ifdef __cplusplus
}
#endif
