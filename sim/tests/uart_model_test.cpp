// UART model: character timing, FIFOs and their reset, flow control both ways, overrun.
#include <gtest/gtest.h>

#include <vector>

#include "board_test_support.h"

using namespace board_test;

namespace {

struct Arrival {
    uint64_t ns;
    uint8_t byte;
};

/* Exact arrival time of the n-th character (1-based) sent back to back from time 0. */
uint64_t nth_char_ns(uint32_t bits, uint32_t baud, uint32_t n) {
    const uint64_t divisor = CHIP_UART_CLOCK_HZ * 4u / baud;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(bits) * divisor * n * 1000000000u /
                                 (uint64_t{CHIP_UART_CLOCK_HZ} * 4u));
}

uint32_t usr() { return reg(CHIP_USART0_BASE + CHIP_UART_USR); }
uint32_t lsr(uint32_t base = CHIP_USART0_BASE) { return reg(base + CHIP_UART_LSR); }

struct TimingCase {
    uint32_t baud;
    uint32_t lcr;
    uint32_t bits;
};

class UartTiming : public ::testing::TestWithParam<TimingCase> {};

}  // namespace

TEST_P(UartTiming, CharactersLeaveAtTheLineRate) {
    const TimingCase c = GetParam();
    auto& board = boot();
    std::vector<Arrival> got;
    board.on_host_receive([&](uint8_t b) { got.push_back({sim::now_ns(), b}); });
    uart_setup(CHIP_USART0_BASE, c.baud, c.lcr);
    for(uint8_t i = 0; i < 10; i++) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, 0x30 + i);
    EXPECT_EQ(usr() & (CHIP_UART_USR_BUSY | CHIP_UART_USR_TFE), CHIP_UART_USR_BUSY);
    run_to(nth_char_ns(c.bits, c.baud, 10) + 1);
    ASSERT_EQ(got.size(), 10u);
    for(uint32_t i = 0; i < 10; i++) {
        EXPECT_EQ(got[i].byte, 0x30 + i);
        EXPECT_EQ(got[i].ns, nth_char_ns(c.bits, c.baud, i + 1)) << "character " << i;
    }
    EXPECT_EQ(usr() & (CHIP_UART_USR_BUSY | CHIP_UART_USR_TFE), CHIP_UART_USR_TFE);
    EXPECT_NE(lsr() & CHIP_UART_LSR_TEMT, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bauds, UartTiming,
    ::testing::Values(TimingCase{230400, CHIP_UART_LCR_8N1, 10}, TimingCase{11250000, CHIP_UART_LCR_8N1, 10},
                      TimingCase{9600, CHIP_UART_LCR_8N1 | CHIP_UART_LCR_PEN | CHIP_UART_LCR_STB, 12}),
    [](const auto& info) { return "Baud" + std::to_string(info.param.baud); });

TEST(UartModel, HostBytesArriveAtTheLineRateAndReadInOrder) {
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, 230400, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    const uint8_t data[3] = {'a', 'b', 'c'};
    board.host_send(data, 3);
    run_to(nth_char_ns(10, 230400, 1) - 1);
    EXPECT_EQ(lsr() & CHIP_UART_LSR_DR, 0u);
    run_to(nth_char_ns(10, 230400, 3));
    EXPECT_NE(usr() & CHIP_UART_USR_RFNE, 0u);
    for(uint8_t expected : data) EXPECT_EQ(reg(CHIP_USART0_BASE + CHIP_UART_RBR), expected);
    EXPECT_EQ(usr() & CHIP_UART_USR_RFNE, 0u);
}

TEST(UartModel, FifoDepthAndReset) {
    auto& board = boot();
    std::vector<uint8_t> got;
    board.on_host_receive([&](uint8_t b) { got.push_back(b); });
    // Line stopped (divisor 0): the transmit FIFO only fills, and drops what does not fit.
    set_reg(CHIP_USART0_BASE + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE);
    for(uint8_t i = 0; i < 20; i++) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, i);
    EXPECT_EQ(usr() & (CHIP_UART_USR_TFNF | CHIP_UART_USR_TFE), 0u);
    set_reg(CHIP_USART0_BASE + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_TX_RESET);
    EXPECT_EQ(usr() & (CHIP_UART_USR_TFNF | CHIP_UART_USR_TFE), CHIP_UART_USR_TFNF | CHIP_UART_USR_TFE);

    // A reset while sending drops the queued characters; the one being shifted out completes.
    uart_setup(CHIP_USART0_BASE, 230400, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    for(uint8_t i = 0; i < 5; i++) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, 0x40 + i);
    set_reg(CHIP_USART0_BASE + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_TX_RESET);
    EXPECT_NE(usr() & CHIP_UART_USR_BUSY, 0u);
    run_to(sim::now_ns() + 10 * nth_char_ns(10, 230400, 1));
    EXPECT_EQ(got, std::vector<uint8_t>{0x40});

    // Receive reset empties the FIFO and lets a held sender go on.
    std::vector<uint8_t> many(20, 0x55);
    board.host_send(many.data(), many.size());
    run_to(sim::now_ns() + 25 * nth_char_ns(10, 230400, 1));
    EXPECT_NE(usr() & CHIP_UART_USR_RFF, 0u);
    EXPECT_EQ(board.host_pending(), 4u);
    set_reg(CHIP_USART0_BASE + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_RX_RESET);
    EXPECT_EQ(usr() & CHIP_UART_USR_RFNE, 0u);
    EXPECT_EQ(reg(CHIP_USART0_BASE + CHIP_UART_RBR), 0u);
    run_to(sim::now_ns() + 5 * nth_char_ns(10, 230400, 1));
    EXPECT_EQ(board.host_pending(), 0u);
    EXPECT_EQ(chip().usart0.rx_level(), 4u);

    // FIFOs off: one-character holding registers; switching empties both.
    set_reg(CHIP_USART0_BASE + CHIP_UART_FCR, 0);
    EXPECT_EQ(chip().usart0.rx_level(), 0u);
    EXPECT_EQ(reg(CHIP_USART0_BASE + CHIP_UART_IIR) & CHIP_UART_IIR_FIFOS_ON, 0u);
    board.host_send(many.data(), 3);
    run_to(sim::now_ns() + 5 * nth_char_ns(10, 230400, 1));
    EXPECT_EQ(chip().usart0.rx_level(), 1u);
    EXPECT_NE(usr() & CHIP_UART_USR_RFF, 0u);
}

TEST(UartModel, FlowControlHoldsTheHostUntilTheFifoIsRead) {
    auto& board = boot();
    const uint64_t char_ns = nth_char_ns(10, 11250000, 1);
    std::vector<uint8_t> data(40);
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);

    // RTS not asserted (modem control 0): the host does not start at all.
    uart_setup(CHIP_USART0_BASE, 11250000);
    board.host_send(data.data(), data.size());
    run_to(100 * char_ns);
    EXPECT_EQ(board.host_pending(), 40u);

    // Automatic flow control: the FIFO fills, the host holds, nothing is lost.
    set_reg(CHIP_USART0_BASE + CHIP_UART_MCR, CHIP_UART_MCR_AUTO_FLOW);
    run_to(sim::now_ns() + 100 * char_ns);
    EXPECT_EQ(chip().usart0.rx_level(), 16u);
    EXPECT_EQ(board.host_pending(), 24u);
    std::vector<uint8_t> read;
    for(int i = 0; i < 4; i++) read.push_back(static_cast<uint8_t>(reg(CHIP_USART0_BASE + CHIP_UART_RBR)));
    run_to(sim::now_ns() + 100 * char_ns);
    EXPECT_EQ(board.host_pending(), 20u);  // exactly the room made
    while(read.size() < data.size()) {
        if((usr() & CHIP_UART_USR_RFNE) != 0) {
            read.push_back(static_cast<uint8_t>(reg(CHIP_USART0_BASE + CHIP_UART_RBR)));
        } else {
            run_to(sim::now_ns() + char_ns);
        }
    }
    EXPECT_EQ(read, data);
    EXPECT_EQ(lsr() & CHIP_UART_LSR_OE, 0u);
}

TEST(UartModel, SenderIgnoringFlowControlOverruns) {
    boot();
    uart_setup(CHIP_UART1_BASE, 230400, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    sim::chip::UartPeer rude(chip().uart1);
    rude.set_respect_rts(false);
    std::vector<uint8_t> data(20);
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(0xA0 + i);
    rude.send(data.data(), data.size());
    run_to(21 * nth_char_ns(10, 230400, 1));
    EXPECT_EQ(rude.pending(), 0u);
    EXPECT_EQ(chip().uart1.rx_level(), 16u);
    EXPECT_NE(lsr(CHIP_UART1_BASE) & CHIP_UART_LSR_OE, 0u);
    EXPECT_EQ(lsr(CHIP_UART1_BASE) & CHIP_UART_LSR_OE, 0u);  // cleared by the read
    for(uint8_t i = 0; i < 16; i++) EXPECT_EQ(reg(CHIP_UART1_BASE + CHIP_UART_RBR), 0xA0u + i);
}

TEST(UartModel, HostNotReadyHoldsTheTransmitter) {
    auto& board = boot();
    const uint64_t char_ns = nth_char_ns(10, 230400, 1);
    std::vector<uint8_t> got;
    board.on_host_receive([&](uint8_t b) {
        got.push_back(b);
        if(got.size() == 2) board.set_host_ready(false);
    });
    uart_setup(CHIP_USART0_BASE, 230400, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    for(uint8_t i = 0; i < 6; i++) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, i);
    run_to(20 * char_ns);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(reg(CHIP_USART0_BASE + CHIP_UART_MSR) & CHIP_UART_MSR_CTS, 0u);
    EXPECT_EQ(chip().usart0.tx_level(), 4u);
    board.set_host_ready(true);
    run_to(sim::now_ns() + 5 * char_ns);
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));

    // Without automatic flow control CTS is ignored.
    set_reg(CHIP_USART0_BASE + CHIP_UART_MCR, CHIP_UART_MCR_RTS);
    board.set_host_ready(false);
    set_reg(CHIP_USART0_BASE + CHIP_UART_THR, 6);
    run_to(sim::now_ns() + 2 * char_ns);
    EXPECT_EQ(got.size(), 7u);
}

TEST(UartModel, InterruptIdentification) {
    auto& board = boot();
    const uint64_t char_ns = nth_char_ns(10, 230400, 1);
    std::vector<uint32_t> ids;
    uint32_t entries = 0;
    on_irq(CHIP_IRQ_USART0, [&] {
        entries++;
        for(;;) {
            uint32_t id = chip_read32(CHIP_USART0_BASE + CHIP_UART_IIR) & CHIP_UART_IIR_ID_MASK;
            if(id == CHIP_UART_IIR_NONE) break;
            ids.push_back(id);
            if(id == CHIP_UART_IIR_LINE_STATUS) chip_read32(CHIP_USART0_BASE + CHIP_UART_LSR);
            if(id == CHIP_UART_IIR_RX_DATA || id == CHIP_UART_IIR_CHAR_TIMEOUT) {
                while(chip_read32(CHIP_USART0_BASE + CHIP_UART_LSR) & CHIP_UART_LSR_DR) {
                    chip_read32(CHIP_USART0_BASE + CHIP_UART_RBR);
                }
            }
        }
    });
    uart_setup(CHIP_USART0_BASE, 230400, CHIP_UART_LCR_8N1, CHIP_UART_MCR_RTS);
    // Trigger level 4: three characters wait for the character timeout, four interrupt at once.
    set_reg(CHIP_USART0_BASE + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | (1u << CHIP_UART_FCR_RX_TRIGGER_SHIFT));
    set_reg(CHIP_USART0_BASE + CHIP_UART_IER, CHIP_UART_IER_ERBFI | CHIP_UART_IER_ELSI);
    const uint8_t three[3] = {1, 2, 3};
    board.host_send(three, 3);
    run_to(3 * char_ns + 1);
    EXPECT_EQ(entries, 0u);
    run_to(8 * char_ns);
    EXPECT_EQ(ids, std::vector<uint32_t>{CHIP_UART_IIR_CHAR_TIMEOUT});
    ids.clear();
    const uint8_t four[4] = {4, 5, 6, 7};
    board.host_send(four, 4);
    run_to(sim::now_ns() + 4 * char_ns + 10);
    EXPECT_EQ(ids, std::vector<uint32_t>{CHIP_UART_IIR_RX_DATA});
    ids.clear();

    // Overrun (RTS asserted without automatic flow control: the host may overfill the FIFO).
    set_reg(CHIP_USART0_BASE + CHIP_UART_IER, CHIP_UART_IER_ELSI);
    std::vector<uint8_t> many(17, 9);
    board.host_send(many.data(), many.size());
    run_to(sim::now_ns() + 18 * char_ns);
    EXPECT_EQ(ids, std::vector<uint32_t>{CHIP_UART_IIR_LINE_STATUS});
    EXPECT_EQ(lsr() & CHIP_UART_LSR_OE, 0u);
}

/* In real time (and behind a busy CPU) character events run late; the line must
 * still keep its rate, including when the far end re-asserts its readiness after
 * every character, as the intercom bridge does. */
TEST(UartModel, LateEventsKeepTheLineRate) {
    auto& board = boot();
    std::vector<uint8_t> got;
    board.on_host_receive([&](uint8_t b) {
        got.push_back(b);
        board.set_host_ready(true);
    });
    uart_setup(CHIP_USART0_BASE, 230400, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for(uint8_t b : data) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, b);
    board.host_send(data, sizeof data);
    // Time passes without the events being handled (a CPU spinning on a register).
    while(sim::now_ns() < 200 * kUs) chip_read32(CHIP_USART0_BASE + CHIP_UART_SCR);
    run_to(nth_char_ns(10, 230400, 10) + 1);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(chip().usart0.rx_level(), 10u);
}
