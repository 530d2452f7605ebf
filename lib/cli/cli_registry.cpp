/*
 * Keeps commands in two parallel arrays, one of entries and one of name hashes, guarded by one
 * recursive mutex. Adding, deleting and looking up each take the mutex, find the slot by hash and
 * name, and release it again. A walk works differently: the caller locks, fetches the map, reads
 * it by index and unlocks, because the map accessors take no lock themselves.
 */
#include "cli_registry.h"

#include <stdlib.h>
#include <string.h>

#include "kite_check.h"
#include "kite_mutex.h"

typedef struct {
    KiteString* name;
    CliRegistryCommand command;
} CliRegistryEntry;

/* A handful of commands per registry: an unordered array with a stored hash per
 * entry beats a bucket table in size and is as fast for this count. */
struct CliRegistryCommands {
    // Slots below `count` are in use, and each owns its name string; hashes[i] belongs to
    // entries[i], so both must be changed together.
    CliRegistryEntry* entries;
    size_t* hashes;
    size_t count;
    size_t capacity;
};

struct CliRegistry {
    CliRegistryCommands commands;
    KiteMutex* mutex;
};

static void cli_registry_take(CliRegistry* registry) {
    // A failed acquire or release halts through kite_check, so callers need no error path.
    kite_check(kite_mutex_acquire(registry->mutex, KiteWaitForever) == KiteStatusOk);
}

static void cli_registry_give(CliRegistry* registry) {
    kite_check(kite_mutex_release(registry->mutex) == KiteStatusOk);
}

/** Index of `name` or the count when it is absent. */
static size_t cli_registry_find(const CliRegistryCommands* commands, const KiteString* name) {
    size_t hash = kite_string_hash(name);
    for(size_t i = 0; i < commands->count; i++) {
        // The hash only sorts out most mismatches cheaply; the string comparison decides, so two
        // names with equal hashes stay distinct.
        if(commands->hashes[i] == hash && kite_string_equal(commands->entries[i].name, name)) return i;
    }
    return commands->count;
}

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = (CliRegistry*)malloc(sizeof(CliRegistry));
    // Recursive, so a thread that holds cli_registry_lock() can still look up, add or delete.
    registry->mutex = kite_mutex_alloc(KiteMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    kite_check(registry);
    // Waits until a thread that is inside the registry has left it. The names are freed one by
    // one, but the contexts are not, as they belong to whoever registered them.
    cli_registry_take(registry);
    kite_mutex_free(registry->mutex);
    for(size_t i = 0; i < registry->commands.count; i++) kite_string_free(registry->commands.entries[i].name);
    free(registry->commands.entries);
    free(registry->commands.hashes);
    free(registry);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_REGISTRY_DEFAULT_STACK_SIZE);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    kite_check(registry);
    kite_check(name);
    kite_check(callback);
    kite_check(strchr(name, ' ') == NULL);
    // The flags exclude each other: one runs the command on the shell's own thread, the other is
    // about how a separate command thread gets its pipe.
    kite_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    KiteString* key = kite_string_alloc_set_str(name);
    CliRegistryCommand command = {context, callback, flags, stack_size};

    cli_registry_take(registry);
    CliRegistryCommands* commands = &registry->commands;
    size_t index = cli_registry_find(commands, key);
    if(index < commands->count) {
        // The old name goes because the slot takes over `key` below; the new descriptor replaces
        // the old one in the same position.
        kite_string_free(commands->entries[index].name);
    } else {
        if(commands->count == commands->capacity) {
            // Capacity runs 0, 8, 16, 32 and so on. Growing may move both arrays, which ends the
            // validity of pointers taken from the map earlier.
            size_t capacity = commands->capacity ? commands->capacity * 2 : 8;
            commands->entries = (CliRegistryEntry*)realloc(commands->entries, capacity * sizeof(CliRegistryEntry));
            commands->hashes = (size_t*)realloc(commands->hashes, capacity * sizeof(size_t));
            commands->capacity = capacity;
        }
        // `index` is still the old count, so it now names the fresh last slot.
        commands->count++;
    }
    commands->entries[index].name = key;
    commands->entries[index].command = command;
    commands->hashes[index] = kite_string_hash(key);
    cli_registry_give(registry);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    kite_check(registry);
    kite_check(name);
    KiteString* key = kite_string_alloc_set_str(name);
    cli_registry_take(registry);
    CliRegistryCommands* commands = &registry->commands;
    size_t index = cli_registry_find(commands, key);
    if(index < commands->count) {
        kite_string_free(commands->entries[index].name);
        // Order is not defined: the last entry fills the hole.
        commands->count--;
        // With three entries, deleting index 0 moves entry 2 there, so a walker that deletes must
        // look at the same index again. If the last entry itself is deleted, it is merely copied
        // onto itself.
        commands->entries[index] = commands->entries[commands->count];
        commands->hashes[index] = commands->hashes[commands->count];
    }
    cli_registry_give(registry);
    kite_string_free(key);
}

bool cli_registry_get_command(CliRegistry* registry, KiteString* name, CliRegistryCommand* result) {
    kite_check(registry);
    kite_check(name);
    kite_check(result);
    cli_registry_take(registry);
    size_t index = cli_registry_find(&registry->commands, name);
    bool found = index < registry->commands.count;
    // Copied under the mutex, so the descriptor stays usable after the entry is replaced or
    // deleted; what `context` points to is not copied.
    if(found) *result = registry->commands.entries[index].command;
    cli_registry_give(registry);
    return found;
}

void cli_registry_lock(CliRegistry* registry) {
    kite_check(registry);
    cli_registry_take(registry);
}

void cli_registry_unlock(CliRegistry* registry) {
    kite_check(registry);
    cli_registry_give(registry);
}

// Hold cli_registry_lock() from before this call until the last use of the map and of the names
// and descriptors read from it.
CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    kite_check(registry);
    return &registry->commands;
}

size_t cli_registry_commands_count(const CliRegistryCommands* commands) {
    kite_check(commands);
    return commands->count;
}

const KiteString* cli_registry_commands_name_at(const CliRegistryCommands* commands, size_t index) {
    kite_check(commands && index < commands->count);
    // This is the registry's own string, not a copy: the caller must not free it, and it dies with
    // the entry.
    return commands->entries[index].name;
}

const CliRegistryCommand* cli_registry_commands_command_at(const CliRegistryCommands* commands, size_t index) {
    kite_check(commands && index < commands->count);
    return &commands->entries[index].command;
}
