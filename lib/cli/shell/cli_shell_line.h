/**
 * @file cli_shell_line.h
 * The shell's line editor: the line being edited, cursor moves and edits echoed
 * as VT100 commands, and a history of up to nine earlier commands, newest first,
 * each text once.
 */
#pragma once

#include "cli_shell_i.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SHELL_LINE_HISTORY_SIZE 10

struct CliShellLine {
    size_t history_position; /**< 0: the line being edited */
    size_t line_position;    /**< cursor index in the shown line */
    KiteString* history[CLI_SHELL_LINE_HISTORY_SIZE];
    size_t history_entries; /**< slots in use, at least 1 */
    CliShell* shell;
    bool about_to_exit;
};

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

/** The line shown: slot 0 or the selected history entry. */
KiteString* cli_shell_line_get_selected(CliShellLine* line);
/** Copies a selected history entry into slot 0 and selects slot 0, before an edit. */
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
/** Prints "\r\n" and the prompt. */
void cli_shell_line_prompt(CliShellLine* line);
/** Prints the prompt and the shown line over the current line, cursor at its place. */
void cli_shell_line_redraw(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

#ifdef __cplusplus
}
#endif
