/**
 * @file harbor.h
 * The start of the services: the build-generated tables of services, start
 * hooks and shell commands, and the routine that starts them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli_command_types.h"
#include "kite_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One row of the service table. The body is called with a null context and must never return. */
typedef struct {
    KiteThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
} HarborInternalApplication;

typedef void (*HarborInternalOnStartHook)(void);

/** One row of the shell command table. */
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;
    CliCommandFlag flags;
} HarborInternalCommandApplication;

extern const HarborInternalApplication HARBOR_SERVICES[];
extern const size_t HARBOR_SERVICES_COUNT;
extern const HarborInternalOnStartHook HARBOR_ON_SYSTEM_START[];
extern const size_t HARBOR_ON_SYSTEM_START_COUNT;
extern const HarborInternalCommandApplication HARBOR_CLI_COMMANDS[];
extern const size_t HARBOR_CLI_COMMANDS_COUNT;

/** Starts every service of the table in order, then runs the start hooks in order. */
void harbor_init_services(void);
/** The same over given tables. */
void harbor_start(const HarborInternalApplication* services, size_t service_count,
                  const HarborInternalOnStartHook* hooks, size_t hook_count);

#ifdef __cplusplus
}
#endif
