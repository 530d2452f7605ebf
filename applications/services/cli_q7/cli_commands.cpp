#include "cli_q7.h"
#include "harbor.h"
#include "kite_record.h"

void cli_commands_init(CliRegistry* registry) {
    for(size_t i = 0; i < HARBOR_CLI_COMMANDS_COUNT; i++) {
        const HarborInternalCommandApplication* row = &HARBOR_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row->name, row->flags, row->callback, NULL, row->stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    kite_record_create("cli", registry);
}
