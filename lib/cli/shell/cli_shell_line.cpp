/*
 * Turns key combinations into edits of a line held in memory and echoes each change to the
 * terminal, so that the text and the screen stay in step. Slot 0 of the history holds the line
 * being typed, and the history position picks the slot that is shown. Inserting or deleting first
 * brings a recalled entry into slot 0, so stored commands are not altered by typing. Enter trims
 * the shown line, files it as the newest entry, and only then hands a copy to the shell to run.
 * Handlers that echo relative to the cursor rely on the terminal cursor standing at the line
 * position.
 */
#include "cli_shell_line.h"

#include <stdio.h>
#include <stdlib.h>

#include "kite_check.h"

/** Trimmed from both ends of a line before it runs. */
static const char* const CLI_SHELL_LINE_TRIM_CHARS = " \n\r\t";

// Slot 0 exists from the start, so there is a line to type into before any command has been
// stored. The shell is only referenced, and the line does not free it.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    kite_check(shell);
    CliShellLine* line = (CliShellLine*)malloc(sizeof(CliShellLine));
    line->shell = shell;
    line->history[0] = kite_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    kite_check(line);
    // Only slots below the entry count own a string. Removing an entry can leave an old pointer in
    // the slot just past the count, so the loop must not run over the whole array.
    for(size_t i = 0; i < line->history_entries; i++) kite_string_free(line->history[i]);
    free(line);
}

// Returns the stored string itself, not a copy, so a caller that changes it changes the history
// slot.
KiteString* cli_shell_line_get_selected(CliShellLine* line) { return line->history[line->history_position]; }

void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    if(line->history_position == 0) return;
    // The unfinished text in slot 0 is lost here. The cursor index needs no change, since slot 0
    // now holds the same text as the entry that was shown.
    kite_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

// The Enter handler reads this flag after a command returns and prints no new prompt when it is
// set.
void cli_shell_line_set_about_to_exit(CliShellLine* line) { line->about_to_exit = true; }

static size_t cli_shell_line_length(CliShellLine* line) { return kite_string_size(cli_shell_line_get_selected(line)); }

/** Terminal column (1-based) of line index `position`. */
static size_t cli_shell_line_column(CliShellLine* line, size_t position) {
    return cli_shell_prompt_length(line->shell) + position + 1;
}

static void cli_shell_line_print_prompt_text(CliShellLine* line, size_t max) {
    KiteString* prompt = kite_string_alloc();
    cli_shell_format_prompt(line->shell, prompt, max);
    // Printed through "%s" so that a percent sign in the prompt is not taken as a format.
    printf("%s", kite_string_get_cstr(prompt));
    kite_string_free(prompt);
}

// Prints no line text, so the callers here empty the shown line and set the cursor index to 0
// first.
void cli_shell_line_prompt(CliShellLine* line) {
    printf("%s", "\r\n");
    cli_shell_line_print_prompt_text(line, CLI_SHELL_PROMPT_MAX_NEW_LINE);
}

void cli_shell_line_redraw(CliShellLine* line) {
    printf("%s", "\033[1G");
    cli_shell_line_print_prompt_text(line, CLI_SHELL_PROMPT_MAX_RERENDER);
    // The erase after the text removes the tail of a longer line drawn before. The cursor is then
    // placed by absolute column, because printing left it at the end of the text.
    printf("%s\033[0K\033[%zuG", kite_string_get_cstr(cli_shell_line_get_selected(line)),
           cli_shell_line_column(line, line->line_position));
}

/* ---- Character classes for word moves ---------------------------------------- */

typedef enum {
    CliShellLineCharWord,
    CliShellLineCharSpace,
    CliShellLineCharOther,
} CliShellLineCharClass;

// Underscore counts as part of a word. Punctuation forms a class of its own, so in "a --b" the
// dashes are one run and the letter after them another.
static CliShellLineCharClass cli_shell_line_char_class(char c) {
    if((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        return CliShellLineCharWord;
    }
    return c == ' ' ? CliShellLineCharSpace : CliShellLineCharOther;
}

/** Position after skipping one run of same-class characters from `position`. */
static size_t cli_shell_line_skip_run(const KiteString* text, size_t position, bool right) {
    size_t length = kite_string_size(text);
    if(length == 0) return position;
    if(right) {
        if(position >= length) return position;
        // Moving right, the class comes from the character under the cursor. In "foo  bar"
        // position 0 leads to 3, the next call to 5, and the one after to 8.
        CliShellLineCharClass run = cli_shell_line_char_class(kite_string_get_char(text, position));
        do {
            position++;
        } while(position < length && cli_shell_line_char_class(kite_string_get_char(text, position)) == run);
        return position;
    }
    if(position == 0) return 0;
    // Moving left, the class comes from the character before the cursor, which also keeps the
    // index valid at the end of the text. In "foo  bar" position 8 leads to 5, then to 3, then to
    // 0.
    CliShellLineCharClass run = cli_shell_line_char_class(kite_string_get_char(text, position - 1));
    do {
        position--;
    } while(position > 0 && cli_shell_line_char_class(kite_string_get_char(text, position - 1)) == run);
    return position;
}

/* ---- Key actions ------------------------------------------------------------ */

static bool cli_shell_line_input_normal(CliKeyCombo combo, void* component) {
    CliShellLine* line = (CliShellLine*)component;
    // Accepts printable ASCII without modifiers. Returning false reports the combination as not
    // handled.
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    cli_shell_line_ensure_not_overwriting_history(line);
    KiteString* text = line->history[0];
    char c = (char)combo.key;
    if(line->line_position == kite_string_size(text)) {
        kite_string_push_back(text, c);
        putchar(c);
    } else {
        char inserted[2] = {c, '\0'};
        kite_string_replace_at(text, line->line_position, 0, inserted);
        // In the middle of the line the terminal is switched to insert mode for one character, so
        // it shifts the rest of the line right itself. Replace mode must come back afterwards,
        // since the redraws print over existing text.
        printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    return true;
}

static bool cli_shell_line_input_ctrl_c(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    // Clears slot 0 even when a history entry is shown. That entry stays in the history untouched.
    kite_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("%s", "^C");
    cli_shell_line_prompt(line);
    return true;
}

static bool cli_shell_line_input_eot(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    // Set before the command runs, so the flag is already up during execution. Text typed so far
    // is neither run nor stored.
    line->about_to_exit = true;
    printf("%s", "^D");
    KiteString* command = kite_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    kite_string_free(command);
    return true;
}

/** Moves the selected entry into slot 0 as the newest, dropping duplicates and the oldest. */
static void cli_shell_line_commit_history(CliShellLine* line) {
    if(line->history_position == 0) {
        // A typed line that equals an older entry is treated as if that entry had been selected,
        // which keeps each text in the history once.
        for(size_t i = 1; i < line->history_entries; i++) {
            if(kite_string_equal(line->history[i], line->history[0])) {
                line->history_position = i;
                break;
            }
        }
    }
    if(line->history_position > 0) {
        size_t selected = line->history_position;
        // The copy must come before the free. With slots [x, a, b, c] and 2 selected, slot 0
        // becomes b, the old b is freed and c closes the gap, giving [b, a, c]. The unfinished
        // text x is dropped.
        kite_string_set(line->history[0], line->history[selected]);
        kite_string_free(line->history[selected]);
        for(size_t i = selected; i + 1 < line->history_entries; i++) line->history[i] = line->history[i + 1];
        line->history_entries--;
    }
    // Reached with a full history only when no duplicate was removed above. The oldest entry is
    // freed to make room for the shift, which would otherwise write past the array.
    if(line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        kite_string_free(line->history[CLI_SHELL_LINE_HISTORY_SIZE - 1]);
        line->history_entries--;
    }
    // Runs from the top down so that no pointer is overwritten before it has moved. [b, a, c]
    // becomes [new, b, a, c], where the new slot 0 gets its own empty string.
    for(size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = kite_string_alloc();
    line->history_entries++;
    line->line_position = 0;
    line->history_position = 0;
}

static bool cli_shell_line_input_cr(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    KiteString* selected = cli_shell_line_get_selected(line);
    // Trims the stored string in place, so " ls " and "ls" count as the same history entry. The
    // cursor index may now be past the end, but both paths below set it to 0.
    kite_string_trim(selected, CLI_SHELL_LINE_TRIM_CHARS);
    if(kite_string_empty(selected)) {
        line->line_position = 0;
        cli_shell_line_prompt(line);
        return true;
    }
    // The copy is needed because committing frees the selected entry when it came from the
    // history, which would leave this pointer dangling.
    KiteString* command = kite_string_alloc_set(selected);
    cli_shell_line_commit_history(line);
    printf("%s", "\r\n");
    cli_shell_execute_command(line->shell, command);
    kite_string_free(command);
    if(!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

// Up stops at the oldest entry and Down at slot 0. A key press at either limit still counts as
// handled, but prints nothing.
static bool cli_shell_line_input_up_down(CliKeyCombo combo, void* component) {
    CliShellLine* line = (CliShellLine*)component;
    size_t position = line->history_position;
    if(combo.key == CliKeyUp) {
        if(position + 1 < line->history_entries) position++;
    } else if(position > 0) {
        position--;
    }
    if(position == line->history_position) return true;
    line->history_position = position;
    line->line_position = cli_shell_line_length(line);
    printf("%s", "\033[1G");
    cli_shell_line_print_prompt_text(line, CLI_SHELL_PROMPT_MAX_RERENDER);
    // No cursor move is needed after the text, because the index was set to the end of the new
    // line.
    printf("%s\033[0K", kite_string_get_cstr(cli_shell_line_get_selected(line)));
    return true;
}

static bool cli_shell_line_input_left_right(CliKeyCombo combo, void* component) {
    CliShellLine* line = (CliShellLine*)component;
    if(combo.key == CliKeyLeft) {
        if(line->line_position == 0) return true;
        line->line_position--;
        printf("%s", "\033[1D");
    } else {
        // The bound is the length of the shown line, so the cursor can stand one place after the
        // last character but no further.
        if(line->line_position >= cli_shell_line_length(line)) return true;
        line->line_position++;
        printf("%s", "\033[1C");
    }
    return true;
}

static bool cli_shell_line_input_home(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    line->line_position = 0;
    printf("\033[%zuG", cli_shell_line_column(line, 0));
    return true;
}

static bool cli_shell_line_input_end(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    line->line_position = cli_shell_line_length(line);
    printf("\033[%zuG", cli_shell_line_column(line, line->line_position));
    return true;
}

static bool cli_shell_line_input_bksp(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    if(line->line_position == 0) {
        putchar(CliKeyBell);
        return true;
    }
    cli_shell_line_ensure_not_overwriting_history(line);
    KiteString* text = line->history[0];
    line->line_position--;
    // The index has already stepped back, so it names the character to remove. With "abc" and the
    // cursor at 2, the index becomes 1, "b" goes and "c" is printed again one column to the left.
    kite_string_replace_at(text, line->line_position, 1, "");
    const char* rest = kite_string_get_cstr(text) + line->line_position;
    size_t rest_length = kite_string_size(text) - line->line_position;
    printf("\033[1D%s\033[0K", rest);
    // Brings the cursor back over the reprinted tail. The check matters because terminals treat a
    // count of 0 in this command as 1, which would move the cursor one column too far.
    if(rest_length > 0) printf("\033[%zuD", rest_length);
    return true;
}

static bool cli_shell_line_input_ctrl_l(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    // Clears the screen and the scrollback and moves the cursor to the top left corner. The line
    // is then drawn anew with its text and cursor index unchanged.
    printf("%s", "\033[2J\033[3J\033[1;1H");
    cli_shell_line_print_prompt_text(line, CLI_SHELL_PROMPT_MAX_RERENDER);
    printf("%s\033[%zuG", kite_string_get_cstr(cli_shell_line_get_selected(line)),
           cli_shell_line_column(line, line->line_position));
    return true;
}

static bool cli_shell_line_input_ctrl_left_right(CliKeyCombo combo, void* component) {
    CliShellLine* line = (CliShellLine*)component;
    size_t position =
        cli_shell_line_skip_run(cli_shell_line_get_selected(line), line->line_position, combo.key == CliKeyRight);
    if(position == line->line_position) return true;
    line->line_position = position;
    printf("\033[%zuG", cli_shell_line_column(line, position));
    return true;
}

static bool cli_shell_line_input_ctrl_bksp(CliKeyCombo combo, void* component) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)component;
    // Finds the start of the run to the left without changing anything. For "git log" with the
    // cursor at 7 the start is 4, so three characters go and "git " stays.
    size_t start = cli_shell_line_skip_run(cli_shell_line_get_selected(line), line->line_position, false);
    if(start == line->line_position) return true;
    cli_shell_line_ensure_not_overwriting_history(line);
    KiteString* text = line->history[0];
    kite_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    size_t column = cli_shell_line_column(line, start);
    // Prints the remaining tail from the new cursor column, erases what is left of the old text
    // and returns to that column.
    printf("\033[%zuG%s\033[0K\033[%zuG", column, kite_string_get_cstr(text) + start, column);
    return true;
}

#define CLI_COMBO(modifiers, key) \
    { (uint8_t)(modifiers), (uint8_t)(key) }

static const CliShellKeyComboRecord cli_shell_line_key_combo_records[] = {
    {CLI_COMBO(CliModKeyNo, CliKeyETX), cli_shell_line_input_ctrl_c},
    {CLI_COMBO(CliModKeyNo, CliKeyEOT), cli_shell_line_input_eot},
    {CLI_COMBO(CliModKeyNo, CliKeyCR), cli_shell_line_input_cr},
    {CLI_COMBO(CliModKeyNo, CliKeyUp), cli_shell_line_input_up_down},
    {CLI_COMBO(CliModKeyNo, CliKeyDown), cli_shell_line_input_up_down},
    {CLI_COMBO(CliModKeyNo, CliKeyLeft), cli_shell_line_input_left_right},
    {CLI_COMBO(CliModKeyNo, CliKeyRight), cli_shell_line_input_left_right},
    {CLI_COMBO(CliModKeyNo, CliKeyHome), cli_shell_line_input_home},
    {CLI_COMBO(CliModKeyNo, CliKeyEnd), cli_shell_line_input_end},
    {CLI_COMBO(CliModKeyNo, CliKeyBackspace), cli_shell_line_input_bksp},
    {CLI_COMBO(CliModKeyNo, CliKeyDEL), cli_shell_line_input_bksp},
    {CLI_COMBO(CliModKeyNo, CliKeyFF), cli_shell_line_input_ctrl_l},
    {CLI_COMBO(CliModKeyCtrl, CliKeyLeft), cli_shell_line_input_ctrl_left_right},
    {CLI_COMBO(CliModKeyCtrl, CliKeyRight), cli_shell_line_input_ctrl_left_right},
    {CLI_COMBO(CliModKeyNo, CliKeyETB), cli_shell_line_input_ctrl_bksp},
};

// The count is computed from the table, so a new binding needs only a new row. The first member
// handles plain typing.
const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    cli_shell_line_input_normal,
    sizeof(cli_shell_line_key_combo_records) / sizeof(cli_shell_line_key_combo_records[0]),
    cli_shell_line_key_combo_records,
};
