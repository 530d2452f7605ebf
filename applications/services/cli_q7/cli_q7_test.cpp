// The `cli` start hook: the global registry built from the command table.
#include "cli_q7.h"

#include <gtest/gtest.h>

#include "kite_record.h"
#include "kite_test_support.h"

namespace {

TEST(CliStartHook, PublishesTheGeneralCommandsOfTheTable) {
    // Static, because the thread body captures nothing.
    static bool done = false;
    kite_test::boot_thread([] {
        cli_on_system_start();
        CliRegistry* registry = static_cast<CliRegistry*>(kite_record_open("cli"));
        // These names come from the build's table. cli_commands_init passes each row's flags and
        // stack size on and gives NULL as the context, which the checks below confirm.
        for(const char* name : {"echo", "uptime", "log", "top", "free", "free_blocks"}) {
            KiteString* key = kite_string_alloc_set_str(name);
            // Zeroed for each name, so a failed lookup shows a null callback and not the previous
            // command's.
            CliRegistryCommand command = {};
            EXPECT_TRUE(cli_registry_get_command(registry, key, &command)) << name;
            EXPECT_EQ(command.stack_depth, 2048u) << name;
            EXPECT_EQ(command.flags, CliCommandFlagDefault) << name;
            EXPECT_EQ(command.context, nullptr) << name;
            EXPECT_NE(command.execute_callback, nullptr) << name;
            kite_string_free(key);
        }
        kite_record_close("cli");
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([] { return done; }), sim::RunResult::Done) << kite_test::log();
}

}  // namespace
