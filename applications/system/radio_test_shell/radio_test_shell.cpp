/**
 * @file radio_test_shell.cpp
 * The nested shell of the radio test and demo commands, their welcome box and
 * their argument guards.
 *
 * Locking: none of its own; the shell serialises the sub-commands, and the
 * registry guards itself.
 */
#include "radio_test_shell.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "args.h"
#include "kite_check.h"

// Hosts an application's sub-commands in a nested shell and supplies the helpers they print and
// check arguments with. radio_test_shell_run drives the application through its config: it starts
// the shell, calls start for a context, registers the commands with that context, waits for the
// user to leave and calls stop. The guards print their own refusal and return false, so a
// sub-command only has to return. Text in colour is formatted into a temporary string first and
// then printed in one piece.
static void radio_test_shell_welcome(void* context) {
    const RadioTestShellConfig* config = (const RadioTestShellConfig*)context;
    radio_test_shell_print_box(config->welcome_title);
    for(size_t i = 0; i < config->welcome_line_count; i++) printf("%s\r\n", config->welcome_lines[i]);
}

void radio_test_shell_run(PipeSide* pipe, const RadioTestShellConfig* config) {
    // start and stop are called without further checks below, so both are mandatory. The texts and
    // arrays in the config are not checked here.
    kite_check(pipe != NULL && config != NULL && config->start != NULL && config->stop != NULL);
    CliRegistry* registry = cli_registry_alloc();
    // The cast drops const only to fit the callback's void pointer; the welcome function casts it
    // back and just reads. The config has to stay valid until the shell has ended.
    CliShell* shell = cli_shell_alloc(radio_test_shell_welcome, (void*)config, pipe, registry, NULL);
    cli_shell_set_prompt(shell, config->prompt);
    cli_shell_start(shell);

    // The shell is already running here, so start can report through notifications. The commands
    // need the context start returns and can only be registered afterwards; a line typed before
    // that does not find them.
    void* context = config->start(shell);
    for(size_t i = 0; i < config->command_count; i++) {
        cli_registry_add_command(registry, config->commands[i].name, CliCommandFlagDefault,
                                 config->commands[i].callback, context);
    }

    // The context is handed to the sub-commands, so stop, which frees it, has to wait for the
    // shell to end. The shell itself is freed only after stop.
    cli_shell_join(shell);
    config->stop(context);
    cli_shell_free(shell);
    cli_registry_free(registry);
}

void radio_test_shell_notify(CliShell* shell, const char* format, ...) {
    KiteString* text = kite_string_alloc();
    va_list args;
    va_start(args, format);
    kite_string_vprintf(text, format, args);
    va_end(args);
    cli_shell_notification_print(shell, text);
    kite_string_free(text);
}

static void radio_test_shell_print_border(size_t width) {
    putchar('+');
    // Starts at 2 because the two corner signs belong to the width: a 27-character title gives a
    // width of 31 and 29 dashes.
    for(size_t i = 2; i < width; i++) putchar('-');
    printf("+\r\n");
}

void radio_test_shell_print_box(const char* title) {
    size_t width = strlen(title) + 4; /* "| " title " |" */
    printf("\r\n");
    radio_test_shell_print_border(width);
    printf("| %s |\r\n", title);
    radio_test_shell_print_border(width);
}

void radio_test_shell_print_red(const char* format, ...) {
    // Formatted apart: the C library's inline vprintf would bypass the thread's standard output.
    KiteString* text = kite_string_alloc();
    va_list args;
    va_start(args, format);
    kite_string_vprintf(text, format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in it is not formatted a second time.
    printf(RADIO_TEST_SHELL_RED "%s" RADIO_TEST_SHELL_RESET, kite_string_get_cstr(text));
    kite_string_free(text);
}

bool radio_test_shell_check_state(int state, int expected) {
    if(state == expected) return true;
    radio_test_shell_print_red("invalid state %d; expected to be in state %d\r\n", state, expected);
    return false;
}

bool radio_test_shell_read_int(KiteString* args, int min, int max, int* value) {
    int number = 0;
    if(!args_read_int_and_trim(args, &number)) {
        radio_test_shell_print_red("expected numeric argument\r\n");
        return false;
    }
    // Both bounds are allowed: with 1 to 10, the numbers 1 and 10 pass while 0 and 11 are refused.
    // The caller's value is written only after this check.
    if(number < min || number > max) {
        radio_test_shell_print_red("argument out of bounds; expected >= %d, <= %d\r\n", min, max);
        return false;
    }
    *value = number;
    return true;
}

bool radio_test_shell_read_variant(KiteString* args, const RadioTestShellVariant* variants, size_t count, int* value) {
    KiteString* word = kite_string_alloc();
    bool read = args_read_string_and_trim(args, word);
    bool found = false;
    // Without a word the loop does not run at all. Otherwise it stops at the first name that
    // matches, so of two equal names the earlier one counts, and without a match the caller's
    // value stays unchanged.
    for(size_t i = 0; read && i < count && !found; i++) {
        if(kite_string_cmp_str(word, variants[i].name) == 0) {
            *value = variants[i].value;
            found = true;
        }
    }
    kite_string_free(word);
    if(found) return true;
    // The flag from reading the word picks the refusal: a word that matched nothing is
    // unrecognized, no word at all is a missing argument. The list of names follows in both cases.
    radio_test_shell_print_red(read ? "unrecognized variant\r\n" : "expected string argument\r\n");
    printf("available variants:\r\n");
    for(size_t i = 0; i < count; i++) printf(" %s", variants[i].name);
    printf("\r\n");
    return false;
}
