// Log: level filter and decoration, handler list, raw output and its locking rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "kite_log.h"
#include "kite_test_support.h"
#include "rtos/rtos.h"

namespace {

using kite_test::boot;
using kite_test::boot_thread;
using kite_test::log_contains;
using kite_test::run_until;

using kite_test::run_thread;

/* A handler that records each chunk it receives, tagged with its own name. */
struct Recorder {
    std::string name;
    // A pointer, so that several recorders can share one list and the order across handlers stays
    // visible.
    std::vector<std::string>* chunks;
};

// The explicit size matters because a handler gets raw bytes with no promise of a terminator. A
// recorder named "r" stores "r:message"; one with an empty name stores ":message".
void record(const uint8_t* data, size_t size, void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    recorder->chunks->push_back(recorder->name + ":" + std::string(reinterpret_cast<const char*>(data), size));
}

struct FilterCase {
    KiteLogLevel current;
    KiteLogLevel message;
    bool printed;
};

// A message passes when its number is at most the current level: Debug (5) is dropped at Info (4).
// Default (0) passes even at None (1), so None does not silence it.
TEST(Log, LevelFilter) {
    const FilterCase cases[] = {
        {KiteLogLevelInfo, KiteLogLevelDebug, false}, {KiteLogLevelInfo, KiteLogLevelInfo, true},
        {KiteLogLevelInfo, KiteLogLevelError, true},  {KiteLogLevelInfo, KiteLogLevelDefault, true},
        {KiteLogLevelNone, KiteLogLevelError, false}, {KiteLogLevelNone, KiteLogLevelDefault, true},
        {KiteLogLevelTrace, KiteLogLevelTrace, true}, {KiteLogLevelError, KiteLogLevelWarn, false},
    };
    run_thread([&cases] {
        std::vector<std::string> chunks;
        Recorder recorder{"r", &chunks};
        kite_log_add_handler({record, &recorder});
        for(const FilterCase& c : cases) {
            chunks.clear();
            kite_log_set_level(c.current);
            kite_log_print_format(c.message, "Tag", "message");
            // A printed line arrives as prefix, message and line end, so the count is three or,
            // when filtered, zero.
            EXPECT_EQ(chunks.size(), c.printed ? 3u : 0u) << "level " << c.current << " message " << c.message;
        }
    });
}

struct DecorationCase {
    KiteLogLevel level;
    const char* decoration;
};

TEST(Log, LineFormatPerLevel) {
    const DecorationCase cases[] = {
        {KiteLogLevelError, "\x1b[0;31m[E]"}, {KiteLogLevelWarn, "\x1b[0;33m[W]"},  {KiteLogLevelInfo, "\x1b[0;32m[I]"},
        {KiteLogLevelDebug, "\x1b[0;34m[D]"}, {KiteLogLevelTrace, "\x1b[0;35m[T]"}, {KiteLogLevelDefault, "\x1b[0m[ ]"},
    };
    run_thread([&cases] {
        std::vector<std::string> chunks;
        Recorder recorder{"", &chunks};
        kite_log_add_handler({record, &recorder});
        // At the highest level no case is filtered, so each one reaches the recorder.
        kite_log_set_level(KiteLogLevelTrace);
        // Moves the tick count away from zero, so the prefix check proves that the real tick is
        // printed and not a constant.
        vTaskDelay(42);
        for(const DecorationCase& c : cases) {
            chunks.clear();
            kite_log_print_format(c.level, "Wifi", "joined %s on %d", "net", 6);
            // Three chunks: prefix, message, line end.
            ASSERT_EQ(chunks.size(), 3u);
            // The tick is read again after the line was printed, so the comparison relies on no
            // tick passing in between. Default has no letter or colour of its own and shows a
            // blank between the brackets.
            EXPECT_EQ(chunks[0], ":" + std::to_string(xTaskGetTickCount()) + " " + c.decoration + "[Wifi] \x1b[0m");
            EXPECT_EQ(chunks[1], ":joined net on 6");
            EXPECT_EQ(chunks[2], ":\r\n");
        }
    });
}

TEST(Log, SetLevel) {
    run_thread([] {
        EXPECT_EQ(kite_log_get_level(), KiteLogLevelInfo);  // after kite_init
        kite_log_set_level(KiteLogLevelTrace);
        EXPECT_EQ(kite_log_get_level(), KiteLogLevelTrace);
        // Default is turned into Info when it is stored, so reading the level back never gives
        // Default. Starting from Trace makes the change visible.
        kite_log_set_level(KiteLogLevelDefault);
        EXPECT_EQ(kite_log_get_level(), KiteLogLevelInfo);
        kite_log_set_level(KiteLogLevelNone);
        EXPECT_EQ(kite_log_get_level(), KiteLogLevelNone);
    });
}

TEST(Log, SetLevelAboveTraceStopsTheSystem) {
    // 7 is the first value past Trace. The check fails inside the call, so the thread never
    // returns from it.
    boot_thread([] { kite_log_set_level(static_cast<KiteLogLevel>(7)); });
    // There is no condition to wait for; the run is expected to end by the halt itself.
    EXPECT_EQ(run_until(nullptr), sim::RunResult::Halted);
    EXPECT_TRUE(log_contains("[CRASH][Test] kite_check failed")) << kite_test::log();
}

TEST(Log, LevelNames) {
    // Listed in enum order, so the index is the numeric level. The loop checks both directions of
    // the lookup and that the description table follows the same order.
    const char* names[] = {"default", "none", "error", "warn", "info", "debug", "trace"};
    for(int level = 0; level < 7; level++) {
        const char* name = nullptr;
        ASSERT_TRUE(kite_log_level_to_string(static_cast<KiteLogLevel>(level), &name));
        EXPECT_STREQ(name, names[level]);
        KiteLogLevel parsed = KiteLogLevelNone;
        ASSERT_TRUE(kite_log_level_from_string(names[level], &parsed));
        EXPECT_EQ(parsed, level);
        EXPECT_EQ(KITE_LOG_LEVEL_DESCRIPTIONS[level].level, level);
    }
    const char* name = nullptr;
    EXPECT_FALSE(kite_log_level_to_string(static_cast<KiteLogLevel>(7), &name));
    KiteLogLevel level = KiteLogLevelNone;
    // Each string misses an exact match in its own way: different case, extra letters, empty, or
    // only a prefix of "warn".
    for(const char* wrong : {"Warn", "warning", "", "WARN", "war"}) {
        EXPECT_FALSE(kite_log_level_from_string(wrong, &level)) << wrong;
    }
    EXPECT_FALSE(kite_log_level_from_string(nullptr, &level));
    // Failed lookups leave the output parameter alone, so the initial value is still there.
    EXPECT_EQ(level, KiteLogLevelNone);
}

TEST(Log, HandlersNewestFirstWithoutDuplicates) {
    run_thread([] {
        std::vector<std::string> chunks;
        // Both recorders write to the same list, which is what makes the order between the two
        // handlers testable.
        Recorder first{"first", &chunks}, second{"second", &chunks};
        const KiteLogHandler a = {record, &first}, b = {record, &second};
        EXPECT_TRUE(kite_log_add_handler(a));
        // The callback and context equal those already installed, so nothing is added. A second
        // entry would show up below as a doubled "first:x".
        EXPECT_FALSE(kite_log_add_handler(a));
        EXPECT_TRUE(kite_log_add_handler(b));
        kite_log_puts("x");
        kite_log_puts("y");
        // A new handler goes to the head of the list, so second is served before first for each
        // chunk, and "x" reaches both before "y" reaches either.
        EXPECT_EQ(chunks, (std::vector<std::string>{"second:x", "first:x", "second:y", "first:y"}));
        chunks.clear();
        EXPECT_TRUE(kite_log_remove_handler(b));
        EXPECT_FALSE(kite_log_remove_handler(b));
        // Equal means both fields equal: same callback, other context is another handler.
        EXPECT_FALSE(kite_log_remove_handler({record, &second}));
        kite_log_puts("z");
        EXPECT_EQ(chunks, (std::vector<std::string>{"first:z"}));
        // Succeeds because removing b left a in place, and it takes the last pointer to these
        // local recorders out of the list.
        EXPECT_TRUE(kite_log_remove_handler(a));
    });
}

TEST(Log, NullCallbackStopsTheSystem) {
    // The callback is checked before the list is touched, so a null one never becomes a node that
    // later output would call.
    boot_thread([] { kite_log_add_handler({nullptr, nullptr}); });
    EXPECT_EQ(run_until(nullptr), sim::RunResult::Halted);
    EXPECT_TRUE(log_contains("[CRASH][Test] kite_check failed")) << kite_test::log();
}

struct NumberCase {
    uint32_t value;
    const char* hex;
    const char* decimal;
};

TEST(Log, RawNumbers) {
    // Zero must still give one digit. 0x10 tells the two bases apart, 0xF0000000 checks that
    // trailing zeros are kept, and 0xFFFFFFFF gives the longest decimal, ten digits, which
    // together with the terminator fills the 11-byte buffer.
    const NumberCase cases[] = {
        {0, "0", "0"},
        {0x10, "10", "16"},
        {0xDEADBEEF, "deadbeef", "3735928559"},
        {0xF0000000, "f0000000", "4026531840"},
        {0xFFFFFFFF, "ffffffff", "4294967295"},
    };
    run_thread([&cases] {
        std::vector<std::string> chunks;
        Recorder recorder{"", &chunks};
        kite_log_add_handler({record, &recorder});
        for(const NumberCase& c : cases) {
            chunks.clear();
            kite_log_puthex32(c.value);
            kite_log_putu32(c.value);
            // Each number arrives as a single chunk, for example ":10" and then ":16" for 0x10.
            EXPECT_EQ(chunks, (std::vector<std::string>{std::string(":") + c.hex, std::string(":") + c.decimal}));
        }
    });
}

TEST(Log, HandlerMayLogItself) {
    // Static, because the handler must be a lambda without captures to serve as a plain callback.
    static int depth = 0;
    static std::string seen;
    run_thread([] {
        kite_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                  seen.append(reinterpret_cast<const char*>(data), size);
                                  // Only the outermost call logs. The nested line's own chunks
                                  // arrive with depth at 1 and are just recorded; without this
                                  // guard the handler would call itself without end.
                                  if(depth++ == 0) kite_log_print_format(KiteLogLevelError, "Inner", "nested");
                                  depth--;
                              },
                              nullptr});
        kite_log_print_format(KiteLogLevelError, "Outer", "line");
    });
    // The handler logs once per outer chunk (prefix, message, line end); the mutex is recursive, so no deadlock.
    size_t nested = 0;
    // The search covers prefix, message and line end together, so it also shows that a nested line
    // is not split. Moving on by one character finds the next occurrence.
    for(size_t at = seen.find("[Inner] \x1b[0mnested\r\n"); at != std::string::npos;
        at = seen.find("[Inner] \x1b[0mnested\r\n", at + 1)) {
        nested++;
    }
    EXPECT_EQ(nested, 3u) << seen;
    EXPECT_NE(seen.find("[Outer] \x1b[0m"), std::string::npos) << seen;
    EXPECT_NE(seen.find("line"), std::string::npos) << seen;
}

TEST(Log, LinesBeforeTheSchedulerReachHandlers) {
    static bool done = false;
    // This body runs before the scheduler starts, when a log line is written without taking the
    // mutex.
    boot([] {
        kite_log_print_format(KiteLogLevelWarn, "Early", "before %s", "start");
        kite_log_puts("raw early");
        done = true;
    });
    ASSERT_EQ(run_until([] { return done; }), sim::RunResult::Done);
    // The tick count is still 0 at this point, which gives the leading "0" of the prefix.
    EXPECT_TRUE(log_contains("0 \x1b[0;33m[W][Early] \x1b[0mbefore start\r\n")) << kite_test::log();
    EXPECT_TRUE(log_contains("raw early"));
}

/* ---- Interrupt context ---- */

constexpr uint32_t kIrq = 3;  // TIMER1
CpuVector g_vectors[CPU_VECTOR_COUNT];

void isr_logs() {
    // Raw output checks the owner of the log mutex: the bytes go out when it is free and are
    // dropped when a thread is in the middle of a line.
    kite_log_puts("<isr raw>");
    kite_log_print_format(KiteLogLevelError, "Isr", "formatted");  // needs the heap and the mutex: dropped
}

TEST(Log, InterruptWritesRawOnlyAndNeverBetweenAThreadsChunks) {
    static std::string seen;
    run_thread([] {
        g_vectors[16 + kIrq] = isr_logs;
        cpu_set_vector_table(g_vectors);
        cpu_nvic_enable_irq(kIrq);
        kite_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                  std::string chunk(reinterpret_cast<const char*>(data), size);
                                  seen += chunk;
                                  // The interrupt arrives while this thread is inside a log line.
                                  if(chunk == "message") cpu_nvic_set_pending(kIrq);
                              },
                              nullptr});
        // The handler pends the interrupt on the message chunk, while this thread still holds the
        // mutex, so that first raw write is lost.
        kite_log_print_format(KiteLogLevelError, "Thread", "message");
        cpu_nvic_set_pending(kIrq);  // outside any line: raw output goes through
    });
    EXPECT_EQ(seen.find("formatted"), std::string::npos) << seen;
    const size_t line_end = seen.find("message\r\n");
    // Checked first, because the offsets below mean nothing if the line was not found.
    ASSERT_NE(line_end, std::string::npos) << seen;
    // "message" and its line end take 7 + 2 = 9 characters, so the raw text must start right after
    // the finished line.
    EXPECT_EQ(seen.find("<isr raw>"), line_end + 9) << seen;
    // There is no second copy: the write made during the line was dropped, not kept for later.
    EXPECT_EQ(seen.find("<isr raw>", line_end + 10), std::string::npos) << seen;
}

}  // namespace
