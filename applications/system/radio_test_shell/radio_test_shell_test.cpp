// The nested test shell, as a user sees it: a command of an outer shell opens it,
// its sub-commands guard their arguments and state, and `exit` stops the application.
#include "radio_test_shell.h"

#include <gtest/gtest.h>

#include <string>

#include "cli_shell.h"
#include "cli_shell_test_support.h"
#include "firmware_libc.h"
#include "kite_test_support.h"

using cli_test::Terminal;

namespace {

// Exercises the nested radio test shell through a small made-up application with a state, a level
// and a mode. An outer shell's command calls radio_test_shell_run with kConfig, which leads to
// fake_start, the fake sub-commands and finally fake_stop. The test types lines and compares the
// printed text, and it follows the application's lifetime through g_stops. The whole session runs
// on a booted thread, while the test itself waits for g_done.
enum { FakeStateIdle = 0, FakeStateRunning = 1 };

// Created by fake_start and deleted by fake_stop, so each opening of the shell begins idle,
// whatever the previous one did.
struct FakeApp {
    int state = FakeStateIdle;
    int level = 0;
    int mode = 0;
};

int g_stops = 0;
bool g_done = false;

void* fake_start(CliShell* shell) {
    // Sent before the context exists; the test waits for this text to know that start has run.
    radio_test_shell_notify(shell, "start_app: %d", 1);
    return new FakeApp();
}

void fake_stop(void* context) {
    g_stops++;
    delete static_cast<FakeApp*>(context);
}

void fake_set_level(PipeSide*, KiteString* args, void* context) {
    FakeApp* app = static_cast<FakeApp*>(context);
    int level = 0;
    // The state is checked before the argument, so once the application runs even a valid level is
    // refused with the state text. The level is stored only when both guards have passed.
    if(!radio_test_shell_check_state(app->state, FakeStateIdle)) return;
    if(!radio_test_shell_read_int(args, 1, 10, &level)) return;
    app->level = level;
    kite_fw_printf("Level set to %d\r\n", level);
}

void fake_set_mode(PipeSide*, KiteString* args, void* context) {
    static const RadioTestShellVariant modes[] = {{"burst", 0}, {"continuous", 1}, {"cw", 2}};
    FakeApp* app = static_cast<FakeApp*>(context);
    // The field can be passed directly because a refused name leaves it unchanged.
    if(!radio_test_shell_read_variant(args, modes, 3, &app->mode)) return;
    kite_fw_printf("Mode set %d\r\n", app->mode);
}

void fake_run(PipeSide*, KiteString*, void* context) {
    // No sub-command sets the state back to idle, so from here on set_level is refused until the
    // shell is opened anew.
    static_cast<FakeApp*>(context)->state = FakeStateRunning;
    kite_fw_printf("Running\r\n");
}

const RadioTestShellCommand kCommands[] = {
    {"set_level", fake_set_level}, {"set_mode", fake_set_mode}, {"run", fake_run}};
const char* const kLines[] = {"Tests a fake radio.", "See the notes."};
// The 2 and the 3 are the lengths of kLines and kCommands. They are written by hand and have to
// follow any change to those arrays.
const RadioTestShellConfig kConfig = {
    "fake_test", "Welcome to fake test shell!", kLines, 2, fake_start, fake_stop, kCommands, 3};

void fake_test_command(PipeSide* pipe, KiteString*, void*) { radio_test_shell_run(pipe, &kConfig); }

const std::string kInner = "\r\nfake_test>: ";
// The bare prompt of the outer shell. It does not occur within kInner, so waiting for it really
// means waiting for the nested shell to end.
const std::string kOuter = "\r\n>: ";

TEST(RadioTestShell, OpensWithItsBoxGuardsItsSubCommandsAndStopsOnExit) {
    kite_test::boot_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "fake_test", CliCommandFlagDefault, fake_test_command, nullptr);
        cli_test::run_shell(registry, [](Terminal& terminal) {
            terminal.type("fake_test\r");
            // Reads on past the first prompt to the notification, since start is called only once
            // the shell is up. The opening therefore holds the box, the lines, the prompt and the
            // notification together.
            std::string opening = terminal.take("[fake_test]\033[0m start_app: 1");
            EXPECT_NE(opening.find("\r\n\r\n+-----------------------------+\r\n"
                                   "| Welcome to fake test shell! |\r\n"
                                   "+-----------------------------+\r\n"
                                   "Tests a fake radio.\r\nSee the notes.\r\n"),
                      std::string::npos)
                << opening;
            EXPECT_NE(opening.find(kInner), std::string::npos) << "the prompt comes before the start's notification";

            // The rows share one FakeApp and run in order. "run" has to stay next to last: it
            // changes the state from 0 to 1, and the last row shows the same line that succeeded
            // in the first row now being refused.
            const struct {
                const char* line;
                const char* shown;
            } cases[] = {
                {"set_level 4", "Level set to 4\r\n"},
                {"set_level", "\033[31mexpected numeric argument\r\n\033[0m"},
                {"set_level x", "\033[31mexpected numeric argument\r\n\033[0m"},
                {"set_level 11", "\033[31margument out of bounds; expected >= 1, <= 10\r\n\033[0m"},
                {"set_level 0", "\033[31margument out of bounds; expected >= 1, <= 10\r\n\033[0m"},
                {"set_mode cw", "Mode set 2\r\n"},
                {"set_mode CW",
                 "\033[31munrecognized variant\r\n\033[0mavailable variants:\r\n burst continuous cw\r\n"},
                {"set_mode",
                 "\033[31mexpected string argument\r\n\033[0mavailable variants:\r\n burst continuous cw\r\n"},
                {"run", "Running\r\n"},
                {"set_level 4", "\033[31minvalid state 1; expected to be in state 0\r\n\033[0m"},
            };
            for(const auto& c : cases) EXPECT_EQ(terminal.run(c.line, kInner), c.shown) << c.line;

            // Still zero after all the sub-commands: stop belongs to leaving the shell, not to the
            // end of a command.
            EXPECT_EQ(g_stops, 0);
            terminal.type("exit\r");
            terminal.take(kOuter);
            EXPECT_EQ(g_stops, 1);
            // The outer shell has its pipe back.
            terminal.type("fake_test\r");
            terminal.take(kInner);
            terminal.type("exit\r");
            terminal.take(kOuter);
            // The second opening got its own start and stop, so the count rises by exactly one per
            // visit.
            EXPECT_EQ(g_stops, 2);
        });
        g_done = true;
    });
    // g_done is set only after the outer shell has finished, so a session that hangs ends in a
    // result other than Done, and the log is printed with it.
    ASSERT_EQ(kite_test::run_until([] { return g_done; }), sim::RunResult::Done) << kite_test::log();
}

}  // namespace
