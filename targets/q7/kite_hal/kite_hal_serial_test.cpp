/**
 * @file kite_hal_serial_test.cpp
 * Serial ports and their control on the simulated board: port ownership, log
 * routing, polled sends with time-outs, DMA in both directions, port interrupts.
 * The intercom port (USART0) talks to the board's host end; the log port's
 * output is the board's log sink.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_bus.h"
#include "kite_hal_serial.h"
#include "kite_hal_serial_control.h"
#include "kite_hal_test_support.h"
#include "kite_kernel.h"

using kite_hal_test::Init;

namespace {

// The highest rate the driver accepts; BaudRateSupportBounds shows that one baud more is refused.
constexpr uint32_t kIntercomBaud = 11250000;

using kite_test::crashed_at;
using kite_test::crashed_with;

bool uart_log_contains(const std::string& text) { return kite_hal_test::uart_log().find(text) != std::string::npos; }

/* Runs until the log UART has carried `text`. */
bool wait_uart_log(const std::string& text) {
    // Needed because a log line can still be on its way through the UART when the test body has
    // already returned.
    return kite_test::run_until([&] { return uart_log_contains(text); }) == sim::RunResult::Done;
}

/* The host's view of the intercom port. */
struct Host {
    // Filled by the board's callbacks and read by both the test bodies and the final checks.
    // Several tests compare its totals exactly, so it must be empty when a test begins.
    std::vector<uint8_t> received;
    size_t arrived = 0; /**< host bytes that reached the device */
};
Host g_host;

// The board exists only after boot, so the host callbacks are attached afterwards. That is early
// enough, as the body does not run until the test calls run().
sim::board::Board& boot_with_host(Init init, std::function<void()> body) {
    sim::board::Board& board = kite_hal_test::boot(init, std::move(body));
    board.on_host_receive([](uint8_t byte) { g_host.received.push_back(byte); });
    board.on_host_sent([] { g_host.arrived++; });
    return board;
}

// Acquiring only grants ownership, so the port is initialised here as well. RTS/CTS flow control
// is what lets a test hold the transmitter back with set_host_ready(false).
KiteHalSerialHandle* open_intercom_port() {
    KiteHalSerialHandle* handle = kite_hal_serial_control_acquire(KiteHalSerialIdUsart0);
    kite_check(handle != nullptr);
    kite_hal_serial_init(handle, kIntercomBaud);
    kite_hal_serial_set_hw_flow_control(handle, KiteHalSerialHwFlowControlRtsCts);
    return handle;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    // Wraps modulo 256: seed 1 gives 1, 8, 15 and so on. As 7 is odd, values repeat only after 256
    // bytes, so a lost or shifted byte shows up in a comparison.
    for(size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

/* ---- Baud rates and log configuration ---- */

TEST(KiteHalSerial, BaudRateSupportBounds) {
    struct Case {
        uint32_t baud;
        bool supported;
    };
    // Each limit is paired with the value one baud outside it: 9600 with 9599, and 11250000 with
    // 11250001.
    static const Case cases[] = {{9599, false}, {9600, true}, {230400, true}, {11250000, true}, {11250001, false}};
    // Static so that the lambda, which captures nothing, can fill it on the simulated thread. The
    // expectations are then checked outside, after the run.
    static std::vector<bool> results;
    kite_hal_test::boot(Init::Full, [] {
        KiteHalSerialHandle* handle = kite_hal_serial_control_acquire(KiteHalSerialIdUart1);
        for(const Case& c : cases) results.push_back(kite_hal_serial_is_baud_rate_supported(handle, c.baud));
    });
    // Must be fatal to the test: if the body did not finish, results could be shorter than cases
    // and the loop below would read past its end.
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    for(size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(results[i], cases[i].supported) << cases[i].baud;
}

struct BadLogConfig {
    const char* name;
    // A plain integer, so that a case can hold a value which is no valid port id; the test casts
    // it just before the call.
    uint32_t id;
    uint32_t baud;
    // Compared with the text of the failed condition, so rewording that kite_check means changing
    // this string too.
    const char* check;  // the condition of kite_hal_serial_control.cpp that fires
};

class KiteHalSerialLogConfig : public testing::TestWithParam<BadLogConfig> {};

TEST_P(KiteHalSerialLogConfig, StopsTheSystem) {
    static BadLogConfig config;
    // Assigned separately from the declaration, because a static initialiser runs once and would
    // keep the first case for all later parameters.
    config = GetParam();
    kite_hal_test::boot(Init::Full, [] {
        kite_hal_serial_control_set_logging_config(static_cast<KiteHalSerialId>(config.id), config.baud);
    });
    // The result is not asserted, since the system is expected to stop. That done() stays false
    // shows the body never got past the call.
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_serial_control.cpp", config.check)) << kite_test::log();
}

// The two rate cases share this text because a single kite_check covers both ends of the range.
constexpr const char* kBaudInRange =
    "baud_rate >= KITE_HAL_SERIAL_LOG_BAUD_MIN && baud_rate <= KITE_HAL_SERIAL_LOG_BAUD_MAX";

// 4,000,001 baud is refused for the log although the port itself could run at it.
INSTANTIATE_TEST_SUITE_P(Cases, KiteHalSerialLogConfig,
                         testing::Values(BadLogConfig{"AboveLogLimit", KiteHalSerialIdUlpuart, 4000001, kBaudInRange},
                                         BadLogConfig{"BelowLogLimit", KiteHalSerialIdUlpuart, 9599, kBaudInRange},
                                         BadLogConfig{"UnknownPort", 4, 230400, "(unsigned)id <= KiteHalSerialIdMax"}),
                         [](const testing::TestParamInfo<BadLogConfig>& info) { return info.param.name; });

// Init::Early skips kite_hal_init, so the control object does not exist. The port and rate are
// valid, so the call passes the argument checks and reaches the early return.
TEST(KiteHalSerialControl, LogConfigBeforeInitDoesNothing) {
    kite_hal_test::boot(Init::Early,
                        [] { kite_hal_serial_control_set_logging_config(KiteHalSerialIdUlpuart, 230400); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_FALSE(kite_test::halted());
}

TEST(KiteHalSerialControl, AcquireBeforeInitStopsTheSystem) {
    // The id is valid, so acquire's own check passes and the null check in the shared request
    // function is the one that fires.
    kite_hal_test::boot(Init::Early, [] { kite_hal_serial_control_acquire(KiteHalSerialIdUart1); });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_at("kite_hal_serial_control.cpp", "kite_hal_serial_control != NULL"));
}

TEST(KiteHalSerialControl, SecondInitStopsTheSystem) {
    // Init::Full has already run kite_hal_init on this thread, so this is the second creation of
    // the control object.
    kite_hal_test::boot(Init::Full, [] { kite_hal_serial_control_init(); });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_at("kite_hal_serial_control.cpp", "kite_hal_serial_control == NULL"));
}

TEST(KiteHalSerialControl, LogPortNoneSilencesTheLogAndPowersThePortDown) {
    static bool clock_on_before, clock_on_after;
    kite_hal_test::boot(Init::Logging, [] {
        kite_log_print_format(KiteLogLevelInfo, "Test", "still routed");
        // The UART's bus clock stands for the port being powered: on while the log uses it, off
        // once the port has been deinitialised.
        clock_on_before = kite_hal_bus_is_enabled(KiteHalBusUlpPCLK_UART);
        // The rate has no use without a port but must still lie within the log limits, or the call
        // would stop the system. It returns only after the old port has drained and closed, so the
        // clock can be read soon after.
        kite_hal_serial_control_set_logging_config(KiteHalSerialIdMax, 230400);
        kite_log_print_format(KiteLogLevelInfo, "Test", "goes nowhere");
        clock_on_after = kite_hal_bus_is_enabled(KiteHalBusUlpPCLK_UART);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    // Extra time after the body, so that text wrongly sent to the port would have arrived before
    // its absence is checked.
    kite_test::run_for(10 * kite_test::kMs);
    // The line written just before the switch is not cut off.
    EXPECT_TRUE(uart_log_contains("still routed\r\n"));
    EXPECT_FALSE(uart_log_contains("goes nowhere"));
    // The line was still logged and is visible to the test's own log; only the route to the UART
    // is gone.
    EXPECT_TRUE(kite_test::log_contains("goes nowhere"));
    EXPECT_TRUE(clock_on_before);
    EXPECT_FALSE(clock_on_after);
}

/* ---- Ownership ---- */

TEST(KiteHalSerialControl, AcquiringTheLogPortStopsTheLogAndReleasingRestartsItAtItsRate) {
    static KiteHalSerialHandle* first;
    static KiteHalSerialHandle* second;
    static bool busy_while_held, busy_after;
    kite_hal_test::boot(Init::Logging, [] {
        kite_hal_serial_control_set_logging_config(KiteHalSerialIdUlpuart, 115200);
        first = kite_hal_serial_control_acquire(KiteHalSerialIdUlpuart);
        // Asked from the same thread that holds the port: ownership belongs to the handle and not
        // to a thread, so the answer is still null.
        second = kite_hal_serial_control_acquire(KiteHalSerialIdUlpuart);
        busy_while_held = kite_hal_serial_control_is_busy(KiteHalSerialIdUlpuart);
        kite_log_print_format(KiteLogLevelInfo, "Test", "while held");
        kite_hal_serial_control_release(first);
        busy_after = kite_hal_serial_control_is_busy(KiteHalSerialIdUlpuart);
        kite_log_print_format(KiteLogLevelInfo, "Test", "after release");
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    // Waiting for the later line first makes the check for "while held" meaningful, as that text
    // would have come out earlier.
    ASSERT_TRUE(wait_uart_log("after release\r\n"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, KiteHalSerialIdUlpuart);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(busy_while_held);
    EXPECT_FALSE(busy_after);
    EXPECT_FALSE(first->in_use);
    EXPECT_FALSE(uart_log_contains("while held"));
    // The body never initialises the port itself, so this rate can only come from the log being
    // reopened with its stored configuration.
    EXPECT_EQ(sim::board::Board::get().chip().ulp_uart.baud(), 115200u);
}

TEST(KiteHalSerialControl, APortReleasedWithoutInitIsFreeAgain) {
    static KiteHalSerialHandle* again;
    kite_hal_test::boot(Init::Full, [] {
        // Release deinitialises the port even though nobody initialised it, and that must do no
        // harm.
        kite_hal_serial_control_release(kite_hal_serial_control_acquire(KiteHalSerialIdUart1));
        again = kite_hal_serial_control_acquire(KiteHalSerialIdUart1);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_NE(again, nullptr);
}

TEST(KiteHalSerialControl, ReleasingAFreeHandleStopsTheSystem) {
    kite_hal_test::boot(Init::Full, [] {
        KiteHalSerialHandle* handle = kite_hal_serial_control_acquire(KiteHalSerialIdUart1);
        kite_hal_serial_control_release(handle);
        // The handle still points into the port array, so the range check passes and the in_use
        // check is the one that stops the second release.
        kite_hal_serial_control_release(handle);
    });
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_serial_control.cpp", "handle->in_use"));
}

/* ---- Port misuse ---- */

TEST(KiteHalSerial, InitialisingAPortTwiceStopsTheSystem) {
    kite_hal_test::boot(Init::Full, [] {
        KiteHalSerialHandle* handle = kite_hal_serial_control_acquire(KiteHalSerialIdUart1);
        kite_hal_serial_init(handle, 115200);
        // The port must be deinitialised between two calls; even the same rate is not accepted as
        // a repeat.
        kite_hal_serial_init(handle, 115200);
    });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_at("kite_hal_serial.cpp", "serial->handle == NULL"));
}

TEST(KiteHalSerial, AnUnknownPortStopsTheSystem) {
    // Built by hand because acquire would refuse such an id. It therefore reaches the port
    // driver's own check without passing through the control thread.
    static KiteHalSerialHandle bogus = {7, true};
    kite_hal_test::boot(Init::Full, [] { kite_hal_serial_init(&bogus, 115200); });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_with("Invalid serial id"));
}

TEST(KiteHalSerial, TheLowPowerUartHasNoDma) {
    static uint8_t byte;
    kite_hal_test::boot(Init::Full, [] {
        KiteHalSerialHandle* handle = kite_hal_serial_control_acquire(KiteHalSerialIdUlpuart);
        kite_hal_serial_init(handle, 115200);
        // The port is properly acquired and initialised, so the only thing left to fail is the
        // missing DMA channel.
        kite_hal_serial_dma_tx(handle, &byte, 1);
    });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_at("kite_hal_serial.cpp", "channel != KITE_HAL_SERIAL_NO_DMA"));
}

/* ---- Polled transfers ---- */

TEST(KiteHalSerial, PolledSendStopsWhenItsTimeoutRunsOutAndForeverWaitsForTheHost) {
    static size_t timed_out, immediate, forever;
    static bool drained_early, drained_late;
    static uint32_t timeout_ms_taken, forever_done_at;
    static std::vector<uint8_t> data = pattern(96, 1);
    sim::board::Board& board = boot_with_host(Init::Full, [] {
        KiteHalSerialHandle* handle = open_intercom_port();
        uint32_t start = kite_get_tick();
        // With the host not ready, only a FIFO's worth is accepted before the 5 ms run out. For a
        // FIFO of 16 the call returns 16 of the 64 bytes.
        timed_out = kite_hal_serial_tx(handle, data.data(), 64, 5);
        timeout_ms_taken = kite_get_tick() - start;
        // Continues at the first byte not yet taken. The FIFO is still full, so a zero timeout
        // gets nothing in.
        immediate = kite_hal_serial_tx(handle, data.data() + timed_out, 8, 0);
        drained_early = kite_hal_serial_tx_wait_complete(handle, 2);
        // Sends the whole remainder, 80 of 96 bytes if 16 were taken before. It can finish only
        // once the host becomes ready at 100 ms, which forever_done_at confirms.
        forever = kite_hal_serial_tx(handle, data.data() + timed_out, data.size() - timed_out, KiteWaitForever);
        forever_done_at = kite_get_tick();
        drained_late = kite_hal_serial_tx_wait_complete(handle, 100);
    });
    // Set before the run starts, so that not even the first byte leaves the device early.
    board.set_host_ready(false);  // the host holds the device's transmitter back
    sim::schedule_at(100 * kite_test::kMs, [&board] { board.set_host_ready(true); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    kite_test::run_for(kite_test::kMs);

    EXPECT_EQ(timed_out, CHIP_UART_FIFO_DEPTH);  // what fitted into the FIFO
    EXPECT_GE(timeout_ms_taken, 5u);
    EXPECT_EQ(immediate, 0u);  // a timeout of 0 takes only what fits now
    EXPECT_FALSE(drained_early);
    EXPECT_EQ(forever, data.size() - timed_out);
    EXPECT_GE(forever_done_at, 100u);
    EXPECT_TRUE(drained_late);
    // The three sends must join without a gap or a repeat, which proves that the returned counts
    // are exact.
    EXPECT_EQ(g_host.received, data);
}

TEST(KiteHalSerial, PolledReceiveAndClear) {
    static std::string first;
    // Starts as true so that the final expectation can pass only if the body really reached the
    // clear and stored a new value.
    static bool available_after_clear = true;
    sim::board::Board& board = boot_with_host(Init::Full, [] {
        KiteHalSerialHandle* handle = open_intercom_port();
        while(g_host.arrived < 3) kite_delay_ms(1);
        while(kite_hal_serial_rx_available(handle)) first.push_back(static_cast<char>(kite_hal_serial_rx(handle)));
        while(g_host.arrived < 6) kite_delay_ms(1);
        // Called once all of "xyz" has arrived and none of it has been read, so the clear has
        // three bytes to discard.
        kite_hal_serial_clear(handle, KiteHalSerialDirectionRx);
        available_after_clear = kite_hal_serial_rx_available(handle);
    });
    sim::schedule_at(50 * kite_test::kMs, [&board] { board.host_send(reinterpret_cast<const uint8_t*>("abc"), 3); });
    // The 10 ms gap lets the body empty the FIFO of "abc" first, so that the two groups do not
    // mix.
    sim::schedule_at(60 * kite_test::kMs, [&board] { board.host_send(reinterpret_cast<const uint8_t*>("xyz"), 3); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(first, "abc");
    EXPECT_FALSE(available_after_clear);
}

/* ---- DMA ---- */

struct DmaEvents {
    int rx = 0;
    int tx = 0;
    uint32_t rx_event = 0;
    size_t arrived_at_rx = 0;  /**< host bytes arrived when the rx event came */
    size_t received_at_tx = 0; /**< bytes the host had when the tx event came */
};
DmaEvents g_dma;

void dma_rx_callback(KiteHalSerialHandle*, KiteHalSerialRxEvent event, void*) {
    g_dma.rx++;
    g_dma.rx_event = event;
    g_dma.arrived_at_rx = g_host.arrived;
}

void dma_tx_callback(KiteHalSerialHandle*, KiteHalSerialTxEvent event, void*) {
    // Only completions are counted, while the host's byte count is recorded at whichever event
    // came last.
    if(event == KiteHalSerialTxEventComplete) g_dma.tx++;
    g_dma.received_at_tx = g_host.received.size();
}

// Static storage, so it starts as zeros; the early-stop test relies on that to see that nothing
// was written past its 512 bytes.
uint8_t g_rx_buffer[KITE_HAL_SERIAL_DMA_MAX];

TEST(KiteHalSerial, DmaReceiveSignalsOnlyAfterTheLastByte) {
    static std::vector<uint8_t> data = pattern(KITE_HAL_SERIAL_DMA_MAX, 3);
    sim::board::Board& board = boot_with_host(Init::Full, [] {
        KiteHalSerialHandle* handle = open_intercom_port();
        // The callbacks are set before the transfer starts, so that its completion cannot be
        // missed.
        kite_hal_serial_set_callback(handle, dma_tx_callback, dma_rx_callback, nullptr);
        kite_hal_serial_dma_rx_start(handle, g_rx_buffer, sizeof(g_rx_buffer));
        while(g_dma.rx == 0) kite_delay_ms(1);
    });
    sim::schedule_at(50 * kite_test::kMs, [&board] { board.host_send(data.data(), data.size()); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_dma.rx, 1);
    EXPECT_EQ(g_dma.rx_event, KiteHalSerialRxEventData);
    // Had the event come early, the snapshot would be smaller than the transfer size.
    EXPECT_EQ(g_dma.arrived_at_rx, data.size());
    EXPECT_EQ(std::memcmp(g_rx_buffer, data.data(), data.size()), 0);
}

TEST(KiteHalSerial, DmaReceiveStoppedEarlyKeepsItsBytesAndSignalsNothing) {
    static std::vector<uint8_t> data = pattern(512, 5);
    static bool more_in_fifo;
    sim::board::Board& board = boot_with_host(Init::Full, [] {
        KiteHalSerialHandle* handle = open_intercom_port();
        kite_hal_serial_set_callback(handle, dma_tx_callback, dma_rx_callback, nullptr);
        // Asks for the full buffer although only 512 bytes follow, so the transfer is still open
        // when it is stopped.
        kite_hal_serial_dma_rx_start(handle, g_rx_buffer, sizeof(g_rx_buffer));
        while(g_host.arrived < 512) kite_delay_ms(1);
        kite_hal_serial_dma_rx_stop(handle);
        while(g_host.arrived < 515) kite_delay_ms(1);
        // The three bytes of "end" arrive after the stop, so they must wait in the FIFO for a
        // polled read.
        more_in_fifo = kite_hal_serial_rx_available(handle);
        // Leaves time for a late callback to show itself before the test checks that none came.
        kite_delay_ms(20);
    });
    sim::schedule_at(50 * kite_test::kMs, [&board] { board.host_send(data.data(), data.size()); });
    sim::schedule_at(100 * kite_test::kMs, [&board] { board.host_send(reinterpret_cast<const uint8_t*>("end"), 3); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_dma.rx, 0);
    EXPECT_EQ(std::memcmp(g_rx_buffer, data.data(), data.size()), 0);
    EXPECT_EQ(g_rx_buffer[512], 0);  // later bytes stay in the FIFO
    EXPECT_TRUE(more_in_fifo);
}

TEST(KiteHalSerial, DmaSendCompletesWhenTheLastByteIsInTheUart) {
    static std::vector<uint8_t> data = pattern(KITE_HAL_SERIAL_DMA_MAX, 9);
    static uint8_t buffer[KITE_HAL_SERIAL_DMA_MAX];  // DMA needs memory below 4 GiB, as firmware RAM is
    std::memcpy(buffer, data.data(), sizeof(buffer));
    boot_with_host(Init::Full, [] {
        KiteHalSerialHandle* handle = open_intercom_port();
        kite_hal_serial_set_callback(handle, dma_tx_callback, dma_rx_callback, nullptr);
        kite_hal_serial_dma_tx(handle, buffer, sizeof(buffer));
        while(g_dma.tx == 0) kite_delay_ms(1);
        // The completion event comes while bytes are still in the FIFO, so the body waits for them
        // to leave before it ends.
        kite_hal_serial_tx_wait_complete(handle, 100);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    kite_test::run_for(kite_test::kMs);
    EXPECT_EQ(g_dma.tx, 1);
    // At the event the FIFO still held the tail of the transfer.
    EXPECT_LT(g_dma.received_at_tx, data.size());
    // At most a full FIFO can be outstanding, plus one byte that has left it but has not yet
    // reached the host.
    EXPECT_GE(g_dma.received_at_tx, data.size() - CHIP_UART_FIFO_DEPTH - 1);
    EXPECT_EQ(g_host.received, data);
}

TEST(KiteHalSerial, DmaSizeAboveTheLimitStopsTheSystem) {
    // One byte over the limit, so the size check fires before any transfer could begin.
    static uint8_t buffer[KITE_HAL_SERIAL_DMA_MAX + 1];
    kite_hal_test::boot(Init::Full, [] {
        KiteHalSerialHandle* handle = open_intercom_port();
        kite_hal_serial_dma_rx_start(handle, buffer, sizeof(buffer));
    });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_at("kite_hal_serial.cpp", "size >= 1 && size <= KITE_HAL_SERIAL_DMA_MAX"));
}

/* ---- Port interrupts ---- */

std::string g_irq_bytes;
uint32_t g_irq_events;

void irq_rx_callback(KiteHalSerialHandle* handle, KiteHalSerialRxEvent event, void*) {
    // Events are combined with OR over all calls, so the final comparison also proves that no
    // other kind of event was reported.
    g_irq_events |= event;
    while(kite_hal_serial_rx_available(handle)) g_irq_bytes.push_back(static_cast<char>(kite_hal_serial_rx(handle)));
}

TEST(KiteHalSerial, PortInterruptReportsReceivedDataToTheRxCallback) {
    sim::board::Board& board = boot_with_host(Init::Full, [] {
        KiteHalSerialHandle* handle = open_intercom_port();
        // Set before the interrupt is enabled below, so the first received byte already finds its
        // callback. The five bytes may come in one interrupt or several; the body waits for their
        // total.
        kite_hal_serial_set_callback(handle, nullptr, irq_rx_callback, nullptr);
        // No driver operation turns receive interrupts on; a user that wants them does.
        chip_write32(CHIP_USART0_BASE + CHIP_UART_IER, CHIP_UART_IER_ERBFI);
        cpu_nvic_enable_irq(CHIP_IRQ_USART0);
        while(g_irq_bytes.size() < 5) kite_delay_ms(1);
    });
    sim::schedule_at(50 * kite_test::kMs, [&board] { board.host_send(reinterpret_cast<const uint8_t*>("hello"), 5); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_irq_bytes, "hello");
    EXPECT_EQ(g_irq_events, static_cast<uint32_t>(KiteHalSerialRxEventData));
}

}  // namespace
