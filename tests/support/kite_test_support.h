/**
 * @file kite_test_support.h
 * Booting the kite core on the simulated chip for tests, and observing it.
 *
 * A test powers the chip on once (one chip per process: the test main runs each
 * test case in its own process), then runs it in virtual time until a
 * condition holds. Conditions are checked in the host context while the chip
 * idles or crosses a tick boundary; they may read test variables but must not
 * call firmware code.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/sim.h"

namespace kite_test {

constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kSecond = 1000 * kMs;

/**
 * Powers the chip on with a reset entry that runs kite_init(), installs the log
 * capture, calls `before_scheduler` (on the reset stack: create threads here) and
 * then kite_run().
 */
void boot(std::function<void()> before_scheduler, const sim::Options& options = sim::Options());

/** Boots and runs `body` in a kite thread "Test" of normal priority. */
void boot_thread(std::function<void()> body, uint32_t stack_size = 4096);

/** Boots, runs `body` in the test thread and expects it to finish (60 s of simulated time). */
void run_thread(std::function<void()> body, uint32_t stack_size = 4096);
/** Boots, runs `body` in the test thread and expects the system to stop, with `report` in its log and
 * the whole crash report out, before `body` ends. */
void expect_halt(std::function<void()> body, const std::string& report, uint32_t stack_size = 4096);

/** Runs until `done` or the CPU halts or `limit_ns` of simulated time pass (from now). */
sim::RunResult run_until(const std::function<bool()>& done, uint64_t limit_ns = 60 * kSecond);
/** Runs for `duration_ns` of simulated time. */
sim::RunResult run_for(uint64_t duration_ns);
/** Runs until `done`; false, with a test failure showing the log, when the chip halts or `limit_ns` pass. */
bool reached(const std::function<bool()>& done, uint64_t limit_ns = 20 * kSecond);
/** Runs for `ms` of simulated time; a test failure showing the log if the chip halts. */
void run_ms(uint64_t ms);

/** Everything the log handlers received since boot (raw bytes, decorations included). */
const std::string& log();
bool log_contains(const std::string& text);
/** Runs on the reset stack: kite_init() and the log capture, without starting the scheduler. */
void init_core();

/** True once the CPU halted (a crash report was printed). */
bool halted();
/** True once the CPU halted with a report that contains `message`. */
bool crashed_with(const std::string& message);
/** True once the CPU halted at the check `condition` of `file`, at any line: the report's
 * "\tat <file>:<line>: <condition>" line (without ": <condition>" for an empty one). */
bool crashed_at(const std::string& file, const std::string& condition);

/** The kernel tick (simulated milliseconds since the scheduler started). */
uint32_t tick();

}  // namespace kite_test
