/*
 * Boots the kite core on the simulated chip, runs it in simulated time and collects its log for
 * tests to inspect. boot() stores its callback in a global and powers the chip on; reset_entry()
 * then sets up the core and the log capture, starts a reclaiming thread, runs the callback and
 * enters the scheduler. boot_thread() stores a second callback as the test thread's body, and
 * run_thread() and expect_halt() build on it. The log and the completion flags are never reset, so
 * a process can boot only once.
 */
#include "kite_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <utility>

#include "kite.h"
#include "kite_log.h"
#include "kite_thread.h"

namespace kite_test {
namespace {

std::string g_log;
std::function<void()> g_before_scheduler;
std::function<void()> g_thread_body;

// Appends by length, so a message split over several calls can still be found as one text.
void capture(const uint8_t* data, size_t size, void*) { g_log.append(reinterpret_cast<const char*>(data), size); }

int32_t reclaimer(void*) { kite_background(); }

void reset_entry() {
    init_core();
    // As the firmware's "Init" thread does after start-up: reclaim finished threads.
    kite_thread_start(kite_thread_alloc_ex("Init", 2048, reclaimer, nullptr));
    // An empty callback is allowed; the chip then starts with "Init" alone.
    if(g_before_scheduler) g_before_scheduler();
    kite_run();
}

int32_t thread_body(void*) {
    g_thread_body();
    return 0;
}

}  // namespace

void init_core() {
    kite_init();
    KiteLogHandler handler = {capture, nullptr};
    kite_log_add_handler(handler);
}

void boot(std::function<void()> before_scheduler, const sim::Options& options) {
    // Must be set before power_on(), since reset_entry() reads it.
    g_before_scheduler = std::move(before_scheduler);
    sim::init(options);
    sim::power_on(reset_entry);
}

void boot_thread(std::function<void()> body, uint32_t stack_size) {
    g_thread_body = std::move(body);
    // Captures by value, because the lambda is kept in a global beyond this call.
    boot([stack_size] {
        KiteThread* thread = kite_thread_alloc_ex("Test", stack_size, thread_body, nullptr);
        kite_thread_start(thread);
    });
}

sim::RunResult run_until(const std::function<bool()>& done, uint64_t limit_ns) {
    // The simulator wants an absolute deadline: at 5 s, a limit of 60 s ends the run at 65 s.
    return sim::run_until(done, sim::now_ns() + limit_ns);
}

sim::RunResult run_for(uint64_t duration_ns) { return sim::run_for(duration_ns); }

bool reached(const std::function<bool()>& done, uint64_t limit_ns) {
    sim::RunResult result = run_until(done, limit_ns);
    EXPECT_EQ(result, sim::RunResult::Done) << log();
    return result == sim::RunResult::Done;
}

void run_ms(uint64_t ms) {
    run_for(ms * kMs);
    // ASSERT returns from this helper alone; the calling test goes on after the failure.
    ASSERT_FALSE(halted()) << log();
}

void run_thread(std::function<void()> body, uint32_t stack_size) {
    // Static, so the capture-free condition can read it and the test thread never writes to a dead
    // stack frame.
    static bool done = false;
    boot_thread(
        [body] {
            body();
            done = true;
        },
        stack_size);
    EXPECT_EQ(run_until([] { return done; }), sim::RunResult::Done) << log();
}

void expect_halt(std::function<void()> body, const std::string& report, uint32_t stack_size) {
    static bool reached_end = false;
    boot_thread(
        [body] {
            body();
            reached_end = true;
        },
        stack_size);
    EXPECT_EQ(run_until([] { return reached_end; }), sim::RunResult::Halted);
    // Tells a halt inside the body from one that came after it had finished.
    EXPECT_FALSE(reached_end);
    EXPECT_TRUE(log_contains(report)) << log();
    // The closing text of the crash report, which shows that the report was not cut short.
    EXPECT_TRUE(log_contains("System halted. Connect debugger for more info")) << log();
}

const std::string& log() { return g_log; }
bool log_contains(const std::string& text) { return g_log.find(text) != std::string::npos; }
bool halted() { return sim::is_halted(); }
bool crashed_with(const std::string& message) { return halted() && log_contains(message); }

bool crashed_at(const std::string& file, const std::string& condition) {
    if(!halted()) return false;
    // The line break and "\tat " pin the start of the name, so "b.c" does not match a report for
    // "ab.c".
    const std::string prefix = "\r\n\tat " + file + ":";
    // For file "a.c" and condition "x" this accepts "\tat a.c:12: x". With an empty condition the
    // line must end right after the number.
    const std::string suffix = (condition.empty() ? "" : ": " + condition) + "\r\n";
    // The same file may appear at several checks, so a mismatch moves the search on instead of
    // ending it.
    for(size_t at = g_log.find(prefix); at != std::string::npos; at = g_log.find(prefix, at + 1)) {
        size_t end = at + prefix.size();
        while(end < g_log.size() && std::isdigit(static_cast<unsigned char>(g_log[end]))) end++;
        // At least one digit is required, and the suffix must follow the last digit directly.
        if(end > at + prefix.size() && g_log.compare(end, suffix.size(), suffix) == 0) return true;
    }
    return false;
}
// Computed from the simulator's clock, so conditions in the host context can use it without
// calling firmware. Part milliseconds are dropped: 2999999 ns gives 2.
uint32_t tick() { return static_cast<uint32_t>(sim::now_ns() / kMs); }

}  // namespace kite_test
