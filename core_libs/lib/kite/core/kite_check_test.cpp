// Crash path: report format and order, origins (thread, interrupt, before the
// scheduler), the hooks that lead into it, and the fault handlers' texts.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "firmware_libc.h"
#include "kite_check.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "rtos/rtos.h"

extern "C" {
// Drives each way into the crash path inside a simulated system and compares the log and the crash
// globals with what crash() should leave behind. crash_in_thread stores the body, boots, runs it
// in a named thread and requires a halt; the interrupt and bus fault tests first fill g_vectors
// and then take the same route. Expected reports are built as patterns in which '#' stands for
// digits that vary. Thread bodies and handlers are captureless lambdas, so tests hand them values
// through statics and globals that must be set before the system boots.
void __assert_func(const char* file, int line, const char* func, const char* expression);
// Host builds reach the firmware's own abort and assert hooks under kite_fw_ names, so these calls
// do not end in the host C library.
void kite_fw_abort(void);
void kite_fw_assert_fail(const char* expression, const char* file, unsigned int line, const char* func);
long _write_r(void* reent, int file, const void* data, size_t size);
void assertEFM(const char* file, int line);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
}

namespace {

using kite_test::boot;
using kite_test::halted;
using kite_test::log;
using kite_test::log_contains;
using kite_test::run_until;

// Becomes true only when a body returns, which a crash must prevent.
bool g_done = false;
void (*g_body)() = nullptr;
// Heap figures sampled in the crashing thread right before the check, for comparison with the
// printed ones.
size_t g_heap_total, g_heap_free, g_heap_minimum;

// Gets past g_body() only if the crash path failed to stop the system, so g_done doubles as the
// failure signal.
int32_t thread_body(void*) {
    g_body();
    g_done = true;
    return 0;
}

/* Boots, runs `body` in a thread named `name`, and expects the system to halt. */
void crash_in_thread(const char* name, void (*body)()) {
    g_body = body;
    static const char* thread_name;
    // Assigned separately from the declaration: an initializer on a static would run on the first
    // call only, and later cases would keep the first thread's name.
    thread_name = name;
    boot([] { kite_thread_start(kite_thread_alloc_ex(thread_name, 4096, thread_body, nullptr)); });
    // The predicate also covers a body that returns. ASSERT_EQ leaves only this helper, so the
    // expectations in the calling test still run after a failure here.
    ASSERT_EQ(run_until([] { return g_done; }), sim::RunResult::Halted) << log();
    EXPECT_FALSE(g_done);
}

/* The report from the red marker to the end; '#' stands for a run of (hex) digits. */
std::string report_pattern(const std::string& origin, const std::string& message, bool with_watermark) {
    // The pieces follow the print order of crash(). Callers append the site text to `message`,
    // because the site is printed between the message and the registers. The watermark line is
    // left out for interrupts.
    std::string registers;
    for(int i = 0; i < 12; i++) registers += "\r\n\tr" + std::to_string(i) + " : #";
    return "\r\n\x1b[0;31m[CRASH]" + origin + message + registers + "\r\n\tlr : #" +
           (with_watermark ? "\r\n\tstack watermark: #" : "") +
           "\r\n\t     heap total: #\r\n\t      heap free: #\r\n\t heap watermark: #\r\n\n"
           "No additional crash handler defined.\r\n"
           "\r\nSystem halted. Connect debugger for more info\r\n\x1b[0m\r\n";
}

/* True when the log ends with the last report and that report matches `pattern`. */
bool log_ends_with_report(const std::string& pattern) {
    const std::string& text = log();
    // Searches backwards, so log text before the last report, including a fault handler's red
    // heading, is ignored.
    size_t t = text.rfind("\r\n\x1b[0;31m[CRASH]");
    if(t == std::string::npos) return false;
    for(char expected : pattern) {
        // Takes the whole run of hex digits and needs at least one: "#: false" matches "798:
        // false" by consuming 798 and stopping at the colon. A pattern must not put a hex digit or
        // a letter from a to f right after '#', since the run would already have swallowed it.
        if(expected == '#') {
            size_t digits = t;
            while(t < text.size() && std::isxdigit(static_cast<unsigned char>(text[t]))) t++;
            if(t == digits) return false;
        } else if(t >= text.size() || text[t++] != expected) {
            return false;
        }
    }
    // Reaching the end of the pattern is not enough; any output after the halt text makes the
    // match fail.
    return t == text.size();
}

/* The site line of a check or crash in this file, up to its line number. */
const std::string kHere = "\r\n\tat kite_check_test.cpp:#";

bool log_ends_with_report(const std::string& origin, const std::string& message, bool with_watermark) {
    return log_ends_with_report(report_pattern(origin, message, with_watermark));
}

/* The value printed after "<name>: " (or "<name> : "). */
std::string field(const std::string& name) {
    // Reads the first match in the log, up to the carriage return: "\tr0 " finds "\tr0 : 2" and
    // gives "2". The trailing space in the name keeps r1 from matching r10 or r11. A missing field
    // gives an empty string.
    const std::string& text = log();
    size_t at = text.find(name + ": ");
    if(at == std::string::npos) return "";
    at += name.size() + 2;
    return text.substr(at, text.find('\r', at) - at);
}

TEST(Crash, CheckFailureInANamedThread) {
    crash_in_thread("WifiSrv", [] {
        g_heap_total = memmgr_get_total_heap();
        g_heap_free = memmgr_get_free_heap();
        g_heap_minimum = memmgr_get_minimum_free_heap();
        kite_check(1 + 1 == 3);
    });
    EXPECT_TRUE(log_ends_with_report("[WifiSrv] ", "kite_check failed" + kHere + ": 1 + 1 == 3", true)) << log();
    // r0 carries the message argument (2 stands for "kite_check failed"); no ARM registers on the host.
    EXPECT_EQ(field("\tr0 "), "2");
    EXPECT_EQ(field("\tr5 "), "0");
    // crash() saves the raw argument in register 0 and resolves it to text separately, so the
    // number 2 and the readable message are both available afterwards.
    EXPECT_EQ(__kite_check_registers[0], 2u);
    EXPECT_STREQ(__kite_check_message, "kite_check failed");
    EXPECT_GT(std::stoul(field("\tstack watermark")), 0u);
    // The heap figures agree only as long as nothing allocates or frees between the samples and
    // the report.
    EXPECT_EQ(field("\t     heap total"), std::to_string(g_heap_total));
    EXPECT_EQ(field("\t      heap free"), std::to_string(g_heap_free));
    EXPECT_EQ(field("\t heap watermark"), std::to_string(g_heap_minimum));
    EXPECT_TRUE(halted());
}

struct MessageCase {
    // Also becomes the test name suffix, so it must be unique and made of letters and digits.
    const char* name;
    void (*body)();
    const char* message;
    const char* site;  // the line after the message ('#' for the line number), or "" for none
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class CrashMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(CrashMessage, ReportsTheMessageAndTheSite) {
    crash_in_thread("Worker", GetParam().body);
    EXPECT_TRUE(log_ends_with_report("[Worker] ", std::string(GetParam().message) + GetParam().site, true)) << log();
}

// Checks name their file, line and condition; hooks that know a site name it without directories.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashMessage,
    testing::Values(MessageCase{"Check", [] { kite_check(1 + 1 == 3); }, "kite_check failed",
                                "\r\n\tat kite_check_test.cpp:#: 1 + 1 == 3"},
                    MessageCase{"Assert", [] { kite_assert(false); }, "kite_assert failed",
                                "\r\n\tat kite_check_test.cpp:#: false"},
                    MessageCase{"CrashNull", [] { kite_crash(nullptr); }, "Fatal Error",
                                "\r\n\tat kite_check_test.cpp:#"},
                    MessageCase{"CrashText", [] { kite_crash("Kernel is Dead"); }, "Kernel is Dead",
                                "\r\n\tat kite_check_test.cpp:#"},
                    MessageCase{"KernelAssert", [] { rtos_assert_failed("kernel/tasks.c", 12); }, "FreeRTOS Assert",
                                "\r\n\tat tasks.c:12"},
                    MessageCase{"Abort", [] { kite_fw_abort(); }, "AbortHandler", ""},
                    MessageCase{"AssertFunc", [] { __assert_func("a.c", 3, "f", "x > 0"); }, "x > 0", "\r\n\tat a.c:3"},
                    MessageCase{"AssertFail", [] { kite_fw_assert_fail("ptr != NULL", "/src/b.c", 9, "g"); },
                                "ptr != NULL", "\r\n\tat b.c:9"},
                    MessageCase{"WriteR", [] { _write_r(nullptr, 1, "x", 1); }, "write_r()", ""},
                    MessageCase{"AssertEFM", [] { assertEFM("em.c", 1); }, "AssertEFM", "\r\n\tat em.c:1"},
                    MessageCase{"NMI", [] { NMI_Handler(); }, "NMIHandler", ""},
                    MessageCase{"HardFault", [] { HardFault_Handler(); }, "HardFault", ""},
                    MessageCase{"MemManageNoStatus", [] { MemManage_Handler(); }, "MemManage", ""}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(Crash, TextMessageGoesToRegisterZero) {
    static const char* const kMessage = "custom text";
    crash_in_thread("Worker", [] { kite_crash(kMessage); });
    // Register 0 holds only the low 32 bits of the pointer, so the expected value is narrowed the
    // same way for a 64-bit host.
    EXPECT_EQ(__kite_check_registers[0], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(kMessage)));
    // Compares addresses, not text: resolve_message must hand a real string back unchanged.
    EXPECT_EQ(__kite_check_message, kMessage);
}

TEST(Crash, BeforeTheSchedulerReportsMain) {
    // Crashes inside the boot callback, where no thread is running. The watermark line is still
    // expected, because crash() drops it only in interrupt context.
    boot([] { kite_crash("too early"); });
    EXPECT_EQ(run_until(nullptr), sim::RunResult::Halted);
    EXPECT_TRUE(log_ends_with_report("[main] ", "too early" + kHere, true)) << log();
}

TEST(Crash, InsideALogHandlerStillReportsIt) {
    static bool armed = false;
    crash_in_thread("Logger", [] {
        kite_log_add_handler({[](const uint8_t*, size_t, void*) {
                                  if(armed) {
                                      // Disarmed before crashing, because the report itself goes
                                      // through the log and would otherwise re-enter this branch.
                                      armed = false;
                                      kite_crash("handler failed");
                                  }
                              },
                              nullptr});
        armed = true;
        kite_log_print_format(KiteLogLevelError, "Tag", "line");
    });
    EXPECT_TRUE(log_ends_with_report("[Logger] ", "handler failed" + kHere, true)) << log();
}

TEST(Crash, DebugMonitorReturns) {
    static bool returned = false;
    crash_in_thread("Worker", [] {
        DebugMon_Handler();
        returned = true;
        // Ends the body with a crash, since crash_in_thread requires a halt even though the
        // handler under test returns.
        kite_crash("after");
    });
    EXPECT_TRUE(returned);
}

TEST(Crash, UsageFaultText) {
    crash_in_thread("Worker", [] { UsageFault_Handler(); });
    // No status bit is set, so no cause line appears between the heading and the stack hint. The
    // direct call leaves the origin as the thread, not an interrupt.
    EXPECT_TRUE(log_contains("\r\n\x1b[0;31mUsage fault\r\npossible stack overflow\r\n\x1b[0m\r\n\x1b[0;31m[CRASH]"
                             "[Worker] UsageFault"))
        << log();
}

/* ---- Interrupt context ---- */

CpuVector g_vectors[CPU_VECTOR_COUNT];

/* Runs `isr` as the handler of interrupt line `irq`, raised from a thread. */
void crash_in_interrupt(uint32_t irq, void (*isr)()) {
    static uint32_t line;
    line = irq;
    g_vectors[16 + irq] = isr;
    crash_in_thread("Raiser", [] {
        // The table must be in place before the line is enabled and raised, or the interrupt would
        // not reach `isr`.
        cpu_set_vector_table(g_vectors);
        cpu_nvic_enable_irq(line);
        sim::raise_irq(line);
        vTaskDelay(1);
    });
}

TEST(Crash, FromANamedInterruptHasNoWatermark) {
    crash_in_interrupt(2, [] { kite_check(false); });
    EXPECT_TRUE(log_ends_with_report("[ISR TIMER0] ", "kite_check failed" + kHere + ": false", false)) << log();
}

TEST(Crash, FromAnUnnamedInterruptShowsItsNumber) {
    crash_in_interrupt(9, [] { kite_crash("odd line"); });  // exception 25 has no name
    EXPECT_TRUE(log_ends_with_report("[ISR 25] ", "odd line" + kHere, false)) << log();
}

TEST(Crash, InterruptDuringALogLineLosesTheReport) {
    // The interrupted thread holds the log mutex between its chunks, so the report is dropped, not mixed in.
    static std::string seen;
    g_vectors[16 + 4] = [] { kite_crash("lost"); };
    crash_in_thread("Logger", [] {
        cpu_set_vector_table(g_vectors);
        cpu_nvic_enable_irq(4);
        kite_log_add_handler({[](const uint8_t* data, size_t size, void*) {
                                  std::string chunk(reinterpret_cast<const char*>(data), size);
                                  seen += chunk;
                                  // Pends the interrupt only on the message chunk, so it strikes
                                  // in the middle of the line, after the prefix and before the
                                  // line is complete.
                                  if(chunk == "middle") cpu_nvic_set_pending(4);
                              },
                              nullptr});
        kite_log_print_format(KiteLogLevelError, "Tag", "middle");
    });
    EXPECT_EQ(seen.find("[CRASH]"), std::string::npos) << seen;
    // The global is written whether or not the log accepts output, so the message survives a lost
    // report.
    EXPECT_STREQ(__kite_check_message, "lost");
}

/* ---- Bus fault from a register access ---- */

struct BusFaultCase {
    uint32_t address;
    // Text expected after the status line. The null address case has no line break at its end
    // because the handler prints none there.
    const char* details;
};

void PrintTo(const BusFaultCase& c, std::ostream* os) { *os << std::hex << c.address; }

class CrashBusFault : public testing::TestWithParam<BusFaultCase> {};

TEST_P(CrashBusFault, ListsStatusAndAddress) {
    static uint32_t address;
    address = GetParam().address;
    // Entry 5 is the processor's bus fault exception, so the failed read enters the handler as a
    // real exception and the origin reads "ISR BusFault".
    g_vectors[5] = BusFault_Handler;
    crash_in_thread("Driver", [] {
        cpu_set_vector_table(g_vectors);
        chip_read32(address);  // nothing is mapped there
    });
    const std::string expected = std::string("\r\n\x1b[0;31mBus fault:\r\n - precise data access\r\n") +
                                 GetParam().details + "\x1b[0m\r\n\r\n\x1b[0;31m[CRASH][ISR BusFault] BusFault";
    EXPECT_TRUE(log_contains(expected)) << log();
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashBusFault,
                         testing::Values(BusFaultCase{0x4000ABC0u, " -- at 0x4000abc0\r\n"},
                                         BusFaultCase{0, " -- at 0x0\r\n -- NULL pointer dereference"}),
                         [](const testing::TestParamInfo<BusFaultCase>& info) {
                             // Gives every nonzero address the same name; a second such case would
                             // need a distinct one, as GoogleTest rejects duplicates.
                             return info.param.address == 0 ? std::string("NullAddress") : std::string("Unmapped");
                         });

}  // namespace
