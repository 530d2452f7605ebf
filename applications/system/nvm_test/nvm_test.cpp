/**
 * @file nvm_test.cpp
 * The `nvm_test` shell. Its sub-commands run on their own threads (the nested
 * shell's default); they share only the store, which serialises itself.
 * Keys are decimal and non-negative; entries are read (at most 100 bytes) with
 * a partial read, so longer entries show their start.
 */
#include "nvm_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "args.h"
#include "cli_registry.h"
#include "cli_shell.h"
#include "kite_check.h"
#include "kite_record.h"
#include "kite_string.h"
#include "nvm.h"

// Implements a nested shell for inspecting and changing the key-value store by hand.
// nvm_test_command opens the store, registers the sub-commands with one shared context and blocks
// until the user leaves, then tears everything down. Each handler takes its store from that
// context, parses its arguments before touching an entry, and reports the outcome as text, since
// handlers return nothing. The test sub-command instead runs a fixed self-check on two keys of its
// own.
#define NVM_TEST_MAX_BYTES 100u
// The two keys of the test sub-command are 65536 and 65537 in the decimal form the shell takes.
// They are ordinary keys, so running test overwrites whatever a user stored there.
#define NVM_TEST_KEY 0x10000u
#define NVM_TEST_COUNTER 0x10001u

// Allocated and freed by nvm_test_command and handed to each sub-command as its context. It has to
// outlive the nested shell.
typedef struct {
    Nvm* nvm;
} NvmTestApp;

static void nvm_test_motd(void* context) {
    (void)context;
    // puts adds the line feed itself, so a string ending in a carriage return gives a complete
    // terminal line end.
    puts("\r\n+----------------------------+\r");
    puts("| Welcome to nvm test shell! |\r");
    puts("+----------------------------+\r\n\r");
    puts("Read the manual: docs/board-interfaces.md (the nvm_test shell)\r");
    puts("Read the manual: platform/nvm3/include/nvm3/nvm3.h (the object store)\r");
}

/* A non-negative decimal key from the first word; false when absent or negative. */
static bool nvm_test_read_key(KiteString* args, uint32_t* key) {
    int value = 0;
    // The value is parsed as an int, so the shell can name keys from 0 to 2147483647 only. On
    // refusal the caller's key is left as it was.
    if(!args_read_int_and_trim(args, &value) || value < 0) return false;
    *key = (uint32_t)value;
    return true;
}

static NvmTestApp* nvm_test_app(void* context) {
    kite_check(context);
    return (NvmTestApp*)context;
}

static void nvm_test_read(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    NvmTestApp* app = nvm_test_app(context);
    uint32_t key = 0;
    if(!nvm_test_read_key(args, &key)) {
        puts("Usage: read <key>\r");
        return;
    }
    size_t size = 0;
    // The size comes from the lookup, which also separates a missing key from an entry that exists
    // but cannot be read as data.
    if(!nvm_exists(app->nvm, key, &size)) {
        printf("Failed to find key 0x%lX\r\n", (unsigned long)key);
        return;
    }
    // Caps the read at the stack buffer: a 150-byte entry yields its first 100 bytes, a 4-byte
    // entry all 4. The number printed later is this capped one, not the stored size.
    size_t count = size < NVM_TEST_MAX_BYTES ? size : NVM_TEST_MAX_BYTES;
    uint8_t data[NVM_TEST_MAX_BYTES];
    // An empty entry skips the read and is reported as 0 bytes. A counter is found by the lookup
    // with a size of 4, but the read refuses it, so it ends in the failure message.
    if(count > 0 && !nvm_read_partial(app->nvm, key, data, 0, count)) {
        printf("Failed to read %zu bytes from key 0x%lX\r\n", count, (unsigned long)key);
        return;
    }
    printf("Read %zu bytes: ", count);
    for(size_t i = 0; i < count; i++) printf("%hhX", data[i]);
    printf("\r\n");
}

static void nvm_test_write(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    NvmTestApp* app = nvm_test_app(context);
    uint32_t key = 0;
    size_t digits = 0;
    // Reading the key trims it off, so the first remaining word is the hex data. Without a valid
    // key digits stays 0, and a missing key and missing data end in the same usage text.
    if(nvm_test_read_key(args, &key)) digits = args_get_first_word_length(args);
    // Two digits make a byte, so "abc" with 3 digits is refused, as is an empty word. This check
    // comes before the length check: 201 digits get the usage text, not the "too long" one.
    if(digits < 2 || digits % 2 != 0) {
        puts("Usage: write <key> <hex data>\r");
        return;
    }
    // Must stay ahead of the parsing, which fills a buffer of 100 bytes. 200 digits just fit; 202
    // digits are refused as 101 > 100.
    if(digits > 2 * NVM_TEST_MAX_BYTES) {
        printf("Data too long: %zu > %lu\r\n", digits / 2, (unsigned long)NVM_TEST_MAX_BYTES);
        return;
    }
    uint8_t data[NVM_TEST_MAX_BYTES];
    // The checks above only count characters, so a word such as "zz" gets this far and is refused
    // here, before anything is written.
    if(!args_read_hex_bytes(args, data, digits / 2)) {
        puts("Usage: write <key> <hex data>\r");
        return;
    }
    if(nvm_write(app->nvm, key, data, digits / 2)) {
        printf("Wrote %zu bytes to key 0x%lX\r\n", digits / 2, (unsigned long)key);
    } else {
        printf("Failed to write %zu bytes to key 0x%lX\r\n", digits / 2, (unsigned long)key);
    }
}

static void nvm_test_del(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    NvmTestApp* app = nvm_test_app(context);
    uint32_t key = 0;
    if(!nvm_test_read_key(args, &key)) {
        puts("Usage: del <key>\r");
        return;
    }
    // The lookup lets the user tell an absent key from a deletion that failed. Only existence
    // matters, so no size is asked for.
    if(!nvm_exists(app->nvm, key, NULL)) {
        printf("Failed to find key 0x%lX\r\n", (unsigned long)key);
    } else if(nvm_delete(app->nvm, key)) {
        printf("Deleted key 0x%lX\r\n", (unsigned long)key);
    } else {
        printf("Failed to delete key 0x%lX\r\n", (unsigned long)key);
    }
}

static void nvm_test_erase(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    NvmTestApp* app = nvm_test_app(context);
    puts("Erasing nvm storage...\r");
    puts(nvm_erase_all(app->nvm) ? "Successfully erased nvm storage\r" : "Failed to erase nvm storage\r");
}

static void nvm_test_data_round_trip(Nvm* nvm) {
    // Eleven characters and the terminating zero fill the 12 bytes, and all 12 are stored and
    // compared.
    static const char hello[12] = "Hello World";
    char back[12];
    if(!nvm_write(nvm, NVM_TEST_KEY, hello, sizeof(hello))) {
        printf("Failed to write data to key 0x%X\r\n", NVM_TEST_KEY);
    } else if(!nvm_read(nvm, NVM_TEST_KEY, back, sizeof(back))) {
        printf("Failed to read data from key 0x%X\r\n", NVM_TEST_KEY);
    } else if(memcmp(back, hello, sizeof(hello)) != 0) {
        printf("Data mismatch at key 0x%X", NVM_TEST_KEY);
    } else {
        printf("Write/read key 0x%X OK\r\n", NVM_TEST_KEY);
    }
    // Runs whatever the first half reported, so the key is normally gone when test ends. Here
    // success means that the read after the deletion fails.
    if(!nvm_delete(nvm, NVM_TEST_KEY)) {
        printf("Failed to delete key 0x%X\r\n", NVM_TEST_KEY);
    } else if(nvm_read(nvm, NVM_TEST_KEY, back, sizeof(back))) {
        puts("Data read from key 1 after delete\r");
    } else {
        printf("Delete key 0x%X OK\r\n", NVM_TEST_KEY);
    }
}

// Writes 5 first, so the result does not depend on a counter left by an earlier run. The first
// failure ends the check. The counter is not deleted: after a successful run it stays in the store
// with the value 7.
static void nvm_test_counter(Nvm* nvm) {
    uint32_t value = 0;
    if(!nvm_write_counter(nvm, NVM_TEST_COUNTER, 5)) {
        printf("Failed to write counter 0x%X\r\n", NVM_TEST_COUNTER);
        return;
    }
    if(!nvm_read_counter(nvm, NVM_TEST_COUNTER, &value)) {
        printf("Failed to read counter 0x%X\r\n", NVM_TEST_COUNTER);
        return;
    }
    if(value != 5) {
        printf("Counter 0x%X: %lu != %lu\r\n", NVM_TEST_COUNTER, (unsigned long)value, 5ul);
        return;
    }
    // Two rounds expect 6 and then 7. The value is read back from the store after each increment,
    // so the comparison covers what was stored.
    for(uint32_t round = 1; round <= 2; round++) {
        uint32_t incremented = 0;
        if(!nvm_increment_counter(nvm, NVM_TEST_COUNTER, &incremented)) {
            printf("Failed to increment counter 0x%X\r\n", NVM_TEST_COUNTER);
            return;
        }
        if(!nvm_read_counter(nvm, NVM_TEST_COUNTER, &value)) {
            printf("Failed to read counter 0x%X\r\n", NVM_TEST_COUNTER);
            return;
        }
        if(value != 5 + round) {
            printf("Counter 0x%X: %lu != %lu\r\n", NVM_TEST_COUNTER, (unsigned long)value, (unsigned long)(5 + round));
            return;
        }
    }
    printf("Counter 0x%X OK\r\n", NVM_TEST_COUNTER);
}

static void nvm_test_test(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    NvmTestApp* app = nvm_test_app(context);
    nvm_test_data_round_trip(app->nvm);
    nvm_test_counter(app->nvm);
}

void nvm_test_command(PipeSide* pipe, KiteString* args, void* context) {
    (void)args;
    (void)context;
    NvmTestApp* app = (NvmTestApp*)malloc(sizeof(NvmTestApp));
    app->nvm = (Nvm*)kite_record_open("nvm");
    CliRegistry* registry = cli_registry_alloc();
    cli_registry_add_command(registry, "read", CliCommandFlagDefault, nvm_test_read, app);
    cli_registry_add_command(registry, "write", CliCommandFlagDefault, nvm_test_write, app);
    cli_registry_add_command(registry, "del", CliCommandFlagDefault, nvm_test_del, app);
    cli_registry_add_command(registry, "test", CliCommandFlagDefault, nvm_test_test, app);
    cli_registry_add_command(registry, "erase", CliCommandFlagDefault, nvm_test_erase, app);
    CliShell* shell = cli_shell_alloc(nvm_test_motd, NULL, pipe, registry, NULL);
    cli_shell_set_prompt(shell, "nvm_test");
    cli_shell_start(shell);
    // Blocks until the user leaves the nested shell. The registry and app are in use until then,
    // so they may only be released after this returns, and the store record is closed before the
    // context that points to it is freed.
    cli_shell_join(shell);
    cli_shell_free(shell);
    cli_registry_free(registry);
    kite_record_close("nvm");
    free(app);
}
