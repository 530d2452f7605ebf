/*
 * Checks how harbor_start brings up services and hooks, on a kernel booted through
 * kite_test::boot_thread and advanced with run_until until a condition holds or the system halts.
 * In the ordering test two services and two hooks append to g_order, so one string shows how the
 * threads interleave. Service bodies loop forever except in the last test, where a returning
 * service must halt the system.
 */
#include <gtest/gtest.h>

#include <string>

#include "harbor.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"

namespace {

TEST(Harbor, EmptyTablesStillLogBothStartLines) {
    bool done = false;
    kite_test::boot_thread([&] {
        harbor_start(nullptr, 0, nullptr, 0);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done; }), sim::RunResult::Done);
    EXPECT_TRUE(kite_test::log_contains("[I][SvcStartup] \x1b[0mStarting 0 services\r\n"));
    EXPECT_TRUE(kite_test::log_contains("[I][SvcStartup] \x1b[0mRunning 0 startup hooks\r\n"));
}

std::string g_order;
void* g_opened = nullptr;
int g_marker;

// Blocks in kite_record_open until a hook creates "cli"; the endless sleep afterwards keeps the
// rule that a service never returns.
int32_t waits_for_cli(void*) {
    g_order += "service;";
    g_opened = kite_record_open("cli");
    g_order += "service resumed;";
    for(;;) kite_delay_ms(1000);
}

int32_t idle_service(void*) {
    g_order += "second;";
    for(;;) kite_delay_ms(1000);
}

void hook_lets_services_run() {
    g_order += "wait;";
    kite_delay_ms(10);
}

void hook_creates_cli() {
    g_order += "hook;";
    kite_record_create("cli", &g_marker);
}

TEST(Harbor, ServicesStartInOrderBeforeTheHooksAndWaitForRecords) {
    static const HarborInternalApplication services[] = {
        {waits_for_cli, "First", "first", 1024},
        {idle_service, "Second", "second", 1024},
    };
    // The waiting hook must come first: it lets First run and block on the record before the
    // second hook creates it.
    static const HarborInternalOnStartHook hooks[] = {hook_lets_services_run, hook_creates_cli};
    bool done = false;
    kite_test::boot_thread([&] {
        kite_log_set_level(KiteLogLevelDebug);  // as main() does
        harbor_start(services, 2, hooks, 2);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([&] { return done && g_opened != nullptr; }), sim::RunResult::Done);
    // Services run at the starter's priority: they get the CPU while a hook waits; the service
    // blocked on the record resumes once the next hook has created it.
    EXPECT_EQ(g_order, "wait;service;second;hook;service resumed;");
    EXPECT_EQ(g_opened, &g_marker);
    EXPECT_TRUE(kite_test::log_contains("Starting 2 services"));
    EXPECT_TRUE(kite_test::log_contains("[D][SvcStartup] \x1b[0mStarting service First\r\n"));
    EXPECT_TRUE(kite_test::log_contains("Running 2 startup hooks"));
    EXPECT_FALSE(kite_test::log_contains("[E]"));
}

int32_t returns(void*) { return 0; }

TEST(Harbor, ServiceThatReturnsStopsTheSystem) {
    static const HarborInternalApplication services[] = {{returns, "Quitter", "quitter", 1024}};
    kite_test::boot_thread([&] { harbor_start(services, 1, nullptr, 0); });
    // The predicate is never true, so the run can end only by the halt or after one second; the
    // result tells which.
    ASSERT_EQ(kite_test::run_until([] { return false; }, kite_test::kSecond), sim::RunResult::Halted);
    EXPECT_TRUE(kite_test::log_contains("[Quitter] Service threads MUST NOT return"));
}

}  // namespace
