/**
 * @file kite_hal_test_support.h
 * Boots the kite core with the HAL on the simulated board for the HAL's tests:
 * the early hardware set-up before the scheduler (as main does), then a test
 * thread that may run the rest of the hardware set-up first.
 *
 * Header only: every .cpp of this directory except *_test.cpp is firmware.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "chip.h"
#include "kite_hal.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "sim/board.h"
#include "sim/sim.h"

namespace kite_hal_test {

enum class Init {
    Early,   /**< only kite_hal_init_early before the scheduler */
    Full,    /**< and kite_hal_init on the test thread */
    Logging, /**< and the log routed to the low-power UART */
};

struct State {
    std::function<void()> body;
    Init init = Init::Full;
    bool done = false;
    std::string uart_log; /**< bytes the board's log UART carried */
};

inline State& state() {
    static State s;
    return s;
}

inline int32_t test_thread(void*) {
    if(state().init != Init::Early) kite_hal_init();
    if(state().init == Init::Logging) kite_hal_init_logging();
    state().body();
    state().done = true;
    return 0;
}

/** Boots the chip and the board; the test then calls run() or kite_test::run_until(). */
inline sim::board::Board& boot(Init init, std::function<void()> body) {
    state().body = std::move(body);
    state().init = init;
    kite_test::boot([] {
        kite_log_set_level(KiteLogLevelDebug);
        kite_hal_init_early();
        KiteThread* thread = kite_thread_alloc_ex("Test", 8192, test_thread, nullptr);
        kite_thread_start(thread);
    });
    sim::board::Board& board = sim::board::Board::setup();
    board.log_sink([](uint8_t byte) { state().uart_log.push_back(static_cast<char>(byte)); });
    return board;
}

/** Runs until the test body has returned (or the CPU halted). */
inline sim::RunResult run(uint64_t limit_ns = 60 * kite_test::kSecond) {
    return kite_test::run_until([] { return state().done; }, limit_ns);
}

inline bool done() { return state().done; }
inline const std::string& uart_log() { return state().uart_log; }

/** Host-side register read, without the CPU's side effects. */
inline uint32_t peek(uint32_t address) { return sim::board::Board::get().chip().bus.read32(address); }

}  // namespace kite_hal_test
