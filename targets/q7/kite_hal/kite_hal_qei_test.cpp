/**
 * @file kite_hal_qei_test.cpp
 * The rotary encoder through the quadrature decoder on the simulated board:
 * the first step at once, then the steps of each 10 ms period, and back to
 * rest after a period without movement.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chip/chip_map.h"
#include "kite_hal_qei.h"
#include "kite_hal_test_support.h"

using kite_hal_test::Init;
using kite_hal_test::peek;

namespace {

struct Report {
    int16_t delta;
    uint64_t at_ns;
};
std::vector<Report> g_reports;
bool g_ready;

void record(int16_t delta, void*) { g_reports.push_back({delta, sim::now_ns()}); }

sim::board::Board& boot_encoder() {
    sim::board::Board& board = kite_hal_test::boot(Init::Full, [] {
        kite_hal_qei_init();
        kite_hal_qei_set_delta_pos_callback(record, nullptr);
        g_ready = true;
        for(;;) kite_delay_ms(1000);
    });
    EXPECT_EQ(kite_test::run_until([] { return g_ready; }), sim::RunResult::Done);
    return board;
}

TEST(KiteHalQei, FirstStepAtOnceThenThePeriodsStepsThenRestartAtZero) {
    sim::board::Board& board = boot_encoder();
    const uint64_t start = sim::now_ns();
    board.turn_encoder(4, 2 * kite_test::kMs);  // four detents 2 ms apart: well within one 10 ms period
    kite_test::run_for(40 * kite_test::kMs);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].delta, 1);
    EXPECT_LT(g_reports[0].at_ns - start, 3 * kite_test::kMs);
    EXPECT_EQ(g_reports[1].delta, 3);
    // At rest again: the counter restarted at 0 and only the first step is reported at once.
    EXPECT_EQ(peek(CHIP_QEI_BASE + CHIP_QEI_POSITION), 0u);
    board.turn_encoder(1);
    kite_test::run_for(40 * kite_test::kMs);
    ASSERT_EQ(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[2].delta, 1);
}

TEST(KiteHalQei, TurningBackFromRestReportsNegativeSteps) {
    sim::board::Board& board = boot_encoder();
    board.turn_encoder(-3, 2 * kite_test::kMs);
    kite_test::run_for(40 * kite_test::kMs);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].delta, -1);
    EXPECT_EQ(g_reports[1].delta, -2);
}

TEST(KiteHalQei, ANullCallbackStopsTheSystem) {
    kite_hal_test::boot(Init::Full, [] { kite_hal_qei_set_delta_pos_callback(nullptr, nullptr); });
    kite_hal_test::run();
    EXPECT_TRUE(kite_test::crashed_at("kite_hal_qei.cpp", "callback != NULL"));
}

}  // namespace
