/*
 * Runs an event loop on the shell's thread that turns pipe bytes into keys, keys into component
 * actions, and command lines into runs. A byte wakes cli_shell_data_available() and goes through
 * the ANSI parser; the decoded key is offered to the completions menu and then to the line editor.
 * cli_shell_execute_command() looks a name up and runs it in place or on a new thread that has the
 * pipe until it ends. The loop, the components and the built-in registry exist only while the
 * thread runs, whereas the queue and the thread object live from alloc to free.
 */
#include "cli_shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli_shell_completions.h"
#include "cli_shell_i.h"
#include "cli_shell_line.h"
#include "kite_check.h"
#include "kite_log.h"

#define TAG "CliShell"

// Commands flagged to use the shell's thread run on this stack too.
#define CLI_SHELL_STACK_SIZE 4096
// cli_shell_notification_print() puts without waiting, so a fifth request pending at once fails
// its check.
#define CLI_SHELL_API_QUEUE_SLOTS 4
/** Silence after an ESC that makes it the Esc key rather than the start of a sequence. */
#define CLI_SHELL_ANSI_TIMEOUT_MS 10
#define CLI_SHELL_DOCS_LINK "[insert docs link here]"

static int32_t cli_shell_thread(void* context);

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    kite_check(motd);
    kite_check(pipe);
    kite_check(registry);
    CliShell* shell = (CliShell*)malloc(sizeof(CliShell));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    // Borrowed: the shell never frees this registry, so it must outlive the thread. The built-in
    // slot is filled later by cli_shell_thread().
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = kite_message_queue_alloc(CLI_SHELL_API_QUEUE_SLOTS, sizeof(CliShellApiRequest));
    shell->thread = kite_thread_alloc_ex("CliShell", CLI_SHELL_STACK_SIZE, cli_shell_thread, shell);
    return shell;
}

void cli_shell_free(CliShell* shell) {
    kite_check(shell);
    // A thread still running would go on using the queue and the struct released below.
    kite_check(kite_thread_get_state(shell->thread) == KiteThreadStateStopped);
    kite_message_queue_free(shell->api_queue);
    kite_thread_free(shell->thread);
    free(shell);
}

// Passes both before the start and after the thread has ended. The setters use it because the
// shell thread reads their fields without a lock.
static void cli_shell_check_not_running(CliShell* shell) {
    kite_check(shell);
    kite_check(kite_thread_get_state(shell->thread) == KiteThreadStateStopped);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    cli_shell_check_not_running(shell);
    shell->prompt = prompt;
}

const char* cli_shell_get_prompt(CliShell* shell) {
    kite_check(shell);
    return shell->prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    cli_shell_check_not_running(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    kite_check(shell);
    kite_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    kite_check(shell);
    kite_thread_join(shell->thread);
}

// Blocks until cli_shell_api_request() sets the flag, so the caller keeps ownership of `text` and
// may free it on return. The shell's own thread must not call this, since it is the one that
// answers; nor may a command that the shell is waiting for in kite_thread_join().
void cli_shell_notification_print(CliShell* shell, KiteString* text) {
    kite_check(shell);
    kite_check(text);
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, kite_event_flag_alloc(), text};
    kite_check(kite_message_queue_put(shell->api_queue, &request, 0) == KiteStatusOk);
    kite_event_flag_wait(request.api_lock, 1, KiteFlagWaitAny, KiteWaitForever);
    kite_event_flag_free(request.api_lock);
}

// Cuts from the right: the prompt `abc` with a `max` of 4 gives `abc>`.
void cli_shell_format_prompt(CliShell* shell, KiteString* out, size_t max) {
    kite_string_printf(out, "%s>: ", shell->prompt ? shell->prompt : "");
    if(kite_string_size(out) > max) kite_string_left(out, max);
}

// Has to count what cli_shell_format_prompt() writes before any cut, as the completions menu
// derives cursor columns from it. The prompt `abc` gives 3 + 3 = 6, no prompt gives 3.
size_t cli_shell_prompt_length(CliShell* shell) { return strlen(shell->prompt ? shell->prompt : "") + strlen(">: "); }

static CliShellLine* cli_shell_line_of(CliShell* shell) {
    return (CliShellLine*)shell->components[CliShellComponentLine];
}

static CliShellCompletions* cli_shell_completions_of(CliShell* shell) {
    return (CliShellCompletions*)shell->components[CliShellComponentCompletions];
}

/* ---- Built-in commands --------------------------------------------------------- */

static void cli_command_help(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = (CliShell*)context;
    printf("Available commands:\r\n\033[32m");
    // Runs on across the registries, so their names share rows of three: with 7 names a break
    // follows the 3rd and the 6th.
    size_t printed = 0;
    for(size_t r = 0; r < CliShellRegistryIdCount; r++) {
        CliRegistry* registry = shell->registries[r];
        // Held over the whole walk, so that the count, the indexes and the name pointers stay
        // valid while they are used.
        cli_registry_lock(registry);
        CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
            printf("%-30s", kite_string_get_cstr(cli_registry_commands_name_at(commands, i)));
            if(++printed % 3 == 0) printf("\r\n");
        }
        cli_registry_unlock(registry);
    }
    printf("\033[0m\r\nFind out more: %s", CLI_SHELL_DOCS_LINK);
}

// Touches the line and the event loop directly, so it has to run on the shell's thread. Stopping
// the loop only makes kite_event_loop_run() return; the cleanup follows in cli_shell_thread().
static void cli_command_exit(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = (CliShell*)context;
    cli_shell_line_set_about_to_exit(cli_shell_line_of(shell));
    kite_event_loop_stop(shell->event_loop);
}

/* ---- The pipe ------------------------------------------------------------------ */

static void cli_shell_data_available(PipeSide* side, void* context);
static void cli_shell_pipe_broken(PipeSide* side, void* context);

// Undone by cli_shell_detach_pipe(). Runs at the start and again after each command that had its
// own thread.
static void cli_shell_install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, cli_shell_data_available, (KiteEventLoopEvent)0);
    pipe_set_broken_callback(shell->pipe, cli_shell_pipe_broken, (KiteEventLoopEvent)0);
}

// Buffered output has to be flushed before this, because afterwards printf() on this thread no
// longer reaches the pipe.
static void cli_shell_detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    kite_thread_set_stdout_callback(NULL, NULL);
    kite_thread_set_stdin_callback(NULL, NULL);
}

/* ---- Running commands ------------------------------------------------------------ */

typedef struct {
    // The run lives on the stack of cli_shell_execute_command(), which joins the thread before
    // leaving that scope, so the pointers stay valid throughout.
    CliRegistryCommand command;
    PipeSide* pipe;
    KiteString* args;
} CliShellCommandRun;

static int32_t cli_shell_command_thread(void* context) {
    CliShellCommandRun* run = (CliShellCommandRun*)context;
    // With the flag set, stdio is left alone and the command gets the pipe only as its first
    // argument.
    if(!(run->command.flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command.execute_callback(run->pipe, run->args, run->command.context);
    // Pushes out buffered text before the thread ends.
    fflush(stdout);
    return 0;
}

// Splits the line at its first space: `echo a b` gives the name `echo` and, from index 5, the 8 -
// 4 - 1 = 3 characters `a b` as arguments. Without a space the whole line is the name and the
// arguments are empty.
void cli_shell_execute_command(CliShell* shell, KiteString* line) {
    KiteString* name = kite_string_alloc_set(line);
    KiteString* args = kite_string_alloc();
    size_t blank = kite_string_search_char(line, ' ', 0);
    if(blank != KITE_STRING_FAILURE) {
        kite_string_left(name, blank);
        kite_string_set_n(args, line, blank + 1, kite_string_size(line) - blank - 1);
    }

    CliRegistryCommand command;
    // The given registry is asked first, so a command named `help` there hides the built-in one.
    bool found = cli_registry_get_command(shell->registries[CliShellRegistryIdGlobal], name, &command) ||
                 cli_registry_get_command(shell->registries[CliShellRegistryIdBuiltinCommands], name, &command);
    if(!found) {
        printf("\033[31mcould not find command `%s`, try `help`\033[0m", kite_string_get_cstr(name));
    } else if(command.flags & CliCommandFlagUseShellThread) {
        // The event loop stands still until the callback returns.
        command.execute_callback(shell->pipe, args, command.context);
    } else {
        fflush(stdout);
        // Takes the pipe off the shell's loop and stdio, leaving it to the command while the shell
        // waits.
        cli_shell_detach_pipe(shell);
        CliShellCommandRun run = {command, shell->pipe, args};
        KiteThread* thread = kite_thread_alloc_ex(kite_string_get_cstr(name), (uint32_t)command.stack_depth,
                                                  cli_shell_command_thread, &run);
        kite_thread_start(thread);
        kite_thread_join(thread);
        kite_thread_free(thread);
        cli_shell_install_pipe(shell);
    }
    kite_string_free(args);
    kite_string_free(name);
}

/* ---- Input ------------------------------------------------------------------------ */

static void cli_shell_process_parser_result(CliShell* shell, CliAnsiParserResult result) {
    // An escape sequence yields a key only once it is complete; until then there is nothing to
    // dispatch.
    if(!result.is_done || result.result.key == CliKeyUnrecognized) return;
    // Indexed by component, so the order has to match the component numbers. It also sets the
    // priority: the menu sees a key before the line does.
    static const CliShellKeyComboSet* const sets[CliShellComponentCount] = {
        &cli_shell_completions_key_combo_set,
        &cli_shell_line_key_combo_set,
    };
    for(size_t c = 0; c < CliShellComponentCount; c++) {
        const CliShellKeyComboSet* set = sets[c];
        void* component = shell->components[c];
        for(size_t i = 0; i < set->count; i++) {
            const CliShellKeyComboRecord* record = &set->records[i];
            // An action that returns false declines the key: the search goes on through the
            // remaining records, the fallback and then the next component.
            if(record->combo.modifiers == result.result.modifiers && record->combo.key == result.result.key &&
               record->action(result.result, component)) {
                return;
            }
        }
        if(set->fallback(result.result, component)) return;
    }
}

static void cli_shell_data_available(PipeSide* side, void* context) {
    (void)side;
    CliShell* shell = (CliShell*)context;
    // Restarted for each byte, so it fires only after a pause, when cli_shell_timer_expired() lets
    // the parser settle a lone ESC.
    kite_event_loop_timer_start(shell->ansi_parsing_timer, CLI_SHELL_ANSI_TIMEOUT_MS);
    char c = 0;
    kite_check(kite_thread_stdin_read(&c, 1, KiteWaitForever) == 1);
    cli_shell_process_parser_result(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
    fflush(stdout);
}

static void cli_shell_timer_expired(void* context) {
    CliShell* shell = (CliShell*)context;
    cli_shell_process_parser_result(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
    fflush(stdout);
}

static void cli_shell_pipe_broken(PipeSide* side, void* context) {
    CliShell* shell = (CliShell*)context;
    // What the user typed before leaving is still run.
    if(pipe_bytes_available(side) > 0) return;
    kite_event_loop_stop(shell->event_loop);
}

/* ---- Requests from other threads ----------------------------------------------------- */

static void cli_shell_print_notification(CliShell* shell, const KiteString* text) {
    const char* name = shell->prompt ? shell->prompt : "notification";
    // Starts over the input line at column 1 and prints one tagged row per piece: `a\r\nb` gives
    // two rows, and a trailing `\r\n` adds a last row with only the tag.
    printf("\033[1G");
    const char* piece = kite_string_get_cstr(text);
    for(;;) {
        const char* end = strstr(piece, "\r\n");
        int length = end ? (int)(end - piece) : (int)strlen(piece);
        // The precision stops at the separator without a copy, and the final erase removes what
        // the old input line had further right.
        printf("\033[96m[%s]\033[0m %.*s\033[0m\033[0K\r\n", name, length, piece);
        if(!end) break;
        piece = end + 2;
    }
    // The line comes first, because the menu is drawn relative to the cursor's row.
    cli_shell_line_redraw(cli_shell_line_of(shell));
    cli_shell_completions_rerender_if_open(cli_shell_completions_of(shell));
    fflush(stdout);
}

static void cli_shell_api_request(KiteEventLoopObject* object, void* context) {
    (void)object;
    CliShell* shell = (CliShell*)context;
    CliShellApiRequest request;
    if(kite_message_queue_get(shell->api_queue, &request, 0) != KiteStatusOk) return;
    if(request.type == CliShellApiRequestTypeNotification) cli_shell_print_notification(shell, request.text);
    // Has to be last: once awake, the caller may free the text and the flag.
    kite_event_flag_set(request.api_lock, 1);
}

/* ---- The shell thread -------------------------------------------------------------------- */

static int32_t cli_shell_thread(void* context) {
    CliShell* shell = (CliShell*)context;
    // With the other side already gone nothing is set up, but a pipe the shell was told to free is
    // still freed.
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    CliRegistry* builtin = cli_registry_alloc();
    const CliCommandFlag builtin_flags = (CliCommandFlag)(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(builtin, "help", builtin_flags, cli_command_help, shell);
    cli_registry_add_command(builtin, "?", builtin_flags, cli_command_help, shell);
    cli_registry_add_command(builtin, "exit", builtin_flags, cli_command_exit, shell);
    // Stored before the completions are created, as they copy the registry pointers.
    shell->registries[CliShellRegistryIdBuiltinCommands] = builtin;

    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] = cli_shell_completions_alloc(shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = kite_event_loop_alloc();
    shell->ansi_parsing_timer =
        kite_event_loop_timer_alloc(shell->event_loop, cli_shell_timer_expired, KiteEventLoopTimerTypeOnce, shell);
    kite_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, KiteEventLoopEventIn,
                                            cli_shell_api_request, shell);
    // Has to precede the motd and the first prompt, which print through this thread's stdout.
    cli_shell_install_pipe(shell);

    kite_log_print_format(KiteLogLevelDebug, TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_prompt(line);
    fflush(stdout);

    kite_event_loop_run(shell->event_loop);

    kite_log_print_format(KiteLogLevelDebug, TAG, "Stopped");
    fflush(stdout);
    // The queue outlives the loop, since cli_shell_free() releases it, so the subscription is
    // removed while both exist.
    kite_event_loop_unsubscribe(shell->event_loop, (KiteEventLoopObject*)shell->api_queue);
    // The menu points to the line, so it is freed first.
    cli_shell_completions_free(cli_shell_completions_of(shell));
    cli_shell_line_free(line);
    shell->components[CliShellComponentCompletions] = NULL;
    shell->components[CliShellComponentLine] = NULL;
    // Needs the loop, so it comes before kite_event_loop_free().
    cli_shell_detach_pipe(shell);
    kite_event_loop_timer_free(shell->ansi_parsing_timer);
    kite_event_loop_free(shell->event_loop);
    shell->event_loop = NULL;
    cli_ansi_parser_free(shell->ansi_parser);
    cli_registry_free(builtin);
    shell->registries[CliShellRegistryIdBuiltinCommands] = NULL;
    // After the detach, so neither the loop nor stdio still refers to the freed side.
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}
