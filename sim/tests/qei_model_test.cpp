// Quadrature decoder: counting from the encoder's phases, and the interrupt
// sequence a turn produces for a driver that reports steps per velocity period.
#include <gtest/gtest.h>

#include <vector>

#include "board_test_support.h"

using namespace board_test;

namespace {

uint32_t qei(uint32_t offset) { return reg(CHIP_QEI_BASE + offset); }

/* The pins and decoder set-up a driver performs. */
void qei_setup(bool with_routes = true) {
    set_reg(CHIP_ULP_PAD_REN, (1u << 9) | (1u << 10));
    set_reg(CHIP_ULP_PAD_CONFIG_REG1, CHIP_PULL_UP << CHIP_PAD_P1_P2_SHIFT);
    for(unsigned pin : {9u, 10u}) {
        set_reg(CHIP_GPIO_CONFIG(CHIP_ULP_GPIO_BASE, pin),
                (6u << CHIP_GPIO_CONFIG_MODE_SHIFT) | CHIP_GPIO_CONFIG_DIRECTION);
    }
    if(with_routes) {
        for(unsigned pin : {73u, 74u}) {
            set_reg(CHIP_HP_PAD_CONFIG(pin), CHIP_PAD_REN | CHIP_PAD_SR);
            set_reg(CHIP_GPIO_CONFIG(CHIP_HP_GPIO_BASE, pin),
                    (3u << CHIP_GPIO_CONFIG_MODE_SHIFT) | CHIP_GPIO_CONFIG_DIRECTION);
        }
    }
    set_reg(CHIP_QEI_BASE + CHIP_QEI_ENCODING_MODE, 1);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_CLK_FREQ, 511);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_DELTA_TIME, 10000);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_VELOCITY_COMPARE, 1);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_POSITION_MATCH, 1);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_INTR_MASK_CLEAR, CHIP_QEI_INTR_POSITION_RESET | CHIP_QEI_INTR_POSITION_MATCH);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_INTR_MASK_SET, CHIP_QEI_INTR_VELOCITY_OVER);
}

/* A driver that reports signed steps: the first at once, then per velocity period, idle after a still period. */
struct StepReporter {
    enum class State { Idle, Start, Rotation } state = State::Idle;
    uint16_t pos = 0;
    struct Report {
        uint64_t ns;
        int delta;
    };
    std::vector<Report> reports;
    uint64_t entered = 0;

    void process(uint16_t position) {
        if(state == State::Idle) {
            pos = 0;
            return;
        }
        const auto delta = static_cast<int16_t>(position - pos);
        if(delta != 0) reports.push_back({entered, delta});
        pos = position;
    }
    void write(uint32_t offset, uint32_t value) { chip_write32(CHIP_QEI_BASE + offset, value); }
    uint16_t position() { return static_cast<uint16_t>(chip_read32(CHIP_QEI_BASE + CHIP_QEI_POSITION)); }

    void irq() {
        entered = sim::now_ns();
        const uint32_t status = chip_read32(CHIP_QEI_BASE + CHIP_QEI_INTR_STATUS);
        const uint32_t first = CHIP_QEI_INTR_POSITION_RESET | CHIP_QEI_INTR_POSITION_MATCH;
        const uint32_t period = CHIP_QEI_INTR_VELOCITY_LESS | CHIP_QEI_INTR_VELOCITY_OVER;
        if((status & first) != 0) {
            if(state == State::Idle) {
                state = State::Start;
                process(position());
                write(CHIP_QEI_INTR_MASK_SET, first);
                write(CHIP_QEI_INTR_MASK_CLEAR, period);
                write(CHIP_QEI_VELOCITY_CTRL, CHIP_QEI_VELOCITY_CTRL_RUN);
                write(CHIP_QEI_INTR_ACK, period);
            }
            write(CHIP_QEI_INTR_ACK, first);
        }
        if((status & CHIP_QEI_INTR_VELOCITY_OVER) != 0) {
            state = State::Rotation;
            process(position());
            write(CHIP_QEI_INTR_ACK, CHIP_QEI_INTR_VELOCITY_OVER);
        }
        if((status & CHIP_QEI_INTR_VELOCITY_LESS) != 0) {
            state = State::Idle;
            process(position());
            write(CHIP_QEI_VELOCITY_CTRL, 0);
            write(CHIP_QEI_INTR_ACK, period);
            write(CHIP_QEI_INTR_MASK_SET, period);
            write(CHIP_QEI_POSITION, 0);
            write(CHIP_QEI_INTR_MASK_CLEAR, first);
        }
    }
};

}  // namespace

TEST(QeiModel, TurnReportsFirstStepAtOnceThenPerPeriodThenRestarts) {
    auto& board = boot();
    qei_setup();
    StepReporter reporter;
    on_irq(CHIP_IRQ_QEI, [&] { reporter.irq(); });

    // One detent (a full quadrature cycle over 1 ms; the count lands on phase A
    // rising, 3/4 into it), then three more within the same velocity period.
    at(1 * kMs, [&] { board.turn_encoder(1, kMs); });
    at(3 * kMs, [&] { board.turn_encoder(3, kMs); });
    run_to(25 * kMs);
    ASSERT_EQ(reporter.reports.size(), 2u);
    EXPECT_EQ(reporter.reports[0].delta, 1);
    EXPECT_EQ(reporter.reports[0].ns, 1750 * kUs);
    EXPECT_EQ(reporter.reports[1].delta, 3);
    EXPECT_NEAR(static_cast<double>(reporter.reports[1].ns), 11750.0 * kUs, 50.0 * kUs);
    // A period without movement: idle again, counter back at 0, waiting for the next first step.
    EXPECT_EQ(reporter.state, StepReporter::State::Idle);
    EXPECT_EQ(qei(CHIP_QEI_POSITION), 0u);
    EXPECT_EQ(qei(CHIP_QEI_VELOCITY_CTRL), 0u);

    // Backwards from rest: the counter wraps below 0 (position reset), reported as -1 at once.
    at(30 * kMs, [&] { board.turn_encoder(-2, kMs); });
    run_to(55 * kMs);
    ASSERT_EQ(reporter.reports.size(), 4u);
    EXPECT_EQ(reporter.reports[2].delta, -1);
    EXPECT_EQ(reporter.reports[2].ns, 31 * kMs);
    EXPECT_EQ(reporter.reports[3].delta, -1);
    EXPECT_NEAR(static_cast<double>(reporter.reports[3].ns), 41000.0 * kUs, 50.0 * kUs);
    EXPECT_EQ(reporter.state, StepReporter::State::Idle);
}

TEST(QeiModel, CountingModesAndVelocity) {
    auto& board = boot();
    qei_setup();
    board.turn_encoder(5, kMs);
    run_to(6 * kMs);
    EXPECT_EQ(qei(CHIP_QEI_POSITION), 5u);
    EXPECT_EQ(qei(CHIP_QEI_DIRECTION), 1u);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_ENCODING_MODE, 3);  // every edge
    board.turn_encoder(-2, kMs);
    run_to(9 * kMs);
    EXPECT_EQ(qei(CHIP_QEI_POSITION), 0xFFFDu);  // 5 - 8, 16 bits
    EXPECT_EQ(qei(CHIP_QEI_DIRECTION), 0u);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_ENCODING_MODE, 2);  // both edges of A
    set_reg(CHIP_QEI_BASE + CHIP_QEI_POSITION, 100);
    board.turn_encoder(3, kMs);
    run_to(13 * kMs);
    EXPECT_EQ(qei(CHIP_QEI_POSITION), 106u);

    // Velocity: counts in the last completed period.
    set_reg(CHIP_QEI_BASE + CHIP_QEI_ENCODING_MODE, 1);
    set_reg(CHIP_QEI_BASE + CHIP_QEI_VELOCITY_CTRL, CHIP_QEI_VELOCITY_CTRL_RUN);
    board.turn_encoder(4, 2 * kMs);
    run_to(sim::now_ns() + 10 * kMs + 1);
    EXPECT_EQ(qei(CHIP_QEI_VELOCITY), 4u);
    run_to(sim::now_ns() + 10 * kMs);
    EXPECT_EQ(qei(CHIP_QEI_VELOCITY), 0u);
    // Masked causes are not recorded.
    EXPECT_EQ(qei(CHIP_QEI_INTR_STATUS) & (CHIP_QEI_INTR_VELOCITY_OVER | CHIP_QEI_INTR_VELOCITY_LESS), 0u);
}

TEST(QeiModel, PhasesReachTheDecoderOnlyThroughTheirRoutes) {
    auto& board = boot();
    qei_setup(false);  // pads set, in-chip routes HP 73/74 left at function 0
    board.turn_encoder(3, kMs);
    run_to(5 * kMs);
    EXPECT_EQ(qei(CHIP_QEI_POSITION), 0u);
    // The pads themselves see the phases.
    board.turn_encoder(1, 4 * kMs);
    run_to(sim::now_ns() + 1500 * kUs);
    EXPECT_EQ(reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 9)), 0u);
    EXPECT_EQ(reg(CHIP_GPIO_BIT_LOAD(CHIP_ULP_GPIO_BASE, 10)), 1u);
}
