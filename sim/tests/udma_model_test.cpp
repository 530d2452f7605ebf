// Micro-DMA model: UART transfers paced by the request lines, completion, stop, memory transfers, errors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board_test_support.h"

using namespace board_test;

namespace {

// Drives the simulated micro-DMA controller and compares completion times, moved data and leftover
// state with exact values. A test boots the board, builds a Dma, which installs the descriptor
// table and the completion handler, and then starts a channel. run_to() takes an absolute
// simulated time and lets the UART, the controller and the handler advance up to it. Setup through
// set_reg() costs no simulated time, so the UART tests can count characters from time zero.
constexpr uint32_t kBaud = 11250000;

// Time that n characters take on the wire at kBaud. A character is 10 bits in 8N1 (start, eight
// data, stop), so one lasts about 889 ns and 1024 last about 910 us.
uint64_t chars_ns(uint32_t n) { return sim::chip::CharClock::span_ns(10, CHIP_UART_CLOCK_HZ * 4u / kBaud, n); }

// Builds a descriptor's control word. The count is stored minus one, so 1024 items are written as
// 1023; a count of 0 would wrap and overwrite the other fields. Size and increment codes count in
// powers of two: 0 is a byte, 2 a 32-bit word.
uint32_t control_word(uint32_t cycle, uint32_t count, uint32_t src_size, uint32_t src_inc, uint32_t dst_size,
                      uint32_t dst_inc) {
    return cycle | ((count - 1) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT) | (src_size << CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) |
           (src_inc << CHIP_UDMA_CTRL_SRC_INC_SHIFT) | (dst_size << CHIP_UDMA_CTRL_DST_SIZE_SHIFT) |
           (dst_inc << CHIP_UDMA_CTRL_DST_INC_SHIFT);
}

/* The controller with its descriptor table, and a record of completion interrupts. */
struct Dma {
    uint8_t* table = nullptr;
    // One entry per handler run, not per channel: channels that finish together share an entry
    // with several flags set.
    std::vector<std::pair<uint64_t, uint32_t>> completions;  // time, done flags seen by the handler

    Dma() {
        uint32_t address = 0;
        // The controller needs its table on a 1024-byte boundary, hence the alignment argument.
        table = ram(1024, &address, 1024);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CTRL_BASE_PTR, address);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CFG, 1);
        // The handler captures this, so a Dma must stay at its address and outlive the simulation
        // steps that can raise the interrupt.
        on_irq(CHIP_IRQ_UDMA0, [this] {
            // The time is taken before the register accesses, because these advance simulated time
            // and would spoil the exact comparisons.
            uint64_t now = sim::now_ns();
            uint32_t done = chip_read32(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_STATUS);
            // Clears just the flags that were read, so a channel finishing in between keeps its
            // flag.
            chip_write32(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_CLR, done);
            completions.push_back({now, done});
        });
    }
    // Starts a transfer. The end arguments are addresses of the last item, not one past it: 8
    // words at address a end at a + 28.
    void channel(uint32_t ch, uint32_t src_end, uint32_t dst_end, uint32_t control) {
        uint32_t words[3] = {src_end, dst_end, control};
        // The descriptor has to be complete before the channel is enabled, since the transfer may
        // begin at once.
        std::memcpy(table + CHIP_UDMA_DESC_SIZE * ch, words, sizeof words);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_INTR_ENABLE_SET, 1u << ch);
        set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_ENABLE_SET, 1u << ch);
    }
    // Reads the control word back from the table in RAM, where the controller writes the remaining
    // count and the stop state.
    uint32_t control(uint32_t ch) const {
        uint32_t v = 0;
        std::memcpy(&v, table + CHIP_UDMA_DESC_SIZE * ch + CHIP_UDMA_DESC_CONTROL, 4);
        return v;
    }
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Gives 1, 8, 15 and so on modulo 256. As 7 is odd, no value repeats within 256 bytes, so lost
    // or shifted bytes show up.
    for(size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

class UdmaRx : public ::testing::TestWithParam<uint32_t> {};
class UdmaTx : public ::testing::TestWithParam<uint32_t> {};

}  // namespace

TEST_P(UdmaRx, CompletesWhenTheLastByteHasArrived) {
    const uint32_t count = GetParam();
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, kBaud, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    Dma dma;
    uint32_t buffer_address = 0;
    // The 8 spare bytes make a write past the end visible.
    uint8_t* buffer = ram(count + 8, &buffer_address);
    // The source stays on the receive register for every byte, so its end address is the register
    // itself; the destination steps by one byte.
    dma.channel(CHIP_UDMA_CH_USART0_RX, CHIP_USART0_BASE + CHIP_UART_RBR, buffer_address + count - 1,
                control_word(CHIP_UDMA_CYCLE_BASIC, count, 0, CHIP_UDMA_INC_NONE, 0, 0));
    // Five bytes more than the transfer takes, to show that a finished channel stops emptying the
    // FIFO.
    const std::vector<uint8_t> data = pattern(count + 5);
    board.host_send(data.data(), data.size());
    run_to(chars_ns(count + 5) + 10 * kUs);
    ASSERT_EQ(dma.completions.size(), 1u);
    EXPECT_EQ(dma.completions[0].first, chars_ns(count));
    EXPECT_EQ(dma.completions[0].second, 1u << CHIP_UDMA_CH_USART0_RX);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count), std::vector<uint8_t>(data.begin(), data.begin() + count));
    EXPECT_EQ(buffer[count], 0);              // nothing past the end
    EXPECT_EQ(chip().usart0.rx_level(), 5u);  // later bytes wait in the FIFO
    EXPECT_EQ(dma.control(CHIP_UDMA_CH_USART0_RX) & CHIP_UDMA_CTRL_CYCLE_MASK, CHIP_UDMA_CYCLE_STOP);
    EXPECT_EQ(reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_ENABLE_SET) & (1u << CHIP_UDMA_CH_USART0_RX), 0u);
}

// 17 is one more than the 16-byte FIFO holds, and 1024 is stored as 1023.
INSTANTIATE_TEST_SUITE_P(Sizes, UdmaRx, ::testing::Values(1u, 17u, 1024u));

/* Transmit completion means the last byte has moved into the UART: with the
 * first byte in the shift register and 16 in the FIFO, that is 17 characters
 * before the end of the transfer on the wire. */
TEST_P(UdmaTx, CompletesWhenTheLastByteIsInTheUart) {
    const uint32_t count = GetParam();
    auto& board = boot();
    std::vector<uint8_t> got;
    board.on_host_receive([&](uint8_t b) { got.push_back(b); });
    uart_setup(CHIP_USART0_BASE, kBaud, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    Dma dma;
    const std::vector<uint8_t> data = pattern(count);
    uint32_t buffer_address = 0;
    uint8_t* buffer = ram(count, &buffer_address);
    std::memcpy(buffer, data.data(), count);
    dma.channel(CHIP_UDMA_CH_USART0_TX, buffer_address + count - 1, CHIP_USART0_BASE + CHIP_UART_THR,
                control_word(CHIP_UDMA_CYCLE_BASIC, count, 0, 0, 0, CHIP_UDMA_INC_NONE));
    run_to(chars_ns(count) + 10 * kUs);
    ASSERT_EQ(dma.completions.size(), 1u);
    // Up to 17 bytes fit into the UART at once, so completion comes at time 0. The 18th waits for
    // the first character to leave: chars_ns(1). For 1024 bytes it is chars_ns(1007).
    EXPECT_EQ(dma.completions[0].first, count <= 17 ? 0 : chars_ns(count - 17));
    EXPECT_EQ(got, data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UdmaTx, ::testing::Values(1u, 17u, 18u, 1024u));

TEST(UdmaModel, StoppedChannelKeepsWhatArrivedAndRaisesNothing) {
    auto& board = boot();
    uart_setup(CHIP_USART0_BASE, kBaud, CHIP_UART_LCR_8N1, CHIP_UART_MCR_AUTO_FLOW);
    Dma dma;
    uint32_t buffer_address = 0;
    uint8_t* buffer = ram(1024, &buffer_address);
    dma.channel(CHIP_UDMA_CH_USART0_RX, CHIP_USART0_BASE + CHIP_UART_RBR, buffer_address + 1023,
                control_word(CHIP_UDMA_CYCLE_BASIC, 1024, 0, CHIP_UDMA_INC_NONE, 0, 0));
    const std::vector<uint8_t> data = pattern(150);
    board.host_send(data.data(), 100);
    // One nanosecond past the 100th character, so that byte has been moved before the channel is
    // stopped.
    run_to(chars_ns(100) + 1);
    set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_ENABLE_CLR, 1u << CHIP_UDMA_CH_USART0_RX);
    board.host_send(data.data() + 100, 50);
    // Time for 60 characters is more than the 50 bytes need, so whatever is still pending was held
    // by flow control, not by lack of time.
    run_to(sim::now_ns() + chars_ns(60));
    EXPECT_TRUE(dma.completions.empty());
    EXPECT_EQ(reg(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_STATUS), 0u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 100), std::vector<uint8_t>(data.begin(), data.begin() + 100));
    EXPECT_EQ(buffer[100], 0);
    // The table keeps the remaining count minus one: 1024 - 100 - 1 = 923.
    EXPECT_EQ((dma.control(CHIP_UDMA_CH_USART0_RX) & CHIP_UDMA_CTRL_N_MINUS_1_MASK) >> CHIP_UDMA_CTRL_N_MINUS_1_SHIFT,
              1024u - 100u - 1u);
    EXPECT_EQ(chip().usart0.rx_level(), 16u);  // the FIFO fills, the host is held
    // Of the 50 later bytes 16 sit in the FIFO, which leaves 34 at the host.
    EXPECT_EQ(board.host_pending(), 34u);
}

TEST(UdmaModel, MemoryTransferOnSoftwareRequestAndErrors) {
    boot();
    Dma dma;
    uint32_t src_address = 0, dst_address = 0;
    auto* src = reinterpret_cast<uint32_t*>(ram(32, &src_address));
    auto* dst = reinterpret_cast<uint32_t*>(ram(32, &dst_address));
    for(uint32_t i = 0; i < 8; i++) src[i] = 0x11111111u * (i + 1);
    // No request line paces this channel: one software request moves all 8 words.
    dma.channel(3, src_address + 28, dst_address + 28, control_word(CHIP_UDMA_CYCLE_AUTO, 8, 2, 2, 2, 2));
    run_to(kUs);
    EXPECT_EQ(dst[0], 0u);  // waits for its software request
    set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_SW_REQUEST, 1u << 3);
    run_to(20 * kUs);  // the handler's register accesses take simulated time too
    ASSERT_EQ(dma.completions.size(), 1u);
    EXPECT_EQ(dma.completions[0].second, 1u << 3);
    for(uint32_t i = 0; i < 8; i++) EXPECT_EQ(dst[i], src[i]);

    // An unsupported transfer type stops the channel with an error and no completion.
    dma.channel(4, src_address, dst_address, control_word(CHIP_UDMA_CYCLE_PING_PONG, 1, 2, 2, 2, 2));
    set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_SW_REQUEST, 1u << 4);
    run_to(40 * kUs);
    EXPECT_EQ(reg(CHIP_UDMA0_BASE + CHIP_UDMA_ERR_STATUS), 1u << 4);
    EXPECT_EQ(reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_ENABLE_SET) & (1u << 4), 0u);
    // Still the single completion from channel 3.
    EXPECT_EQ(dma.completions.size(), 1u);
}

TEST(UdmaModel, ChannelDoneBeforeItsInterruptIsEnabledInterruptsOnEnable) {
    // A transfer can finish as soon as its channel is enabled (in real time the simulation may
    // catch up a whole frame at once): enabling the interrupt afterwards must still report it.
    boot();
    Dma dma;
    uint32_t src_address = 0, dst_address = 0;
    auto* src = reinterpret_cast<uint32_t*>(ram(4, &src_address));
    ram(4, &dst_address);
    src[0] = 0xCAFEF00Du;
    // With one item the first address is also the last, so the plain addresses serve as end
    // addresses.
    uint32_t words[3] = {src_address, dst_address, control_word(CHIP_UDMA_CYCLE_AUTO, 1, 2, 2, 2, 2)};
    // The descriptor is written by hand because channel() would enable the interrupt before the
    // transfer.
    std::memcpy(dma.table + CHIP_UDMA_DESC_SIZE * 5, words, sizeof words);
    set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_ENABLE_SET, 1u << 5);
    set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_CHNL_SW_REQUEST, 1u << 5);
    run_to(kUs);
    EXPECT_TRUE(dma.completions.empty());  // done, but its interrupt is off
    set_reg(CHIP_UDMA0_BASE + CHIP_UDMA_INTR_ENABLE_SET, 1u << 5);
    run_to(20 * kUs);
    ASSERT_EQ(dma.completions.size(), 1u);
    EXPECT_EQ(dma.completions[0].second, 1u << 5);
}
