/**
 * @file cli_q7.h
 * The `cli` start hook, which creates and publishes the global command
 * registry (record "cli"), and the welcome text of a remote shell.
 */
#pragma once

#include "cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Start hook: creates the global registry, fills it and publishes it as the record "cli". */
void cli_on_system_start(void);
/** Adds the commands of the build's command table, in table order, to `registry`. */
void cli_commands_init(CliRegistry* registry);
/** `device_info`: one "key: value" line per device information property (kite_hal_info). */
void cli_command_device_info(PipeSide* pipe, KiteString* args, void* context);
/** Welcome text of a remote shell, with the firmware version line when one is known. */
void cli_main_motd(void* context);

#ifdef __cplusplus
}
#endif
