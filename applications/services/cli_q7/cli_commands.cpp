/**
 * @file cli_commands.cpp
 * The `cli` start hook: the global command registry with `device_info` first,
 * then the build's command table, published as the record "cli".
 *
 * Locking: runs once on "Init"; `device_info` runs in its own command thread.
 */
#include <stdio.h>

#include "cli_q7.h"
#include "harbor.h"
#include "kite_hal_info.h"
#include "kite_record.h"

static void cli_command_device_info_line(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

void cli_command_device_info(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    kite_hal_info_get(cli_command_device_info_line, '_', NULL);
}

void cli_commands_init(CliRegistry* registry) {
    for(size_t i = 0; i < HARBOR_CLI_COMMANDS_COUNT; i++) {
        const HarborInternalCommandApplication* row = &HARBOR_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, NULL, row->stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, NULL);
    cli_commands_init(registry);
    kite_record_create("cli", registry);
}
