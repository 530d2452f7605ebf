/*
 * Shows a menu of command names under the input line and puts the chosen one into the text. Tab
 * collects the registered names that begin with the text up to the cursor; a single match goes in
 * at once, any other number opens the menu. While it is open, arrows and Tab move the selection,
 * Enter takes it, Esc drops it, and other keys close it and go on to the line. Text and cursor
 * position belong to the CliShellLine and are changed here directly. The drawing routines start on
 * the input row and return to it, since their row moves are relative.
 */
#include "cli_shell_completions.h"

#include <stdio.h>
#include <stdlib.h>

#include "kite_check.h"

CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line) {
    kite_check(shell);
    kite_check(line);
    CliShellCompletions* completions = (CliShellCompletions*)malloc(sizeof(CliShellCompletions));
    completions->shell = shell;
    completions->line = line;
    // Only the pointers are copied, so the registries must be in the shell before this call and
    // outlive the menu.
    for(size_t i = 0; i < CliShellRegistryIdCount; i++) completions->registries[i] = shell->registries[i];
    return completions;
}

// Frees the copied names but keeps the array and its capacity for the next fill.
static void cli_shell_completions_clear(CliShellCompletions* completions) {
    for(size_t i = 0; i < completions->variants_count; i++) kite_string_free(completions->variants[i]);
    completions->variants_count = 0;
    completions->selected = 0;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    kite_check(completions);
    cli_shell_completions_clear(completions);
    free(completions->variants);
    free(completions);
}

// Finds what to complete: from the first character that is not a space up to the cursor, not to
// the end of the word. With `  help` and the cursor at 4, the segment starts at 2 with length 2,
// `he`. A space inside that span makes it arguments: `log d` with the cursor at 5 starts at 0, has
// length 5 and gets no suggestions.
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    const KiteString* text = completions->line->history[0];
    size_t end = completions->line->line_position;
    size_t start = 0;
    while(start < end && kite_string_get_char(text, start) == ' ') start++;
    CliShellCompletionSegment segment = {CliShellCompletionSegmentTypeCommand, start, end - start};
    for(size_t i = start; i < end; i++) {
        if(kite_string_get_char(text, i) == ' ') {
            segment.type = CliShellCompletionSegmentTypeArguments;
            break;
        }
    }
    return segment;
}

static void cli_shell_completions_add(CliShellCompletions* completions, const KiteString* name) {
    if(completions->variants_count == completions->variants_capacity) {
        // Doubles from 16, so the 17th name grows the array to 32.
        size_t capacity = completions->variants_capacity ? completions->variants_capacity * 2 : 16;
        completions->variants = (KiteString**)realloc(completions->variants, capacity * sizeof(KiteString*));
        completions->variants_capacity = capacity;
    }
    completions->variants[completions->variants_count++] = kite_string_alloc_set(name);
}

static void cli_shell_completions_fill(CliShellCompletions* completions, CliShellCompletionSegment segment) {
    // Comes before the type test, so that arguments leave an empty list and not the previous one.
    cli_shell_completions_clear(completions);
    if(segment.type != CliShellCompletionSegmentTypeCommand) return;
    KiteString* prefix = kite_string_alloc();
    kite_string_set_n(prefix, completions->line->history[0], segment.start, segment.length);
    for(size_t r = 0; r < CliShellRegistryIdCount; r++) {
        CliRegistry* registry = completions->registries[r];
        cli_registry_lock(registry);
        CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
            const KiteString* name = cli_registry_commands_name_at(commands, i);
            // Copied under the lock, because the list is used long after the unlock. A name in
            // both registries is listed twice.
            if(kite_string_start_with(name, prefix)) cli_shell_completions_add(completions, name);
        }
        cli_registry_unlock(registry);
    }
    kite_string_free(prefix);
}

// Terminal columns count from 1: without a prompt name, `>: ` takes columns 1 to 3 and position 0
// is column 3 + 0 + 1 = 4.
static size_t cli_shell_completions_column(CliShellCompletions* completions, size_t position) {
    return cli_shell_prompt_length(completions->shell) + position + 1;
}

static void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    printf("\n\r");
    if(completions->variants_count == 0) printf("\033[31mno completions\033[0m");
    for(size_t i = 0; i < completions->variants_count; i++) {
        const char* name = kite_string_get_cstr(completions->variants[i]);
        if(i == completions->selected) {
            printf("\033[7m%-30s\033[0m", name);
        } else {
            // The width 30 must equal CLI_SHELL_COMPLETIONS_COLUMN_WIDTH, from which
            // cli_shell_completions_draw_item() works out where a cell begins.
            printf("%-30s", name);
        }
        if(i % CLI_SHELL_COMPLETIONS_COLUMNS == CLI_SHELL_COMPLETIONS_COLUMNS - 1) printf("\r\n");
    }
    // Erases what a longer menu left below, then climbs back to the input row. Each full row has
    // printed a break, so with 3 columns and 4 names the cursor is in menu row 2 and goes up 4 / 3
    // + 1 = 2. With no names it goes up 1.
    printf("\033[0J\033[%zuA\033[%zuG", completions->variants_count / CLI_SHELL_COMPLETIONS_COLUMNS + 1,
           cli_shell_completions_column(completions, completions->line->line_position));
    completions->is_displaying = true;
}

void cli_shell_completions_rerender_if_open(CliShellCompletions* completions) {
    if(completions->is_displaying) cli_shell_completions_full_rerender(completions);
}

static void cli_shell_completions_close(CliShellCompletions* completions) {
    CliShellLine* line = completions->line;
    // Erases from just past the end of the text to the end of the screen, which takes the menu
    // away and leaves the input, then returns to the cursor's column.
    printf("\033[%zuG\033[0J\033[%zuG",
           cli_shell_completions_column(completions, kite_string_size(cli_shell_line_get_selected(line))),
           cli_shell_completions_column(completions, line->line_position));
    completions->is_displaying = false;
    cli_shell_completions_clear(completions);
}

/** Puts the selected name in place of the segment and redraws the line. */
static void cli_shell_completions_select(CliShellCompletions* completions) {
    CliShellLine* line = completions->line;
    // Worked out again, yet equal to the segment of the fill: keys the menu does not use close it
    // before the line can edit the text.
    CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    const KiteString* name = completions->variants[completions->selected];
    KiteString* text = line->history[0];
    kite_string_replace_at(text, segment.start, segment.length, kite_string_get_cstr(name));
    size_t grown = kite_string_size(name);
    // The segment ends at the cursor, so shifting by the difference in length puts the cursor
    // right after the name: `he` at position 2 becomes `help` at 2 + (4 - 2) = 4.
    if(grown >= segment.length) {
        line->line_position += grown - segment.length;
    } else {
        size_t shrunk = segment.length - grown;
        // The position is unsigned, so it stops at 0 instead of wrapping.
        line->line_position = line->line_position > shrunk ? line->line_position - shrunk : 0;
    }
    // Text after the cursor stays where it was relative to the name: put the cursor back explicitly.
    printf("\033[%zuG%s\033[0K\033[%zuG", cli_shell_completions_column(completions, 0), kite_string_get_cstr(text),
           cli_shell_completions_column(completions, line->line_position));
}

/** Redraws item `index` in its cell, plainly or in reverse video, and returns to the line. */
static void cli_shell_completions_draw_item(CliShellCompletions* completions, size_t index, bool selected) {
    // Row 1 is the line under the input. With 3 columns, index 4 is in row 4 / 3 + 1 = 2, second
    // cell.
    size_t row = index / CLI_SHELL_COMPLETIONS_COLUMNS + 1;
    size_t column = (index % CLI_SHELL_COMPLETIONS_COLUMNS) * CLI_SHELL_COMPLETIONS_COLUMN_WIDTH + 1;
    const char* name = kite_string_get_cstr(completions->variants[index]);
    printf("\n\r");
    // VT100 terminals take a count of 0 as 1, so the first row has to skip this move.
    if(row > 1) printf("\033[%zuB", row - 1);
    printf("\033[%zuG", column);
    printf(selected ? "\033[7m%-30s\033[0m" : "%-30s", name);
    printf("\033[%zuA\033[1G\033[%zuG", row,
           cli_shell_completions_column(completions, completions->line->line_position));
}

/** The selection after `action`, wrapped into the item range. */
static size_t cli_shell_completions_move(CliShellCompletions* completions, CliShellCompletionsAction action) {
    // Signed, so that Left from item 0 gives -1, which the last test turns into the last item.
    // Callers make sure that there is at least one item.
    const long count = (long)completions->variants_count;
    const long columns = CLI_SHELL_COMPLETIONS_COLUMNS;
    long selected = (long)completions->selected;
    long column = selected % columns;
    long next = selected;
    switch(action) {
        case CliShellCompletionsActionLeft: next = selected - 1; break;
        case CliShellCompletionsActionRight: next = selected + 1; break;
        case CliShellCompletionsActionUp:
            if(selected >= columns) {
                next = selected - columns;
            } else {
                // From the top row to the bottom of the previous column (the first wraps to the last).
                long previous = column == 0 ? columns - 1 : column - 1;
                // With 7 items in 3 columns, Up from 1 starts at 0 and walks down to 3 and 6,
                // while Up from 0 starts at 2 and ends at 5.
                next = previous;
                while(next + columns < count) next += columns;
            }
            break;
        case CliShellCompletionsActionDown:
            if(selected + columns < count) {
                next = selected + columns;
            } else {
                // Nothing below in this column, so go to the top of the next one. With 7 items in
                // 3 columns, Down from 4 gives 2 and Down from 5 gives 0.
                next = column == columns - 1 ? 0 : column + 1;
            }
            break;
        default: break;
    }
    // Catches Right on the last item, and also a column that does not exist because there are
    // fewer items than columns: with 2 items, Down from 1 gives 2 and becomes 0.
    if(next > count - 1) next = 0;
    if(next < 0) next = count - 1;
    return (size_t)next;
}

static void cli_shell_completions_navigate(CliShellCompletions* completions, CliShellCompletionsAction action) {
    size_t next = cli_shell_completions_move(completions, action);
    // A single item wraps onto itself, which needs no drawing.
    if(next == completions->selected) return;
    // Only the two cells that change are redrawn, not the whole menu.
    cli_shell_completions_draw_item(completions, completions->selected, false);
    completions->selected = next;
    cli_shell_completions_draw_item(completions, next, true);
}

/* ---- Key actions ------------------------------------------------------------ */

static bool key_combo_tab(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellCompletions* completions = (CliShellCompletions*)component;
    // In an open menu Tab acts like Right; in an empty one it is consumed without effect.
    if(completions->is_displaying) {
        if(completions->variants_count > 0) cli_shell_completions_navigate(completions, CliShellCompletionsActionRight);
        return true;
    }
    // The segment and the replacement both work on history[0], so the line is made ready for
    // editing first.
    cli_shell_line_ensure_not_overwriting_history(completions->line);
    cli_shell_completions_fill(completions, cli_shell_completions_segment(completions));
    if(completions->variants_count == 1) {
        cli_shell_completions_select(completions);
        // No menu was drawn, so the list is dropped without the erasing that
        // cli_shell_completions_close() does.
        cli_shell_completions_clear(completions);
    } else {
        // Also reached without a match, to show `no completions`.
        cli_shell_completions_full_rerender(completions);
    }
    return true;
}

/** Arrows move the selection of an open menu; an empty menu closes and lets the line have the key. */
static bool cli_shell_completions_arrow(CliShellCompletions* completions, CliShellCompletionsAction action) {
    if(!completions->is_displaying) return false;
    if(completions->variants_count == 0) {
        cli_shell_completions_close(completions);
        return false;
    }
    cli_shell_completions_navigate(completions, action);
    return true;
}

static bool key_combo_up_down(CliKeyCombo combo, void* component) {
    // The key table binds this action to Up and Down alone, so a key that is not Up is Down.
    return cli_shell_completions_arrow((CliShellCompletions*)component, combo.key == CliKeyUp
                                                                            ? CliShellCompletionsActionUp
                                                                            : CliShellCompletionsActionDown);
}

static bool key_combo_left_right(CliKeyCombo combo, void* component) {
    return cli_shell_completions_arrow((CliShellCompletions*)component, combo.key == CliKeyLeft
                                                                            ? CliShellCompletionsActionLeft
                                                                            : CliShellCompletionsActionRight);
}

static bool key_combo_cr(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellCompletions* completions = (CliShellCompletions*)component;
    // Without a menu Enter passes on to the line. With one it is consumed here, so it closes the
    // menu and the command is not run until Enter is pressed again.
    if(!completions->is_displaying) return false;
    // Has to precede the close, which frees the names and measures the text as it stands after the
    // replacement.
    if(completions->variants_count > 0) cli_shell_completions_select(completions);
    cli_shell_completions_close(completions);
    return true;
}

static bool key_combo_esc(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellCompletions* completions = (CliShellCompletions*)component;
    // Esc is consumed even when no menu is open, so the line does not get it.
    if(completions->is_displaying) cli_shell_completions_close(completions);
    return true;
}

// Fallback for keys that have no record or whose action declined them. Closing first lets the line
// edit and redraw with no menu below it, and returning false hands the key on.
static bool hide_if_open_and_continue_handling(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellCompletions* completions = (CliShellCompletions*)component;
    if(completions->is_displaying) cli_shell_completions_close(completions);
    return false;
}

#define CLI_COMBO(modifiers, key) \
    { (uint8_t)(modifiers), (uint8_t)(key) }

// Modifiers are compared exactly, so an arrow pressed with Ctrl matches nothing here and reaches
// the fallback, which closes an open menu.
static const CliShellKeyComboRecord cli_shell_completions_key_combo_records[] = {
    {CLI_COMBO(CliModKeyNo, CliKeyCR), key_combo_cr},
    {CLI_COMBO(CliModKeyNo, CliKeyUp), key_combo_up_down},
    {CLI_COMBO(CliModKeyNo, CliKeyDown), key_combo_up_down},
    {CLI_COMBO(CliModKeyNo, CliKeyLeft), key_combo_left_right},
    {CLI_COMBO(CliModKeyNo, CliKeyRight), key_combo_left_right},
    {CLI_COMBO(CliModKeyNo, CliKeyTab), key_combo_tab},
    {CLI_COMBO(CliModKeyNo, CliKeyEsc), key_combo_esc},
};

// The count is taken from the table, so a new record needs no other change.
const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    hide_if_open_and_continue_handling,
    sizeof(cli_shell_completions_key_combo_records) / sizeof(cli_shell_completions_key_combo_records[0]),
    cli_shell_completions_key_combo_records,
};
