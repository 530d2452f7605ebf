/**
 * @file cli_registry.h
 * The command registry: command names mapped to the functions that carry them
 * out. A shell looks a typed command up here; the system's global registry is
 * published as the record "cli", and each shell and test shell owns a small
 * private one. Every access takes the registry's recursive mutex; descriptors
 * are handed out by copy.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli_command_types.h"
#include "kite_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Stack of a command thread when the registration names none. */
#define CLI_REGISTRY_DEFAULT_STACK_SIZE 4096

/** What is stored per command name. */
typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth; /**< bytes of stack for the command's thread */
} CliRegistryCommand;

/** The name-to-descriptor map; its iteration order is not defined. */
typedef struct CliRegistryCommands CliRegistryCommands;

typedef struct CliRegistry CliRegistry;

/** An empty registry with its recursive mutex. */
CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

/** As cli_registry_add_command_ex() with the default stack. */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context);
/**
 * Stores the descriptor under a copy of `name`, replacing an entry of the same name.
 * The name must not contain a blank; UseShellThread cannot be combined with DontAttachStdio.
 */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size);
/** Removes the entry of that name if there is one. */
void cli_registry_delete_command(CliRegistry* registry, const char* name);
/** Copies the descriptor of `name` (exact, case-sensitive) into `result`; false leaves it untouched. */
bool cli_registry_get_command(CliRegistry* registry, KiteString* name, CliRegistryCommand* result);

/* Walking all entries: lock, walk the map, unlock. */
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);

size_t cli_registry_commands_count(const CliRegistryCommands* commands);
/** Name of entry `index` (below the count). */
const KiteString* cli_registry_commands_name_at(const CliRegistryCommands* commands, size_t index);
const CliRegistryCommand* cli_registry_commands_command_at(const CliRegistryCommands* commands, size_t index);

#ifdef __cplusplus
}
#endif
