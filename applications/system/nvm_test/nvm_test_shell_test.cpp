// The nvm_test shell on a terminal, over the real store on the flash model.
#include "nvm_test.h"

#include <gtest/gtest.h>

#include <string>

#include "cli_shell.h"
#include "cli_shell_test_support.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "nvm.h"

using cli_test::Terminal;

namespace {

// Runs the nvm_test shell at a simulated terminal and compares the complete output of each line.
// with_nvm_test starts the store and an outer shell, opens the nested one, checks its welcome text
// and runs the test body, then exits to the outer prompt. Lines typed in one body act on the same
// store, so what an earlier line wrote, deleted or erased decides what a later one prints.
const std::string kNvmPrompt = "\r\nnvm_test>: ";
int g_wifi_stand_in;

// The main shell with the command, the command's own shell opened in it.
void with_nvm_test(std::function<void(Terminal&)> body) {
    kite_test::run_thread([body] {
        kite_record_create("wifi", &g_wifi_stand_in);
        // Has to come before the command is typed, because nvm_test_command opens the "nvm" record
        // as its first use of the store.
        nvm_on_system_start();
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "nvm_test", CliCommandFlagDefault, nvm_test_command, nullptr, 2048);
        cli_test::run_shell(registry, [body](Terminal& terminal) {
            terminal.type("nvm_test\r");
            std::string welcome = terminal.take(kNvmPrompt);
            EXPECT_NE(welcome.find("| Welcome to nvm test shell! |\r\n"), std::string::npos) << welcome;
            EXPECT_NE(welcome.find("Read the manual: "), std::string::npos);
            body(terminal);
            terminal.type("exit\r");
            terminal.take("\r\n>: ");
        });
    });
}

std::string run(Terminal& terminal, const std::string& line) { return cli_test::run_line(terminal, line, kNvmPrompt); }

TEST(NvmTestShell, SubCommandsAndTheirRefusals) {
    with_nvm_test([](Terminal& t) {
        // Must run first: it deletes key 65536 and leaves a counter under 65537, and the next two
        // reads depend on exactly that.
        EXPECT_EQ(run(t, "test"), "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10001 OK\r\n");
        EXPECT_EQ(run(t, "read 65536"), "Failed to find key 0x10000\r\n");
        EXPECT_EQ(run(t, "read 65537"), "Failed to read 4 bytes from key 0x10001\r\n") << "a counter is no data";
        // 202 digits are 101 bytes, one over the limit. The 201 digits are over it too, but their
        // odd number is refused first, with the usage text.
        std::string long_hex(202, 'a'), odd_hex(201, 'a');
        // The order of the rows matters. Key 5 is written once and survives the refused writes
        // until erase, while key 6 goes with del, so the same read line expects different output
        // before and after. A byte below 0x10 prints as one digit, which is why 0A 0B reads back
        // as "AB".
        struct Case {
            std::string line, output;
        } cases[] = {
            {"write 5 0a0B", "Wrote 2 bytes to key 0x5\r\n"},
            {"read 5", "Read 2 bytes: AB\r\n"},
            {"write 6 0a", "Wrote 1 bytes to key 0x6\r\n"},
            {"read 6", "Read 1 bytes: A\r\n"},
            {"write 5 abc", "Usage: write <key> <hex data>\r\n"},
            {"write 5", "Usage: write <key> <hex data>\r\n"},
            {"write 5 zz", "Usage: write <key> <hex data>\r\n"},
            {"write 5 " + odd_hex, "Usage: write <key> <hex data>\r\n"},
            {"write 5 " + long_hex, "Data too long: 101 > 100\r\n"},
            {"read", "Usage: read <key>\r\n"},
            {"read -1", "Usage: read <key>\r\n"},
            {"del -3", "Usage: del <key>\r\n"},
            {"del 7", "Failed to find key 0x7\r\n"},
            {"del 6", "Deleted key 0x6\r\n"},
            {"read 6", "Failed to find key 0x6\r\n"},
            {"erase", "Erasing nvm storage...\r\nSuccessfully erased nvm storage\r\n"},
            {"read 5", "Failed to find key 0x5\r\n"},
        };
        for(const auto& c : cases) EXPECT_EQ(run(t, c.line), c.output) << c.line;
    });
}

TEST(NvmTestShell, ReadsTheFirstHundredBytesOfALongerEntry) {
    with_nvm_test([](Terminal& t) {
        std::string hex;
        // 100 pairs are 200 digits, the longest data the write sub-command takes.
        for(int i = 0; i < 100; i++) hex += "1f";
        EXPECT_EQ(run(t, "write 9 " + hex), "Wrote 100 bytes to key 0x9\r\n");
        Nvm* nvm = (Nvm*)kite_record_open("nvm");
        uint8_t longer[150];
        for(auto& b : longer) b = 0x1F;
        // The shell cannot write more than 100 bytes, so the 150-byte entry goes straight into the
        // store and replaces the one under key 9. The read must then show 100 bytes, not 150.
        ASSERT_TRUE(nvm_write(nvm, 9, longer, sizeof(longer)));
        kite_record_close("nvm");
        std::string expected = "Read 100 bytes: ";
        for(int i = 0; i < 100; i++) expected += "1F";
        EXPECT_EQ(run(t, "read 9"), expected + "\r\n");
    });
}

}  // namespace
