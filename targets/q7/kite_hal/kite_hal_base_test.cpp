/**
 * @file kite_hal_base_test.cpp
 * The HAL's base on the simulated chip: start-up order and the clocks it leaves,
 * clock gates, interrupt slots, micro-DMA, random words and the QSPI clock
 * switch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip/chip_map.h"
#include "chip/chip_mmio.h"
#include "cpu/cpu.h"
#include "kite_hal_bus.h"
#include "kite_hal_clock.h"
#include "kite_hal_dma.h"
#include "kite_hal_interrupt.h"
#include "kite_hal_random.h"
#include "kite_hal_test_support.h"
#include "kite_kernel.h"
#include "rng_model.h"

using kite_hal_test::Init;
using kite_hal_test::peek;

namespace {

using kite_test::crashed_at;

// Boots the simulated chip to a chosen init stage, runs a test body there and checks what is left
// behind. boot() takes the stage and the body, run() executes them, and the checks follow on
// registers through peek(), on the log or on recorded values. The bodies are lambdas without
// captures, so they pass results out through static or global variables. Tests of a broken rule
// expect the body not to finish and crashed_at() to match the source file and the failed
// condition. log_position() gives npos for text that is absent.
size_t log_position(const std::string& text) { return kite_test::log().find(text); }

/* ---- Start-up ---- */

TEST(KiteHalInit, LeavesTheCoreOnTheSocPllAndTheFlashOnTheInterfacePll) {
    // The body is empty, so the registers show what initialisation alone has set.
    kite_hal_test::boot(Init::Full, [] {});
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);

    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(peek(CHIP_M4CLK_BASE + CHIP_M4CLK_CORE_CLK) & CHIP_M4CLK_CORE_CLK_SRC_MASK,
              CHIP_M4CLK_CORE_CLK_SRC_SOC_PLL);
    // Compares the whole register, so an extra bit fails too. The 180 MHz output agrees with the
    // SystemCoreClock of 180000000 above.
    EXPECT_EQ(peek(CHIP_M4CLK_BASE + CHIP_M4CLK_SOC_PLL), CHIP_PLL_ENABLE | (180u << CHIP_PLL_OUT_MHZ_SHIFT));
    EXPECT_EQ(peek(CHIP_M4CLK_BASE + CHIP_M4CLK_INTF_PLL), CHIP_PLL_ENABLE | (160u << CHIP_PLL_OUT_MHZ_SHIFT));
    uint32_t qspi = peek(CHIP_M4CLK_BASE + CHIP_M4CLK_QSPI_CLK);
    EXPECT_EQ(qspi & CHIP_M4CLK_QSPI_CLK_SRC_MASK, CHIP_M4CLK_QSPI_CLK_SRC_INTF_PLL);
    EXPECT_EQ((qspi & CHIP_M4CLK_QSPI_CLK_DIV_MASK) >> CHIP_M4CLK_QSPI_CLK_DIV_SHIFT, 1u);
    EXPECT_NE(qspi & CHIP_M4CLK_QSPI_CLK_ENABLE, 0u);

    // The controller only takes a descriptor table on a 1024-byte boundary.
    uint32_t table = peek(CHIP_UDMA0_BASE + CHIP_UDMA_CTRL_BASE_PTR);
    EXPECT_NE(table, 0u);
    EXPECT_EQ(table % 1024u, 0u);
    EXPECT_TRUE(cpu_nvic_is_enabled(CHIP_IRQ_UDMA0));
    // A lower number is more urgent on this core, so the GPIO interrupts at 5 can preempt DMA
    // completion at 10.
    EXPECT_EQ(cpu_nvic_get_priority(CHIP_IRQ_UDMA0), 10u);
    for(uint32_t irq : {CHIP_IRQ_HP_GPIO_CH(0), CHIP_IRQ_HP_GPIO_CH(7), CHIP_IRQ_ULP_GPIO, CHIP_IRQ_UULP_GPIO}) {
        EXPECT_TRUE(cpu_nvic_is_enabled(irq)) << irq;
        EXPECT_EQ(cpu_nvic_get_priority(irq), 5u) << irq;
    }
    // Group lines stay off: their handlers stop the system.
    EXPECT_FALSE(cpu_nvic_is_enabled(CHIP_IRQ_HP_GPIO_GROUP0));
    EXPECT_FALSE(cpu_nvic_is_enabled(CHIP_IRQ_ULP_GPIO_GROUP));
}

TEST(KiteHalInit, LogsEachStepInOrder) {
    kite_hal_test::boot(Init::Full, [] {});
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    // The escape sequence resets the colour between the tag and the message and is part of the
    // text to match.
    const char* lines[] = {"[KiteHalOs] \x1b[0mInit OK", "[KiteHalClock] \x1b[0mInit OK",
                           "[RNG] \x1b[0mInitializing RNG", "[KiteHalInterrupt] \x1b[0mInit OK",
                           "[KiteHalResources] \x1b[0mInit OK"};
    size_t last = 0;
    for(const char* line : lines) {
        // The search starts at the beginning of the log each time, so the order holds for the
        // first occurrence of each line.
        size_t at = log_position(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << kite_test::log();
        EXPECT_GT(at, last) << line;
        last = at;
    }
}

TEST(KiteHalInit, LogReachesTheLowPowerUartAt230400BaudOnlyOnceRouted) {
    static std::vector<uint64_t> byte_times;
    sim::board::Board& board = kite_hal_test::boot(
        Init::Logging, [] { kite_log_print_format(KiteLogLevelInfo, "Test", "routed to the log UART"); });
    // The sink is attached after boot() but before run(), so it sees the first byte that leaves.
    board.log_sink([](uint8_t) { byte_times.push_back(sim::now_ns()); });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    // The body ends while the UART is still sending, so the simulation goes on until the end of
    // the line has come out.
    ASSERT_EQ(kite_test::run_until([] { return kite_hal_test::uart_log().find("UART\r\n") != std::string::npos; }),
              sim::RunResult::Done);

    EXPECT_NE(kite_hal_test::uart_log().find("routed to the log UART\r\n"), std::string::npos);
    // Lines from before the route was set went nowhere.
    EXPECT_EQ(kite_hal_test::uart_log().find("Init OK"), std::string::npos);
    // 10 bits per character at 230400 baud: 43.4 us from one stop bit to the next.
    ASSERT_GE(byte_times.size(), 10u);
    // The last ten bytes belong to the same line and follow each other without a pause. They span
    // nine intervals, hence the division by 9; the expected 43403 ns may be off by 500 ns, about
    // 1.2 percent.
    uint64_t span = byte_times.back() - byte_times[byte_times.size() - 10];
    EXPECT_NEAR(static_cast<double>(span) / 9.0, 1e9 * 10.0 / 230400.0, 500.0);
}

/* ---- Clock gates ---- */

TEST(KiteHalBus, GatesMapToTheBitsOfTheirRegister) {
    // A gate with the register and the single bit it must switch.
    struct Case {
        KiteHalBus bus;
        uint32_t address;
        uint32_t bit;
    };
    static const Case cases[] = {
        {KiteHalBusUSART1_PCLK, CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE0, 1u << 0},
        {KiteHalBusHWRNG_PCLK, CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE0, 1u << 11},
        {KiteHalBusUDMA_HCLK, CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE1, 1u << 0},
        {KiteHalBusQEI_PCLK, CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE1, 1u << 2},
        {KiteHalBusTOUCH_SENSOR_CLK, CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE2, 1u << 0},
        {KiteHalBusUlpSCLK_UART, CHIP_ULPCLK_BASE + CHIP_ULPCLK_CLK_ENABLE3, 1u << 0},
        {KiteHalBusUlpPCM, CHIP_ULPCLK_BASE + CHIP_ULPCLK_CLK_ENABLE3, 1u << 27},
    };
    static std::vector<uint32_t> on, off;
    kite_hal_test::boot(Init::Early, [] {
        for(const Case& c : cases) {
            if(c.bus != KiteHalBusUDMA_HCLK) kite_hal_bus_enable(c.bus);  // the DMA's gate is on since early init
            // The register is read right after each switch, because later cases change other bits
            // of the same register. The checks wait until the run has finished.
            on.push_back(chip_read32(c.address));
            // This leaves each gate off, including the DMA's, which early init had switched on.
            kite_hal_bus_disable(c.bus);
            off.push_back(chip_read32(c.address));
        }
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    for(size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(on[i] & cases[i].bit, cases[i].bit) << "gate " << cases[i].bus;
        EXPECT_EQ(off[i] & cases[i].bit, 0u) << "gate " << cases[i].bus;
    }
}

TEST(KiteHalBus, EnablingAGateTwiceStopsTheSystem) {
    kite_hal_test::boot(Init::Early, [] {
        kite_hal_bus_enable(KiteHalBusMCPWM_PCLK);
        // Gates are not counted: a second enable is an error, not a nested use.
        kite_hal_bus_enable(KiteHalBusMCPWM_PCLK);
    });
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_bus.cpp", "(gates & mask) == 0"));
}

TEST(KiteHalBus, DisablingAGateThatIsOffStopsTheSystem) {
    // Early init leaves this gate off, so the first disable already breaks the rule.
    kite_hal_test::boot(Init::Early, [] { kite_hal_bus_disable(KiteHalBusQEI_PCLK); });
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_bus.cpp", "(gates & mask) != 0"));
}

TEST(KiteHalBus, GatesWithoutABitAreIgnored) {
    static uint32_t before, after;
    kite_hal_test::boot(Init::Early, [] {
        before = chip_read32(CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE0);
        // Two enables and then three disables would stop the system on a gate that has a bit. Here
        // they pass and the register keeps its value.
        kite_hal_bus_enable(KiteHalBusM4_CORE_CLK);
        kite_hal_bus_enable(KiteHalBusM4_CORE_CLK);
        kite_hal_bus_disable(KiteHalBusM4_CORE_CLK);
        kite_hal_bus_disable(KiteHalBusM4_CORE_CLK);
        kite_hal_bus_disable(KiteHalBusM4_CORE_CLK);
        after = chip_read32(CHIP_M4CLK_BASE + CHIP_M4CLK_CLK_ENABLE0);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(before, after);
}

TEST(KiteHalBus, AGateBeyondTheLastStopsTheSystem) {
    // KiteHalBusMax is one past the last gate, the smallest value that the range check refuses.
    kite_hal_test::boot(Init::Early, [] { kite_hal_bus_enable(KiteHalBusMax); });
    kite_hal_test::run();
    EXPECT_TRUE(crashed_at("kite_hal_bus.cpp", "(unsigned)bus < KiteHalBusMax"));
}

/* ---- Interrupt slots ---- */

int g_timer_calls;
// The context is a pointer to the int to count in, handed over together with the handler.
void count_timer(void* context) { *static_cast<int*>(context) += 1; }

TEST(KiteHalInterrupt, AnOccupiedSlotRefusesASecondHandler) {
    kite_hal_test::boot(Init::Full, [] {
        kite_hal_interrupt_set_isr(KiteHalInterruptIdTimer1, count_timer, &g_timer_calls);
        // Even the same handler with the same context is refused; a slot must be emptied first.
        kite_hal_interrupt_set_isr(KiteHalInterruptIdTimer1, count_timer, &g_timer_calls);
    });
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_interrupt.cpp", "slot->isr == NULL"));
}

TEST(KiteHalInterrupt, AnEmptiedSlotTakesANewHandler) {
    static bool enabled_while_empty = true;
    kite_hal_test::boot(Init::Full, [] {
        // Starts at the highest priority, so that the check at the end can tell whether a later
        // registration sets the priority anew.
        kite_hal_interrupt_set_isr_ex(KiteHalInterruptIdTimer2, KiteHalInterruptPriorityHighest, count_timer,
                                      &g_timer_calls);
        // This interrupt must be served before the slot is emptied on the next line. The total of
        // 2 shows that it was, and that the second handler ran once as well.
        cpu_nvic_set_pending(CHIP_IRQ_TIMER2);
        // A null handler empties the slot and also disables the interrupt in the NVIC, so nothing
        // can arrive without a handler.
        kite_hal_interrupt_set_isr(KiteHalInterruptIdTimer2, nullptr, nullptr);
        enabled_while_empty = cpu_nvic_is_enabled(CHIP_IRQ_TIMER2);
        kite_hal_interrupt_set_isr(KiteHalInterruptIdTimer2, count_timer, &g_timer_calls);
        cpu_nvic_set_pending(CHIP_IRQ_TIMER2);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_timer_calls, 2);
    EXPECT_FALSE(enabled_while_empty);
    EXPECT_EQ(cpu_nvic_get_priority(CHIP_IRQ_TIMER2), 10u);  // Normal again
}

TEST(KiteHalInterrupt, AnInterruptOnAnEmptySlotStopsTheSystem) {
    kite_hal_test::boot(Init::Full, [] {
        // Enabling the line directly in the NVIC bypasses the slot registration, which is how an
        // interrupt can meet an empty slot.
        cpu_nvic_enable_irq(CHIP_IRQ_TIMER3);
        cpu_nvic_set_pending(CHIP_IRQ_TIMER3);
    });
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_interrupt.cpp", "slot->isr != NULL"));
}

TEST(KiteHalInterrupt, UnusedDmaControllersStopTheSystem) {
    kite_hal_test::boot(Init::Full, [] {
        // This controller's vector leads to a fatal stop, so enabling its line and setting it
        // pending is enough.
        cpu_nvic_enable_irq(CHIP_IRQ_GPDMA);
        cpu_nvic_set_pending(CHIP_IRQ_GPDMA);
    });
    kite_hal_test::run();
    EXPECT_TRUE(kite_test::crashed_with("Fatal Error"));
    EXPECT_TRUE(crashed_at("kite_hal_vectors.cpp", ""));
}

/* ---- Micro-DMA ---- */

std::vector<uint32_t> g_dma_order;
// The context is the channel number itself cast to a pointer; it is never dereferenced.
void record_dma(void* context) { g_dma_order.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context))); }

// Describes a copy of count 32-bit words, so 8 means 32 bytes. It takes start addresses, unlike
// the controller's descriptor, which holds the address of the last item. Addresses are cut to 32
// bits, so both buffers must lie within that range.
KiteHalDmaTransfer memory_copy(const void* src, void* dst, uint32_t count) {
    KiteHalDmaTransfer transfer = {};
    transfer.src_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(src));
    transfer.dst_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst));
    transfer.count = count;
    transfer.type = KiteHalDmaTransferTypeAuto;
    transfer.src_width = KiteHalDmaDataWidth32;
    transfer.src_increment = KiteHalDmaAddressIncrement32;
    transfer.dst_width = KiteHalDmaDataWidth32;
    transfer.dst_increment = KiteHalDmaAddressIncrement32;
    return transfer;
}

// The two rows share no value, so data landing in the wrong row is noticed.
uint32_t g_src[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {11, 12, 13, 14, 15, 16, 17, 18}};
uint32_t g_dst[2][8];

TEST(KiteHalDma, CompletionCallsCallbacksInChannelOrder) {
    kite_hal_test::boot(Init::Full, [] {
        KiteHalDmaTransfer high = memory_copy(g_src[0], g_dst[0], 8);
        KiteHalDmaTransfer low = memory_copy(g_src[1], g_dst[1], 8);
        // Callbacks are set before the channels start, so a completion finds its callback in
        // place. Channel 7 comes first here and below, which proves that the calling order follows
        // the channel number and not the order of starting.
        kite_hal_dma_set_callback(7, record_dma, reinterpret_cast<void*>(7));
        kite_hal_dma_set_callback(3, record_dma, reinterpret_cast<void*>(3));
        // Both finish before the completion interrupt may run: one pass serves both.
        KITE_CRITICAL_SECTION {
            kite_hal_dma_init_channel(7, &high);
            kite_hal_dma_init_channel(3, &low);
            kite_hal_dma_software_request(7);
            kite_hal_dma_software_request(3);
        }
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(g_dma_order, (std::vector<uint32_t>{3, 7}));
    EXPECT_EQ(std::memcmp(g_dst[0], g_src[0], sizeof(g_src[0])), 0);
    EXPECT_EQ(std::memcmp(g_dst[1], g_src[1], sizeof(g_src[1])), 0);
    // The interrupt pass has cleared both done flags.
    EXPECT_EQ(peek(CHIP_UDMA0_BASE + CHIP_UDMA_DONE_STATUS), 0u);
}

TEST(KiteHalDma, ADeinitialisedChannelMovesNothing) {
    kite_hal_test::boot(Init::Full, [] {
        KiteHalDmaTransfer copy = memory_copy(g_src[0], g_dst[0], 8);
        kite_hal_dma_set_callback(5, record_dma, reinterpret_cast<void*>(5));
        kite_hal_dma_init_channel(5, &copy);
        kite_hal_dma_deinit_channel(5);
        // The request comes after the channel is switched off, and the delay below gives a wrongly
        // started copy time to finish and call back.
        kite_hal_dma_software_request(5);
        kite_delay_ms(1);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_TRUE(g_dma_order.empty());
    EXPECT_EQ(g_dst[0][0], 0u);
}

TEST(KiteHalDma, ACountAboveTheLimitStopsTheSystem) {
    // One above the limit; the driver accepts counts from 1 to KITE_HAL_DMA_MAX_COUNT inclusive.
    static KiteHalDmaTransfer transfer = memory_copy(g_src[0], g_dst[0], KITE_HAL_DMA_MAX_COUNT + 1);
    kite_hal_test::boot(Init::Full, [] { kite_hal_dma_init_channel(0, &transfer); });
    kite_hal_test::run();
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(crashed_at("kite_hal_dma.cpp", "transfer->count >= 1 && transfer->count <= KITE_HAL_DMA_MAX_COUNT"));
}

/* ---- Random generator ---- */

TEST(KiteHalRandom, FillsFromSuccessiveWordsAndUsesUpTheLastOne) {
    static uint8_t five[5], four[4];
    kite_hal_test::boot(Init::Full, [] {
        kite_hal_random_fill_buf(five, sizeof(five));
        kite_hal_random_fill_buf(four, sizeof(four));
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);

    // A second generator with the board's default seed yields the same sequence. This works as
    // long as start-up draws no words of its own, since one extra word would shift the comparison.
    sim::chip::RngModel reference(sim::board::Options().rng_seed);
    // The generator is enabled before words are read from it.
    reference.write32(CHIP_RNG_CTRL, CHIP_RNG_CTRL_ENABLE);
    uint32_t words[3];
    for(uint32_t& word : words) word = reference.read32(CHIP_RNG_DATA);
    // The fifth byte is the low byte of the second word, and that word's other three bytes are
    // thrown away.
    EXPECT_EQ(std::memcmp(five, &words[0], 4), 0);
    EXPECT_EQ(five[4], static_cast<uint8_t>(words[1]));
    // Five bytes took two whole words: the next fill starts with the third.
    EXPECT_EQ(std::memcmp(four, &words[2], 4), 0);
    EXPECT_EQ(peek(CHIP_RNG_BASE + CHIP_RNG_CTRL), 0u);  // off between fills
}

/* ---- QSPI flash clock ---- */

TEST(KiteHalQspiClock, ChecksThePllOfTheSelectedSource) {
    // Indexed by the PLL's enum value, both when it is filled and when it is checked.
    static uint32_t present[4], present_intf_after;
    static uint32_t config_divider, config_source, config_modem, config_ok;
    kite_hal_test::boot(Init::Early, [] {
        // As the boot loader leaves it: only the SoC PLL runs.
        for(int pll = 0; pll < 4; pll++) {
            present[pll] = kite_hal_qspi_flash_check_present(CHIP_M4CLK_BASE, static_cast<KiteHalQspiPll>(pll));
        }
        // A divider of 64 is refused with 1, although the SoC PLL is running; 63 is accepted
        // further down.
        config_divider =
            kite_hal_qspi_flash_clk_config(CHIP_M4CLK_BASE, KiteHalQspiClockSourceSocPll, false, false, 64);
        // 5 is not a known source, which gives the same result 1 as a bad divider.
        config_source =
            kite_hal_qspi_flash_clk_config(CHIP_M4CLK_BASE, static_cast<KiteHalQspiClockSource>(5), false, false, 1);
        // Source and divider are valid here, but the modem PLL is off, so the call returns the
        // same 5889 as the presence check.
        config_modem = kite_hal_qspi_flash_clk_config(CHIP_M4CLK_BASE, KiteHalQspiClockSourceModemPll, false, false, 1);
        config_ok = kite_hal_qspi_flash_clk_config(CHIP_M4CLK_BASE, KiteHalQspiClockSourceSocPll, true, true, 63);
        // Starts the interface PLL. The checks above have to come before it, as they record the
        // state with that PLL off; the one below then changes from 5889 to 0.
        kite_hal_clock_init();
        present_intf_after = kite_hal_qspi_flash_check_present(CHIP_M4CLK_BASE, KiteHalQspiPllInterface);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(present[KiteHalQspiPllSoc], 0u);
    EXPECT_EQ(present[KiteHalQspiPllInterface], 5889u);
    EXPECT_EQ(present[KiteHalQspiPllI2s], 5889u);
    EXPECT_EQ(present[KiteHalQspiPllModem], 5889u);
    EXPECT_EQ(present_intf_after, 0u);
    EXPECT_EQ(config_divider, 1u);
    EXPECT_EQ(config_source, 1u);
    EXPECT_EQ(config_modem, 5889u);
    EXPECT_EQ(config_ok, 0u);
}

TEST(KiteHalQspiClock, ProgramsSourceDividerAndOptionsAndUngates) {
    static uint32_t reg;
    kite_hal_test::boot(Init::Early, [] {
        // 63 is the largest divider the driver takes, and both option flags are set so that their
        // bits can be seen.
        kite_hal_qspi_flash_clk_config(CHIP_M4CLK_BASE, KiteHalQspiClockSourceReference, true, true, 63);
        reg = chip_read32(CHIP_M4CLK_BASE + CHIP_M4CLK_QSPI_CLK);
    });
    ASSERT_EQ(kite_hal_test::run(), sim::RunResult::Done);
    EXPECT_EQ(reg & CHIP_M4CLK_QSPI_CLK_SRC_MASK, CHIP_M4CLK_QSPI_CLK_SRC_REFERENCE);
    EXPECT_EQ((reg & CHIP_M4CLK_QSPI_CLK_DIV_MASK) >> CHIP_M4CLK_QSPI_CLK_DIV_SHIFT, 63u);
    EXPECT_NE(reg & CHIP_M4CLK_QSPI_CLK_SWALLOW, 0u);
    EXPECT_NE(reg & CHIP_M4CLK_QSPI_CLK_ODD_DIV, 0u);
    // The call opens the clock gate itself; the body does nothing else to enable it.
    EXPECT_NE(reg & CHIP_M4CLK_QSPI_CLK_ENABLE, 0u);
}

}  // namespace
