// UART model: character timing, FIFOs and their reset, flow control both ways, overrun.
#include <gtest/gtest.h>

#include <cstring>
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

/* ---- Block timing: what the computed runs must get right ---- */

namespace {

constexpr uint32_t kFast = 11250000;

uint64_t fast_chars(uint32_t n) { return nth_char_ns(10, kFast, n); }

/* The micro-DMA with one USART0 channel programmed (8-bit items, RAM side incrementing). */
struct UsartDma {
    uint8_t* table = nullptr;
    std::vector<uint64_t> completions;

    UsartDma() {
        uint32_t address = 0;
        table = ram(1024, &address, 1024);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CTRL_BASE_PTR, address);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CFG, 1);
        on_irq(CHIP_IRQ_UDMA0, [this] {
            completions.push_back(sim::now_ns());
            chip_write32(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_CLR, chip_read32(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_STATUS));
        });
    }
    void start(uint32_t channel, uint32_t buffer, uint32_t count) {
        const bool rx = channel == CHIP_UDMA_CH_USART0_RX;
        const uint32_t fifo = CHIP_USART0_BASE + CHIP_UART_RBR;
        const uint32_t words[3] = {rx ? fifo : buffer + count - 1, rx ? buffer + count - 1 : fifo,
                                   CHIP_UDMA_CYCLE_BASIC | ((count - 1) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) |
                                       (rx ? CHIP_UDMA_INC_NONE << CHIP_UDMA_CTRL_SRC_INC_SHIFT
                                           : CHIP_UDMA_INC_NONE << CHIP_UDMA_CTRL_DST_INC_SHIFT)};
        std::memcpy(table + CHIP_UDMA_DESC_SIZE * channel, words, sizeof words);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_INTR_ENABLE_SET, 1u << channel);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_ENABLE_SET, 1u << channel);
    }
    uint32_t left(uint32_t channel) const {
        uint32_t control = 0;
        std::memcpy(&control, table + CHIP_UDMA_DESC_SIZE * channel + CHIP_UDMA_DESC_CONTROL, 4);
        if((control & CHIP_UDMA_CTRL_CYCLE_MASK) == CHIP_UDMA_CYCLE_STOP) return 0;
        return ((control & CHIP_UDMA_CTRL_N_MINUS_1_MASK) >> CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) + 1;
    }
};

std::vector<uint8_t> numbered(size_t n) {
    std::vector<uint8_t> v(n);
    for(size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

/* 1024 bytes each way by DMA at the intercom's rate, started at time 0, and what the host heard. */
struct DuplexBlock {
    sim::board::Board& board = boot();
    UsartDma dma;
    uint8_t* rx = nullptr;
    const std::vector<uint8_t> data = numbered(1024);
    std::vector<uint8_t> heard;
    std::vector<uint64_t> hand_overs;

    DuplexBlock() {
        uart_setup(CHIP_USART0_BASE, kFast, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
        uint32_t rx_address = 0, tx_address = 0;
        rx = ram(1024, &rx_address);
        std::memcpy(ram(1024, &tx_address), data.data(), 1024);
        board.on_host_receive_bytes([this](const uint8_t* b, size_t n) {
            heard.insert(heard.end(), b, b + n);
            hand_overs.push_back(sim::now_ns());
        });
        dma.start(CHIP_UDMA_CH_USART0_RX, rx_address, 1024);
        dma.start(CHIP_UDMA_CH_USART0_TX, tx_address, 1024);
        board.host_send(data.data(), data.size());
    }
    std::vector<uint8_t> first(size_t n) const { return std::vector<uint8_t>(data.begin(), data.begin() + n); }
};

/* Looking at a register in the middle of a block: exactly the characters whose stop bit has ended
 * are in memory, and looking changes nothing that follows. */
struct MidBlockCase {
    uint32_t arrived;  // characters ended when the register is read
    bool just_before;  // read 1 ns before the next one ends, else as the last one ends
};

class UartMidBlock : public ::testing::TestWithParam<MidBlockCase> {};

}  // namespace

TEST_P(UartMidBlock, RegisterReadSeesTheCharactersThatEnded) {
    const MidBlockCase c = GetParam();
    DuplexBlock t;
    run_to(c.just_before ? fast_chars(c.arrived + 1) - 1 : fast_chars(c.arrived));
    const uint32_t usr = reg(CHIP_USART0_BASE + CHIP_UART_USR);
    EXPECT_EQ(usr & (CHIP_UART_USR_BUSY | CHIP_UART_USR_TFE | CHIP_UART_USR_RFNE), CHIP_UART_USR_BUSY);
    EXPECT_EQ(std::vector<uint8_t>(t.rx, t.rx + c.arrived), t.first(c.arrived));
    EXPECT_EQ(t.rx[c.arrived], 0);
    EXPECT_EQ(t.dma.left(CHIP_UDMA_CH_USART0_RX), 1024 - c.arrived);
    // The transmit DMA keeps the FIFO full: 16 queued, one shifting, one more per character ended.
    EXPECT_EQ(chip().usart0.tx_level(), 16u);
    EXPECT_EQ(t.dma.left(CHIP_UDMA_CH_USART0_TX), 1024 - 17 - c.arrived);
    EXPECT_TRUE(t.heard.empty());  // handed over once 1024 have left
    EXPECT_EQ(t.board.host_pending(), 1024u - c.arrived - 1);

    run_to(fast_chars(1024) + 10 * kUs);
    EXPECT_EQ(t.dma.completions, (std::vector<uint64_t>{fast_chars(1024 - 17), fast_chars(1024)}));
    EXPECT_EQ(std::vector<uint8_t>(t.rx, t.rx + 1024), t.data);
    EXPECT_EQ(t.heard, t.data);
    EXPECT_EQ(t.hand_overs, std::vector<uint64_t>{fast_chars(1024)});
}

INSTANTIATE_TEST_SUITE_P(Reads, UartMidBlock,
                         ::testing::Values(MidBlockCase{1, false}, MidBlockCase{1, true}, MidBlockCase{299, true},
                                           MidBlockCase{300, false}, MidBlockCase{1000, false}),
                         [](const auto& info) {
                             return (info.param.just_before ? "JustAfter" : "As") + std::to_string(info.param.arrived) +
                                    "Ended";
                         });

/* Flow control in the middle of a DMA block, both ways: the sender finishes the character on the
 * wire, holds, and goes on where it stopped; the block completes that much later. */
TEST(UartModel, RtsDroppingMidDmaHoldsTheSenderWithinOneCharacter) {
    DuplexBlock t;
    // Both RTS lines drop in the middle of character 301.
    at(fast_chars(300) + 400, [&] {
        t.board.set_host_ready(false);
        set_reg(CHIP_USART0_BASE + CHIP_UART_MCR, CHIP_UART_MCR_AFE);
    });
    const uint64_t resume = 2 * kMs;
    run_to(resume);
    EXPECT_EQ(t.heard, t.first(301));
    EXPECT_EQ(t.dma.left(CHIP_UDMA_CH_USART0_RX), 1024u - 301u);
    EXPECT_EQ(t.rx[301], 0);
    EXPECT_EQ(t.board.host_pending(), 1024u - 301u);
    EXPECT_EQ(reg(CHIP_USART0_BASE + CHIP_UART_USR) & CHIP_UART_USR_BUSY, CHIP_UART_USR_BUSY);  // FIFO held
    EXPECT_TRUE(t.dma.completions.empty());

    t.board.set_host_ready(true);
    set_reg(CHIP_USART0_BASE + CHIP_UART_MCR, CHIP_UART_MCR_AUTO_FLOW);
    run_to(resume + fast_chars(1024) + 10 * kUs);
    ASSERT_EQ(t.dma.completions.size(), 2u);
    // Transmit: 707 items were left; the last moves as character 706 after the resume ends.
    EXPECT_NEAR(static_cast<double>(t.dma.completions[0]), static_cast<double>(resume + fast_chars(706)), 1.0);
    EXPECT_NEAR(static_cast<double>(t.dma.completions[1]), static_cast<double>(resume + fast_chars(723)), 1.0);
    EXPECT_EQ(t.heard, t.data);
    EXPECT_EQ(std::vector<uint8_t>(t.rx, t.rx + 1024), t.data);
}

/* Interrupt-driven reception of a frame shorter than a multiple of the trigger level: two trigger
 * interrupts, then the character time-out four character times after the last byte. */
TEST(UartModel, FrameEndingBelowTheTriggerEndsOnTheTimeout) {
    auto& board = boot();
    const uint64_t char_ns = nth_char_ns(10, 230400, 1);
    std::vector<std::pair<uint64_t, uint32_t>> interrupts;
    std::vector<uint8_t> read;
    on_irq(CHIP_IRQ_USART0, [&] {
        const uint64_t now = sim::now_ns();
        for(uint32_t id;
            (id = chip_read32(CHIP_USART0_BASE + CHIP_UART_IIR) & CHIP_UART_IIR_ID_MASK) != CHIP_UART_IIR_NONE;) {
            interrupts.push_back({now, id});
            while(chip_read32(CHIP_USART0_BASE + CHIP_UART_LSR) & CHIP_UART_LSR_DR) {
                read.push_back(static_cast<uint8_t>(chip_read32(CHIP_USART0_BASE + CHIP_UART_RBR)));
            }
        }
    });
    uart_setup(CHIP_USART0_BASE, 230400, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    set_reg(CHIP_USART0_BASE + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | (2u << CHIP_UART_FCR_RX_TRIGGER_SHIFT));
    set_reg(CHIP_USART0_BASE + CHIP_UART_IER, CHIP_UART_IER_ERBFI);
    const std::vector<uint8_t> frame = numbered(20);
    board.host_send(frame.data(), frame.size());
    run_to(30 * char_ns);
    const uint64_t timeout = nth_char_ns(10, 230400, 20) + nth_char_ns(10, 230400, 4);
    EXPECT_EQ(interrupts,
              (std::vector<std::pair<uint64_t, uint32_t>>{{nth_char_ns(10, 230400, 8), CHIP_UART_IIR_RX_DATA},
                                                          {nth_char_ns(10, 230400, 16), CHIP_UART_IIR_RX_DATA},
                                                          {timeout, CHIP_UART_IIR_CHAR_TIMEOUT}}));
    EXPECT_EQ(read, frame);
}

/* Block listeners hear the line once 1024 characters have left or it goes quiet; per-character
 * listeners at each stop bit; a far end about to report something later can take what left so far. */
TEST(UartModel, BlocksAreHandedOverEvery1024CharactersAndWhenTheLineGoesQuiet) {
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, kFast, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    UsartDma dma;
    uint32_t tx_address = 0;
    uint8_t* tx = ram(1024, &tx_address);
    const std::vector<uint8_t> data = numbered(1024);
    std::memcpy(tx, data.data(), 1024);
    std::vector<std::pair<uint64_t, size_t>> blocks;
    board.on_host_receive_bytes([&](const uint8_t*, size_t n) { blocks.push_back({sim::now_ns(), n}); });
    // The completion handler chains a second block: the line never goes quiet between them.
    on_irq(CHIP_IRQ_UDMA0, [&] {
        chip_write32(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_CLR, chip_read32(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_STATUS));
        if(dma.completions.empty()) dma.start(CHIP_UDMA_CH_USART0_TX, tx_address, 1024);
        dma.completions.push_back(sim::now_ns());
    });
    dma.start(CHIP_UDMA_CH_USART0_TX, tx_address, 1024);
    run_to(fast_chars(2048) + 10 * kUs);
    EXPECT_EQ(blocks, (std::vector<std::pair<uint64_t, size_t>>{{fast_chars(1024), 1024}, {fast_chars(2048), 1024}}));

    // Ten characters from the FIFO; the far end asks for what has left after three of them.
    blocks.clear();
    const uint64_t start = sim::now_ns();
    for(uint8_t i = 0; i < 10; i++) set_reg(CHIP_USART0_BASE + CHIP_UART_THR, i);
    run_to(start + fast_chars(3) + 100);
    board.host_receive_now();
    run_to(start + fast_chars(10) + 10 * kUs);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (std::pair<uint64_t, size_t>{start + fast_chars(3) + 100, 3}));
    EXPECT_EQ(blocks[1].second, 7u);
    EXPECT_NEAR(static_cast<double>(blocks[1].first), static_cast<double>(start + fast_chars(10)), 1.0);
}

TEST(UartModel, ArrivalsAreCountedInBlocksUntilTheSenderStops) {
    boot();
    uart_setup(CHIP_UART1_BASE, kFast, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    sim::chip::UartPeer sender(chip().uart1);
    sender.set_respect_rts(false);
    std::vector<std::pair<uint64_t, size_t>> counts;
    sender.bytes_arrived.connect([&](size_t n) { counts.push_back({sim::now_ns(), n}); });
    const std::vector<uint8_t> data = numbered(2500);
    sender.send(data.data(), data.size());
    run_to(fast_chars(2600));
    EXPECT_EQ(counts, (std::vector<std::pair<uint64_t, size_t>>{
                          {fast_chars(1024), 1024}, {fast_chars(2048), 1024}, {fast_chars(2500), 452}}));

    // A sender that respects RTS stops at a full FIFO: that is reported at once.
    counts.clear();
    sender.set_respect_rts(true);
    reg(CHIP_UART1_BASE + CHIP_UART_LSR);  // clears the overrun
    set_reg(CHIP_UART1_BASE + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_RX_RESET);
    const uint64_t start = sim::now_ns();
    sender.send(data.data(), 100);
    run_to(start + fast_chars(100));
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].second, 16u);
    EXPECT_NEAR(static_cast<double>(counts[0].first), static_cast<double>(start + fast_chars(16)), 1.0);
    EXPECT_EQ(sender.pending(), 84u);
}
