/*
 * Implements the general shell commands. Each command takes the shell's pipe and its argument
 * text, and prints through standard output. Echo, uptime and the two memory commands print once
 * and return, while log and top keep running until Ctrl+C or a broken pipe ends them. Log is the
 * one command that changes state outside itself: it adds a log handler and may change the system
 * log level, and it has to undo both before it returns.
 */
#include <stdio.h>

#include "args.h"
#include "cli_command.h"
#include "cli_commands_common.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_thread.h"
#include "pipe.h"

/** How often a streaming command looks for Ctrl+C. */
#define CLI_COMMANDS_POLL_MS 100
#define CLI_COMMANDS_TOP_DEFAULT_INTERVAL_MS 1000

void cli_command_echo(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s\r\n", kite_string_get_cstr(args));
}

void cli_command_uptime(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // Whole seconds; the division drops the fraction. 90123 s gives 90123 / 86400 = 1 day, 25 % 24
    // = 1 hour, 1502 % 60 = 2 minutes and 90123 % 60 = 3 seconds.
    unsigned long s = kite_get_tick() / kite_kernel_get_tick_frequency();
    printf("Uptime: %02lud %02luh %02lum %02lus", s / 86400, (s / 3600) % 24, (s / 60) % 60, s % 60);
}

/* ---- log ----------------------------------------------------------------------- */

/**
 * Runs in whichever thread logs, under the log mutex. It must not block: the thread that
 * drains the pipe (or one it waits for) may be the one logging, so what does not fit now is
 * dropped.
 */
static void cli_command_log_sink(const uint8_t* data, size_t size, void* context) {
    PipeSide* pipe = (PipeSide*)context;
    // Cutting the size to the room keeps the send from waiting. With 10 bytes free, a 64-byte
    // piece loses its last 54 bytes; with none free it is dropped whole.
    size_t room = pipe_spaces_available(pipe);
    if(size > room) size = room;
    if(size > 0) pipe_send(pipe, data, size);
}

static void cli_command_log_help(void) {
    printf("<log> \u2014 start logging using the current level from the system settings\r\n");
    printf("<log error> \u2014 only critical errors and other important messages\r\n");
    printf("<log warn> \u2014 non-critical errors and warnings including <log error>\r\n");
    printf("<log info> \u2014 non-critical information including <log warn>\r\n");
    printf("<log default> \u2014 the default system log level (equivalent to <log info>)\r\n");
    printf("<log debug> \u2014 debug information including <log info> (may impact system performance)\r\n");
    printf("<log trace> \u2014 system traces including <log debug> (may impact system performance)\r\n");
}

void cli_command_log(PipeSide* pipe, KiteString* args, void* context) {
    (void)context;
    // Read before any change, since this is the value put back at the end.
    KiteLogLevel previous = kite_log_get_level();
    bool level_changed = false;
    if(!kite_string_empty(args)) {
        KiteLogLevel level;
        // An argument that names no level prints the help and leaves. Nothing has been changed or
        // registered yet, so this path has nothing to undo.
        if(!kite_log_level_from_string(kite_string_get_cstr(args), &level)) {
            cli_command_log_help();
            return;
        }
        kite_log_set_level(level);
        level_changed = true;
    }

    const char* name = "unknown";
    kite_log_level_to_string(kite_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    // The same handler and pipe pair is used to add and to remove the sink, so both calls must get
    // this value.
    KiteLogHandler sink = {cli_command_log_sink, pipe};
    kite_log_add_handler(sink);
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    // The loop below prints nothing, so text still in the stdout buffer would not show until the
    // command ended.
    fflush(stdout);

    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) kite_delay_ms(CLI_COMMANDS_POLL_MS);

    // The sink holds a bare pointer to the pipe, so it must be gone before the command returns. It
    // goes before the level is restored, so the stream stops first.
    kite_log_remove_handler(sink);
    // Without an argument the level is left alone, so a change made elsewhere while the log was
    // streaming survives.
    if(level_changed) kite_log_set_level(previous);
}

/* ---- top ------------------------------------------------------------------------ */

static void cli_command_top_page(KiteThreadList* list, bool home) {
    kite_thread_enumerate(list);
    // A refreshing page is drawn over the last one from the top left corner instead of clearing
    // the screen. Each line therefore ends with an erase to the end of the line, which removes the
    // tail of a longer older line.
    if(home) printf("\033[1;1H");
    unsigned long s = kite_get_tick() / kite_kernel_get_tick_frequency();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n", kite_thread_list_size(list),
           (double)(kite_thread_list_get_isr_time(list) * 100.0f), s / 3600, (s / 60) % 60, s % 60);
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n", memmgr_get_total_heap(),
           memmgr_get_free_heap(), memmgr_get_minimum_free_heap(), memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State", "Prio", "Stack start",
           "Stack", "Stack Min", "Heap", "%CPU");
    for(size_t i = 0; i < kite_thread_list_size(list); i++) {
        const KiteThreadListItem* item = kite_thread_list_get_at(list, i);
        // The three spaces and the ten characters of the address fill the same 13 columns as the
        // space and %12s of the heading. Missing strings print as empty, because %s must not be
        // given a null pointer.
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n", item->app_id ? item->app_id : "",
               item->name ? item->name : "", item->state ? item->state : "", (int)item->priority,
               (unsigned long)item->stack_address, (unsigned long)item->stack_size, (unsigned long)item->stack_min_free,
               item->heap, (double)item->cpu);
    }
    // Erases everything below the table, such as rows of threads that have ended since the last
    // page.
    printf("\033[0J");
    fflush(stdout);
}

void cli_command_top(PipeSide* pipe, KiteString* args, void* context) {
    (void)context;
    // Set before parsing, so that the default stands when no number is read.
    int interval = CLI_COMMANDS_TOP_DEFAULT_INTERVAL_MS;
    args_read_int_and_trim(args, &interval);
    KiteThreadList* list = kite_thread_list_alloc();
    // Ctrl+C is looked for once per page, so the command can take a full interval to stop.
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        cli_command_top_page(list, interval != 0);
        // Zero and negative intervals end after one page, so the cast below only sees positive
        // values.
        if(interval <= 0) break;
        kite_delay_ms((uint32_t)interval);
    }
    kite_thread_list_free(list);
}

/* ---- Memory --------------------------------------------------------------------- */

void cli_command_free(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, KiteString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}
