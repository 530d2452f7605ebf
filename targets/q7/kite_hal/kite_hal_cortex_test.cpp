// Cycle-counter delays and time-outs, in the simulator's virtual time.
#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "kite_hal_cortex.h"
#include "kite_test_support.h"
#include "rtos/rtos.h"

namespace {

using kite_test::boot_thread;
using kite_test::kMs;
using kite_test::log_contains;
using kite_test::run_until;

// Set by the booted thread as its last step and polled by run_until, so a Done result means the
// whole body ran.
bool g_done = false;
// Nanoseconds in a microsecond, because sim::now_ns counts in nanoseconds.
constexpr uint64_t kUs = 1000;
// One counter period: 2^32 cycles at 180 MHz.
constexpr uint64_t kWrapNs = (uint64_t{1} << 32) * 1000 / (CPU_CORE_CLOCK_HZ / 1000000u);

TEST(HalCortex, DelayLastsTheRequestedTime) {
    // Static because the thread body is a lambda without captures and hands its result back
    // through this variable.
    static uint64_t elapsed_ns = 0;
    boot_thread([] {
        uint64_t start = sim::now_ns();
        kite_hal_cortex_delay_us(1500);
        elapsed_ns = sim::now_ns() - start;
        g_done = true;
    });
    ASSERT_EQ(run_until([] { return g_done; }), sim::RunResult::Done);
    EXPECT_GE(elapsed_ns, 1500 * kUs);
    EXPECT_LT(elapsed_ns, 1510 * kUs);
}

TEST(HalCortex, TimerExpiresAcrossACounterWrap) {
    static uint64_t elapsed_ns = 0;
    static bool expired_at_once = true;
    static uint32_t start = 0, end = 0;
    boot_thread([] {
        // Sleep until about 2 ms before the cycle counter wraps.
        const uint64_t target_tick = (kWrapNs - 2 * kMs) / kMs;
        // kWrapNs is about 23860.9 ms, so target_tick truncates to 23858, some 2.9 ms before the
        // wrap. vTaskDelay takes a relative delay, hence the subtraction of the ticks already
        // elapsed.
        vTaskDelay(static_cast<TickType_t>(target_tick - xTaskGetTickCount()));
        // 5000 us is 900000 cycles at 180 MHz, more than is left before the wrap, so the time-out
        // ends on the far side of it.
        KiteHalCortexTimer timer = kite_hal_cortex_timer_get(5000);
        start = timer.start;
        uint64_t started_ns = sim::now_ns();
        expired_at_once = kite_hal_cortex_timer_is_expired(timer);
        while(!kite_hal_cortex_timer_is_expired(timer)) {}
        elapsed_ns = sim::now_ns() - started_ns;
        end = cpu_cycle_counter();
        g_done = true;
    });
    // The wrap comes after almost 24 s of virtual time, so the limit has to be above that.
    ASSERT_EQ(run_until([] { return g_done; }, 30 * kite_test::kSecond), sim::RunResult::Done);
    EXPECT_GT(start, UINT32_MAX - 4 * 180000u);  // started within 4 ms of the wrap
    EXPECT_LT(end, start);                       // and the counter did wrap
    EXPECT_FALSE(expired_at_once);
    EXPECT_GE(elapsed_ns, 5000 * kUs);
    EXPECT_LT(elapsed_ns, 5010 * kUs);
}

struct RangeCase {
    const char* name;
    void (*body)();
    bool crashes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class HalCortexRange : public testing::TestWithParam<RangeCase> {};

TEST_P(HalCortexRange, LimitIsOneCounterPeriod) {
    boot_thread([] {
        // GetParam is a static member, which is why a lambda without captures can call it.
        GetParam().body();
        g_done = true;
    });
    EXPECT_EQ(run_until([] { return g_done; }), GetParam().crashes ? sim::RunResult::Halted : sim::RunResult::Done);
    // Checked in both directions: a case within the limit must also leave no crash line in the
    // log.
    EXPECT_EQ(log_contains("[CRASH][Test] kite_check failed"), GetParam().crashes);
}

// UINT32_MAX / 180 = 23860929: durations must stay below it.
INSTANTIATE_TEST_SUITE_P(Cases, HalCortexRange,
                         testing::Values(RangeCase{"TimerLongestAllowed", [] { kite_hal_cortex_timer_get(23860928u); },
                                                   false},
                                         RangeCase{"TimerTooLong", [] { kite_hal_cortex_timer_get(23860929u); }, true},
                                         RangeCase{"DelayTooLong", [] { kite_hal_cortex_delay_us(23860929u); }, true}),
                         [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
