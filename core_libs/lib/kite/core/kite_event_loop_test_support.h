/**
 * @file kite_event_loop_test_support.h
 * Shared by the event-loop tests: running a body in a kite thread on the
 * simulated chip and recording what the loop's callbacks saw.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kite_kernel.h"
#include "kite_test_support.h"

namespace kite_event_loop_test {

/** What the callbacks saw, in order; lines are compared as a whole. */
inline std::vector<std::string>& trace() {
    static std::vector<std::string> lines;
    return lines;
}

inline void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void record(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    trace().push_back(line);
}

inline bool& body_done() {
    static bool done = false;
    return done;
}

/** Boots the chip with `body` in the kite thread "Test" without waiting. */
inline void boot(std::function<void()> body) {
    kite_test::boot_thread([body] {
        body();
        body_done() = true;
    });
}

/** Boots, runs `body` in a kite thread and waits (in virtual time) until it returned. */
inline void run(std::function<void()> body, uint64_t limit_ns = 60 * kite_test::kSecond) {
    boot(std::move(body));
    kite_test::run_until([] { return body_done(); }, limit_ns);
    ASSERT_FALSE(kite_test::halted()) << kite_test::log();
    std::string seen;
    for(const std::string& line : trace()) seen += "\n  " + line;
    ASSERT_TRUE(body_done()) << "recorded so far:" << seen;
}

/** Marks the point where a misuse body makes its wrong call. */
inline void misuse() { record("misuse"); }

/**
 * Boots `body`, which must stop the system in the call after misuse(); `message` is the crash text
 * expected in the log.
 */
inline void expect_crash(std::function<void()> body, const std::string& message) {
    kite_test::expect_halt(std::move(body), message);
    EXPECT_EQ(trace(), std::vector<std::string>{"misuse"}) << "the system must stop at the misuse, not before";
}

}  // namespace kite_event_loop_test
