// The general commands, run through a shell on a pipe as the remote shell runs them.
#include "cli_commands_common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cli_shell.h"
#include "cli_shell_test_support.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_test_support.h"
#include "kite_thread.h"

using cli_test::Terminal;

namespace {

bool g_done = false;
// The prompt brings its own leading line break. Output that ends without one, such as that of
// uptime, is therefore expected without it, while echo's own line break stays in the result.
const std::string kPrompt = "\r\n>: ";

// Runs the body against a shell that knows just the commands listed here. The limit is simulated
// time in nanoseconds, 60 seconds unless a test has to wait longer.
void with_commands(std::function<void(Terminal&)> body, uint64_t limit_ns = 60 * kite_test::kSecond) {
    kite_test::boot_thread([body] {
        CliRegistry* registry = cli_registry_alloc();
        const struct {
            const char* name;
            CliCommandExecuteCallback callback;
        } commands[] = {{"echo", cli_command_echo}, {"uptime", cli_command_uptime},
                        {"log", cli_command_log},   {"top", cli_command_top},
                        {"free", cli_command_free}, {"free_blocks", cli_command_free_blocks}};
        for(const auto& command : commands) {
            cli_registry_add_command_ex(registry, command.name, CliCommandFlagDefault, command.callback, nullptr, 2048);
        }
        cli_test::run_shell(registry, body, kPrompt);
        g_done = true;
    });
    // The flag is set after the shell has returned, so Done means that the body ran to its end. A
    // hang runs into the limit and shows the log.
    ASSERT_EQ(kite_test::run_until([] { return g_done; }, limit_ns), sim::RunResult::Done) << kite_test::log();
}

/** Runs one command line and returns what it printed (without the echo and the next prompt). */
std::string run(Terminal& terminal, const std::string& line) { return terminal.run(line, kPrompt); }

TEST(CliCommands, EchoPrintsItsArguments) {
    with_commands([](Terminal& terminal) {
        EXPECT_EQ(run(terminal, "echo"), "\r\n");
        // The two spaces must survive: the argument text reaches the command as typed, not split
        // into words and joined again.
        EXPECT_EQ(run(terminal, "echo a  b"), "a  b\r\n");
    });
}

TEST(CliCommands, UptimeSplitsTheSecondsIntoFields) {
    with_commands(
        [](Terminal& terminal) {
            // 1 day, 1 hour, 2 minutes and 3 seconds after the start: the hours restart every day.
            uint32_t target = ((24 + 1) * 3600 + 2 * 60 + 3) * 1000;
            // The target is 90123000 ms, and the time already spent booting is taken off. The
            // extra 10 ms put the reading just past the second, well before the next one.
            kite_delay_ms(target - kite_get_tick() + 10);
            EXPECT_EQ(run(terminal, "uptime"), "Uptime: 01d 01h 02m 03s");
        },
        2 * 86400 * kite_test::kSecond);
}

TEST(CliCommands, LogHelpForUnknownLevel) {
    with_commands([](Terminal& terminal) {
        std::string shown = run(terminal, "log xyz");
        // Found at position 0, so nothing is printed ahead of the help.
        EXPECT_EQ(shown.find("<log> \u2014 start logging"), 0u) << shown;
        size_t lines = 0;
        for(size_t at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at + 1)) lines++;
        EXPECT_EQ(lines, 7u);
        EXPECT_NE(shown.find("<log trace> \u2014 system traces including <log debug> (may impact system "
                             "performance)\r\n"),
                  std::string::npos);
        // The help path returns before the level line and before streaming starts. Otherwise the
        // run would not come back to the prompt without Ctrl+C.
        EXPECT_EQ(shown.find("Current log level"), std::string::npos);
    });
}

// A command line, the level expected while it runs and the name it should print for that level.
struct LogCase {
    const char* line;
    KiteLogLevel while_running;
    const char* name;
};

TEST(CliCommands, LogStreamsUntilCtrlCAndRestoresTheLevel) {
    static const LogCase cases[] = {
        {"log debug", KiteLogLevelDebug, "debug"},
        {"log", KiteLogLevelWarn, "warn"},
    };
    with_commands([](Terminal& terminal) {
        for(const LogCase& c : cases) {
            // Both cases start from warn, so a debug level left behind by the first would be
            // noticed.
            kite_log_set_level(KiteLogLevelWarn);
            terminal.type(std::string(c.line) + "\r");
            // The sink is added before this text is printed, so once it has arrived the probe
            // below cannot come too early.
            EXPECT_NE(terminal.take("Press CTRL+C to stop...\r\n")
                          .find(std::string("Current log level: ") + c.name +
                                "\r\nUse <log ?> to list available log "
                                "levels\r\n"),
                      std::string::npos);
            EXPECT_EQ(kite_log_get_level(), c.while_running);
            // A warning passes at both the warn and the debug level, so one probe serves both
            // cases.
            kite_log_print_format(KiteLogLevelWarn, "Probe", "streamed line");
            // Taken in two steps, so whatever the log format puts between the tag and the text
            // does not matter.
            terminal.take("[Probe] ");
            terminal.take("streamed line\r\n");
            terminal.type("\003");
            // The prompt comes back after the command has returned, so the level can be read
            // without a race.
            terminal.take(kPrompt);
            EXPECT_EQ(kite_log_get_level(), KiteLogLevelWarn) << c.line;
            // The sink is gone: nothing more reaches the terminal.
            kite_log_print_format(KiteLogLevelWarn, "Probe", "not streamed");
            // The exact match would fail if the line logged just before had been streamed ahead of
            // it.
            EXPECT_EQ(run(terminal, "echo next"), "next\r\n");
        }
    });
}

TEST(CliCommands, TopZeroPrintsOnePage) {
    with_commands([](Terminal& terminal) {
        std::string page = run(terminal, "top 0");
        // An interval of 0 prints the page without moving the cursor home.
        EXPECT_EQ(page.find("\033[1;1H"), std::string::npos);
        EXPECT_EQ(page.find("Threads: "), 0u) << page;
        EXPECT_NE(page.find("\r\nHeap: total "), std::string::npos);
        EXPECT_NE(page.find("AppID             Name                 State       Prio  Stack start  Stack  "
                            "Stack Min    Heap  %CPU\033[0K\r\n"),
                  std::string::npos)
            << page;
        // The shell and the command it runs are separate threads, so both must be listed.
        EXPECT_NE(page.find(" CliShell "), std::string::npos) << page;
        EXPECT_NE(page.find(" top "), std::string::npos) << page;
        // The closing erase sequence is four characters long: escape, bracket, 0 and J.
        EXPECT_EQ(page.substr(page.size() - 4), "\033[0J");
    });
}

TEST(CliCommands, TopRefreshesUntilCtrlC) {
    with_commands([](Terminal& terminal) {
        terminal.type("top 200\r");
        uint32_t first = 0;
        for(int page = 0; page < 3; page++) {
            terminal.take("\033[1;1HThreads: ");
            if(page == 0) first = kite_get_tick();
            terminal.take("\033[0J");
        }
        // The clock starts at the first of three pages, so two waits of 200 ms lie between, 400 ms
        // at least.
        EXPECT_GE(kite_get_tick() - first, 400u);
        terminal.type("\003");  // seen at the next refresh
        terminal.take(kPrompt);
    });
}

TEST(CliCommands, MemoryFigures) {
    with_commands([](Terminal& terminal) {
        std::string shown = run(terminal, "free");
        // In the order they are printed, since the loop walks the output line by line from the
        // start.
        const char* labels[] = {"Free heap size: ",     "Total heap size: ", "Minimum heap size: ",
                                "Maximum heap block: ", "Pool free: ",       "Maximum pool block: "};
        size_t at = 0;
        for(const char* label : labels) {
            size_t end = shown.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << shown;
            std::string line = shown.substr(at, end - at);
            EXPECT_EQ(line.find(label), 0u) << line;
            // A line longer than its label has a figure behind it.
            EXPECT_GT(line.size(), strlen(label)) << line;
            at = end + 2;
        }
        // Every byte was used up, so no further line follows the six.
        EXPECT_EQ(at, shown.size()) << shown;
        // The other figures can move while threads and buffers come and go, so just the total is
        // compared by value.
        EXPECT_NE(shown.find("Total heap size: " + std::to_string(memmgr_get_total_heap()) + "\r\n"),
                  std::string::npos);

        std::string blocks = run(terminal, "free_blocks");
        // Addresses and sizes differ from run to run, so just the fixed letters of a block line
        // are checked.
        EXPECT_EQ(blocks.find("A "), 0u) << blocks;
        EXPECT_NE(blocks.find(" S "), std::string::npos);
    });
}

}  // namespace
