/**
 * @file radio_test_shell.h
 * What the radio test and demo commands share: a nested shell with a private
 * registry on the command's own pipe, its boxed welcome text, and the guards
 * of their sub-commands (state, numeric and named arguments), which print
 * their refusals in red.
 *
 * radio_test_shell_run() runs on the command's thread and returns when the
 * user leaves the nested shell; sub-commands run on threads of their own, one
 * at a time, with the pipe as their standard input and output.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "cli_command_types.h"
#include "cli_shell.h"
#include "kite_string.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RADIO_TEST_SHELL_RED "\033[31m"
#define RADIO_TEST_SHELL_RESET "\033[0m"

/** One sub-command; it receives the application's context. */
typedef struct {
    const char* name;
    CliCommandExecuteCallback callback;
} RadioTestShellCommand;

typedef struct {
    const char* prompt;
    /** The box's title, for example "Welcome to BLE Test shell!". */
    const char* welcome_title;
    /** Lines printed under the box (each gets its line end). */
    const char* const* welcome_lines;
    size_t welcome_line_count;
    /**
     * Allocates the application's context and starts it (the radio first); reports the
     * outcome with radio_test_shell_notify(). Runs once the nested shell is up. Never null.
     */
    void* (*start)(CliShell* shell);
    /** Stops a running test, releases the radio and frees the context. */
    void (*stop)(void* context);
    const RadioTestShellCommand* commands;
    size_t command_count;
} RadioTestShellConfig;

/** Runs the nested shell of `config` on `pipe` until the user types `exit`. */
void radio_test_shell_run(PipeSide* pipe, const RadioTestShellConfig* config);

/** Prints a formatted text above the line being edited (a shell notification). */
void radio_test_shell_notify(CliShell* shell, const char* format, ...) __attribute__((format(__printf__, 2, 3)));

/** The boxed title: a blank line, a border of '+' and dashes, "| title |", the border again. */
void radio_test_shell_print_box(const char* title);

/** printf() between the red colour and the reset. */
void radio_test_shell_print_red(const char* format, ...) __attribute__((format(__printf__, 1, 2)));

/** False, with the red "invalid state" text, unless `state` is `expected`. */
bool radio_test_shell_check_state(int state, int expected);

/**
 * Reads a number from `args` (trimmed); false with the red refusal when there is none or it
 * lies outside [min, max].
 */
bool radio_test_shell_read_int(KiteString* args, int min, int max, int* value);

/** A name a sub-command takes and the value it stands for. */
typedef struct {
    const char* name;
    int value;
} RadioTestShellVariant;

/**
 * Reads a name from `args` and matches it (case-sensitive) against `variants`; false with the
 * red refusal and the list of names when there is none or it is unknown.
 */
bool radio_test_shell_read_variant(KiteString* args, const RadioTestShellVariant* variants, size_t count, int* value);

#ifdef __cplusplus
}
#endif
