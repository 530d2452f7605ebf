// The interactive shell over a pipe: a test thread types into one side and reads
// what the shell prints on the other.
#include "cli_shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli_ansi.h"
#include "cli_command.h"
#include "cli_shell_test_support.h"
#include "kite_log.h"
#include "kite_test_support.h"
#include "kite_thread.h"

using cli_test::Terminal;

namespace {

bool g_done = false;
bool g_terminal_freed = false;    // the test freed its side itself
std::vector<std::string> g_runs;  // arguments of every `rec` run, in order

void out(const std::string& text) { kite_thread_stdout_write(text.data(), text.size()); }

/** Records its arguments and prints them in angle brackets. */
void command_rec(PipeSide*, KiteString* args, void*) {
    g_runs.push_back(kite_string_get_cstr(args));
    out("<" + g_runs.back() + ">");
}

/** Reads typed bytes from its standard input until Ctrl+C, then prints what it read. */
void command_read(PipeSide* pipe, KiteString*, void*) {
    std::string seen;
    for(;;) {
        char c = 0;
        if(pipe_state(pipe) == PipeStateBroken || kite_thread_stdin_read(&c, 1, KiteWaitForever) != 1 || c == 3) break;
        seen.push_back(c);
    }
    out("read:" + seen);
}

void motd(void*) { out("MOTD"); }

/** A completion menu item as the menu prints it: 30 columns wide. */
std::string padded(const std::string& name) { return name + std::string(30 - name.size(), ' '); }

const char* const kPrompt = "\r\n917>: ";

/** Boots a shell on a fresh pipe with `rec`, `read` and `rename` registered, then runs `body`. */
void with_shell(std::function<void(Terminal&, CliShell*)> body) {
    kite_test::boot_thread([body] {
        kite_log_set_level(KiteLogLevelDebug);
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "rec", CliCommandFlagDefault, command_rec, nullptr);
        cli_registry_add_command(registry, "read", CliCommandFlagDefault, command_read, nullptr);
        cli_registry_add_command(registry, "record", CliCommandFlagDefault, command_rec, nullptr);
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        CliShell* shell = cli_shell_alloc(motd, nullptr, pipe.bobs_side, registry, nullptr);
        cli_shell_set_prompt(shell, "917");
        cli_shell_free_pipe_on_exit(shell);
        cli_shell_start(shell);
        Terminal terminal(pipe.alices_side);
        terminal.take(std::string("MOTD") + kPrompt);
        body(terminal, shell);
        cli_shell_join(shell);
        cli_shell_free(shell);
        if(!g_terminal_freed) pipe_free(pipe.alices_side);
        cli_registry_free(registry);
        g_done = true;
    });
    ASSERT_EQ(kite_test::run_until([] { return g_done; }), sim::RunResult::Done) << kite_test::log();
}

void leave(Terminal& terminal) {
    terminal.type("exit\r");
    terminal.until_broken();
}

TEST(CliShell, StartsWithMotdAndPromptAndEndsOnExit) {
    with_shell([](Terminal& terminal, CliShell* shell) {
        EXPECT_STREQ(cli_shell_get_prompt(shell), "917");
        terminal.type("exit\r");
        EXPECT_EQ(terminal.until_broken(), "exit\r\n");
    });
    EXPECT_TRUE(kite_test::log_contains("[CliShell] ")) << kite_test::log();
    EXPECT_TRUE(kite_test::log_contains("Started"));
    EXPECT_TRUE(kite_test::log_contains("Stopped"));
}

TEST(CliShell, UnknownCommandIsReportedAndShellGoesOn) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("ls\r");
        EXPECT_EQ(terminal.take(kPrompt),
                  std::string("ls\r\n\033[31mcould not find command `ls`, try `help`\033[0m") + kPrompt);
        terminal.type("rec a b\r");
        EXPECT_EQ(terminal.take(kPrompt), std::string("rec a b\r\n<a b>") + kPrompt);
        terminal.type("   \r");  // a blank line only prompts again
        EXPECT_EQ(terminal.take(kPrompt), std::string("   ") + kPrompt);
        leave(terminal);
    });
    EXPECT_EQ(g_runs, std::vector<std::string>({"a b"}));
}

struct EditCase {
    const char* name;
    const char* keys;  // typed, then Enter
    const char* args;  // what `rec` received
};

TEST(CliShell, LineEditingKeys) {
    static const EditCase cases[] = {
        {"insert in the middle", "rec ac\033[Db", "abc"},
        {"backspace at the end", "rec abx\177", "ab"},
        {"backspace in the middle", "rec axb\033[D\b", "ab"},
        {"home then type", "ec x\033[Hr", "x"},
        {"end after home", "rec ab\033[H\033[Fc", "abc"},
        {"right stops at the end", "rec a\033[D\033[C\033[Cb", "ab"},
        {"ctrl+left skips a word", "rec foo bar\033[1;5Dx", "foo xbar"},
        {"ctrl+right from a word start", "rec foo bar\033[H\033[1;5C\033[1;5C\033[1;5Cx", "foox bar"},
        {"ctrl+w deletes the word before", "rec foo bar\027baz", "foo baz"},
        {"ctrl+c drops the line", "rec zzz\003rec ok", "ok"},
        {"alt+x is ignored", "rec a\033x", "a"},
        {"backspace at start rings", "\b\brec q", "q"},
    };
    with_shell([](Terminal& terminal, CliShell*) {
        for(const EditCase& c : cases) {
            const size_t runs_before = g_runs.size();
            terminal.type(std::string(c.keys) + "\r");
            terminal.take(std::string(">") + kPrompt);  // the end of `rec`'s output
            ASSERT_EQ(g_runs.size(), runs_before + 1) << c.name;
            EXPECT_EQ(g_runs.back(), c.args) << c.name;
        }
        leave(terminal);
    });
}

TEST(CliShell, EditingEchoesCursorCommands) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("ac\033[Db");
        EXPECT_EQ(terminal.take("\033[4l"), "ac\033[1D\033[4hb\033[4l");
        terminal.type("\177");  // deletes the b: the rest "c" is redrawn and the cursor moves back over it
        EXPECT_EQ(terminal.take("\033[1D"), "\033[1D");
        EXPECT_EQ(terminal.take("\033[1D"), "c\033[0K\033[1D");
        terminal.type("\033[H");
        EXPECT_EQ(terminal.take("G"), "\033[7G");  // prompt "917>: " is 6 wide
        terminal.type("\033[F");
        EXPECT_EQ(terminal.take("G"), "\033[9G");
        terminal.type("\033[1;5D");  // one run back from the end of "ac"
        EXPECT_EQ(terminal.take("G"), "\033[7G");
        terminal.type("\033[1;5D");  // at the start: nothing moves, nothing printed
        terminal.type("\f");
        EXPECT_EQ(terminal.take("\033[7G"), "\033[2J\033[3J\033[1;1H917>: ac\033[7G");
        terminal.type("\003");
        terminal.take(kPrompt);
        leave(terminal);
    });
}

TEST(CliShell, HistoryKeepsEachTextOnceNewestFirst) {
    with_shell([](Terminal& terminal, CliShell*) {
        for(const char* line : {"rec a", "rec b", "rec a"}) {
            terminal.type(std::string(line) + "\r");
            terminal.take(kPrompt);
        }
        terminal.type("\033[A");  // newest: rec a
        EXPECT_EQ(terminal.take("\033[0K"), "\033[1G917>: rec a\033[0K");
        terminal.type("\033[A\033[A\033[A\r");  // rec b is the oldest; Up stops there
        terminal.take(kPrompt);
        terminal.type("\033[A\033[B\033[Brec c\r");  // Down back to the empty line
        terminal.take(kPrompt);
        terminal.type("\033[Ad\r");  // editing a recalled entry runs the edited copy
        terminal.take(kPrompt);
        leave(terminal);
    });
    EXPECT_EQ(g_runs, std::vector<std::string>({"a", "b", "a", "b", "c", "cd"}));
}

TEST(CliShell, HistoryRemembersNineCommands) {
    with_shell([](Terminal& terminal, CliShell*) {
        for(int i = 0; i < 10; i++) {
            terminal.type("rec " + std::to_string(i) + "\r");
            terminal.take(kPrompt);
        }
        std::string ups;
        for(int i = 0; i < 10; i++) ups += "\033[A";  // one more than there are entries
        terminal.type(ups + "\r");
        terminal.take(kPrompt);
        leave(terminal);
    });
    ASSERT_EQ(g_runs.size(), 11u);
    EXPECT_EQ(g_runs.back(), "1");
}

TEST(CliShell, TabCompletesTheOnlyCandidateAtOnce) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("exi\t");
        EXPECT_EQ(terminal.take("\033[11G"), "exi\033[7Gexit\033[0K\033[11G");
        terminal.type("\r");
        terminal.until_broken();
    });
}

TEST(CliShell, TabMenuListsCandidatesAndEnterTakesTheSelection) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("rec\t");
        std::string menu = terminal.take("\033[0J\033[1A\033[10G");
        // Two candidates: both in one row, the first selected.
        EXPECT_NE(menu.find("\n\r"), std::string::npos) << menu;
        EXPECT_NE(menu.find("\033[7m"), std::string::npos) << menu;
        EXPECT_NE(menu.find("rec                           "), std::string::npos) << menu;
        EXPECT_NE(menu.find("record                        "), std::string::npos) << menu;
        terminal.type("\t\r x\r");  // Tab moves right; Enter takes it without running
        std::string shown = terminal.take(kPrompt);
        EXPECT_NE(shown.find("\033[0J"), std::string::npos) << shown;
        leave(terminal);
        ASSERT_EQ(g_runs.size(), 1u);
        EXPECT_EQ(g_runs[0], "x");
    });
}

TEST(CliShell, TabWithoutCandidatesAndEscCloses) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("help \t");
        EXPECT_EQ(terminal.take("\033[12G"), "help \n\r\033[31mno completions\033[0m\033[0J\033[1A\033[12G");
        terminal.type("\033");  // a lone ESC is the Esc key once the line is quiet for 10 ms
        EXPECT_EQ(terminal.take("\033[0J\033[12G"), "\033[12G\033[0J\033[12G");
        terminal.type("\003");
        terminal.take(kPrompt);
        terminal.type("\t");  // empty line: every name of both registries
        std::string menu = terminal.take("\033[0J\033[3A\033[7G");
        for(const char* name : {"rec", "read", "record", "help", "?", "exit"}) {
            EXPECT_NE(menu.find(std::string(name) + " "), std::string::npos) << name << ": " << menu;
        }
        // Six names in two rows of three: rec read record / help ? exit. Each move redraws the new
        // selection in reverse video and returns the cursor to the end of the (empty) line.
        static const struct {
            const char* key;
            const char* selected;
        } moves[] = {
            {"\033[B", "help"},  // Down: same column, next row
            {"\033[B", "read"},  // Down past the column's last item: top of the next column
            {"\033[A", "help"},  // Up from the top row: bottom of the previous column
            {"\033[A", "rec"},   // Up: same column, row above
            {"\033[A", "exit"},  // Up from the first column's top: bottom of the last column
            {"\033[C", "rec"},   // Right past the last item: item 0
            {"\033[D", "exit"},  // Left below item 0: the last item
            {"\033[B", "rec"},   // Down past the last column's last item: item 0
        };
        for(const auto& move : moves) {
            terminal.type(move.key);
            terminal.take("\033[7m");
            EXPECT_EQ(terminal.take("\033[0m"), padded(move.selected) + "\033[0m") << "expected " << move.selected;
            terminal.take("\033[7G");
        }
        terminal.type("x");  // any other key closes the menu and is then typed
        terminal.take("x");
        terminal.type("\003");
        terminal.take(kPrompt);
        leave(terminal);
    });
}

TEST(CliShell, HelpListsThreeNamesPerLine) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("help\r");
        std::string shown = terminal.take(kPrompt);
        EXPECT_EQ(shown.find("help\r\nAvailable commands:\r\n\033[32m"), 0u) << shown;
        size_t names = shown.find("\033[32m") + 5;
        std::string list = shown.substr(names, shown.find("\033[0m") - names);
        EXPECT_EQ(list.size(), 6 * 30 + 2 * 2) << list;  // six names, a break after the third and sixth
        EXPECT_EQ(list.substr(90, 2), "\r\n");
        EXPECT_NE(shown.find("\033[0m\r\nFind out more: "), std::string::npos) << shown;
        leave(terminal);
    });
}

TEST(CliShell, CommandThreadGetsTheKeystrokes) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("read\r");
        terminal.take("read\r\n");
        terminal.type("typed\003");
        EXPECT_EQ(terminal.take(kPrompt), std::string("read:typed") + kPrompt);
        leave(terminal);
    });
}

TEST(CliShell, CtrlDEndsTheShell) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("\004");
        EXPECT_EQ(terminal.until_broken(), "^D");
    });
}

TEST(CliShell, BrokenPipeRunsWhatWasTypedFirst) {
    with_shell([](Terminal& terminal, CliShell*) {
        terminal.type("rec last\r");
        pipe_free(terminal.side());
        g_terminal_freed = true;
    });
    EXPECT_EQ(g_runs, std::vector<std::string>({"last"}));
}

TEST(CliShell, NotificationPrintsAboveTheLine) {
    with_shell([](Terminal& terminal, CliShell* shell) {
        terminal.type("ab");
        terminal.take("ab");
        KiteThread* other = kite_thread_alloc_ex(
            "Notifier", 2048,
            [](void* context) -> int32_t {
                KiteString* text = kite_string_alloc_set_str("one\r\ntwo");
                cli_shell_notification_print(static_cast<CliShell*>(context), text);
                kite_string_free(text);
                return 0;
            },
            shell);
        kite_thread_start(other);
        EXPECT_EQ(terminal.take("\033[9G"),
                  "\033[1G\033[96m[917]\033[0m one\033[0m\033[0K\r\n\033[96m[917]\033[0m two\033[0m\033[0K\r\n"
                  "\033[1G917>: ab\033[0K\033[9G");
        kite_thread_join(other);
        kite_thread_free(other);
        terminal.type("\003");
        terminal.take(kPrompt);
        leave(terminal);
    });
}

struct ParserCase {
    const char* name;
    const char* bytes;
    bool timeout;  // the line goes quiet after the bytes
    CliAnsiParserResult last;
};

TEST(CliAnsiParser, DecodesKeysAndSequences) {
    static const ParserCase cases[] = {
        {"plain byte", "a", false, {true, {CliModKeyNo, 'a'}}},
        {"arrow", "\033[A", false, {true, {CliModKeyNo, CliKeyUp}}},
        {"home", "\033[H", false, {true, {CliModKeyNo, CliKeyHome}}},
        {"ctrl+left", "\033[1;5D", false, {true, {CliModKeyCtrl, CliKeyLeft}}},
        {"alt+ctrl+right drops shift", "\033[1;7C", false, {true, {CliModKeyCtrl | CliModKeyAlt, CliKeyRight}}},
        {"alt+x", "\033x", false, {true, {CliModKeyAlt, 'x'}}},
        {"double escape", "\033\033", false, {true, {CliModKeyNo, CliKeyEsc}}},
        {"lone escape", "\033", true, {true, {CliModKeyNo, CliKeyEsc}}},
        {"partial sequence dropped", "\033[1", true, {false, {CliModKeyNo, CliKeyUnrecognized}}},
        {"unknown final", "\033[Z", false, {true, {CliModKeyNo, CliKeyUnrecognized}}},
        {"one then other", "\033[1~", false, {true, {CliModKeyNo, CliKeyUnrecognized}}},
    };
    kite_test::boot_thread([] {
        CliAnsiParser* parser = cli_ansi_parser_alloc();
        for(const ParserCase& c : cases) {
            CliAnsiParserResult result = {false, {0, 0}};
            for(const char* p = c.bytes; *p; p++) {
                result = cli_ansi_parser_feed(parser, *p);
                if(p[1] != '\0' || c.timeout) {
                    EXPECT_FALSE(result.is_done) << c.name;
                }
            }
            if(c.timeout) result = cli_ansi_parser_feed_timeout(parser);
            EXPECT_EQ(result.is_done, c.last.is_done) << c.name;
            EXPECT_EQ(result.result.modifiers, c.last.result.modifiers) << c.name;
            EXPECT_EQ(result.result.key, c.last.result.key) << c.name;
            // Back in the initial state.
            EXPECT_EQ(cli_ansi_parser_feed(parser, 'q').result.key, 'q') << c.name;
        }
        cli_ansi_parser_free(parser);
        g_done = true;
    });
    ASSERT_EQ(kite_test::run_until([] { return g_done; }), sim::RunResult::Done) << kite_test::log();
}

}  // namespace
