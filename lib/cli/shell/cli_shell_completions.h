/**
 * @file cli_shell_completions.h
 * Completion of command names under the line: Tab opens a three-column menu of
 * the names of both registries that start with the word at the cursor (or
 * inserts the only one), arrows move the selection, Enter takes it.
 */
#pragma once

#include "cli_shell_line.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SHELL_COMPLETIONS_COLUMNS 3
#define CLI_SHELL_COMPLETIONS_COLUMN_WIDTH 30

typedef enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

/** Where the word to complete lies in slot 0. */
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

typedef enum {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

struct CliShellCompletions {
    CliRegistry* registries[CliShellRegistryIdCount];
    CliShell* shell;
    CliShellLine* line;
    KiteString** variants;
    size_t variants_count;
    size_t variants_capacity;
    size_t selected;
    bool is_displaying;
};

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;

CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
/** Where the completion word lies for the current line and cursor. */
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
/** Redraws the menu under the line if it is shown (after a notification moved the line). */
void cli_shell_completions_rerender_if_open(CliShellCompletions* completions);

#ifdef __cplusplus
}
#endif
