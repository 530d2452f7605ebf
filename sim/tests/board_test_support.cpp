/**
 * @file board_test_support.cpp
 * The bare chip for model tests.
 */
#include "board_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "chip/chip_memory.h"
#include "cpu/cpu.h"
#include "rtos/rtos.h"

/* The kernel's hooks (the kernel is linked but never started in these tests). */
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t**, StackType_t**, uint32_t*) { std::abort(); }
extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t**, StackType_t**, uint32_t*) { std::abort(); }
extern "C" void rtos_assert_failed(const char* file, int line) {
    std::fprintf(stderr, "kernel assertion %s:%d\n", file, line);
    std::abort();
}

namespace board_test {

namespace {

// Indexed by vector number, not by interrupt line: on_irq stores line n at slot n + 16. A slot
// left empty makes vector<N> return without doing anything.
std::function<void()> g_handlers[CPU_VECTOR_COUNT];
sim::board::Board* g_board = nullptr;
uintptr_t g_ram_next = 0;
uintptr_t g_ram_end = 0;

// A vector table entry takes no arguments, so the slot number is compiled into a separate
// instantiation per entry.
template <size_t N>
void vector() {
    if(g_handlers[N]) g_handlers[N]();
}

template <size_t... N>
constexpr std::array<CpuVector, sizeof...(N)> make_table(std::index_sequence<N...>) {
    return {vector<N>...};
}

const std::array<CpuVector, CPU_VECTOR_COUNT> g_table = make_table(std::make_index_sequence<CPU_VECTOR_COUNT>());

void idle_forever() {
    for(;;) cpu_wfi();
}

}  // namespace

sim::board::Board& boot(const sim::board::Options& options) {
    sim::init();
    g_board = &sim::board::Board::setup(options);
    size_t size = 0;
    // Writes the region's start straight into g_ram_next, so ram() hands out memory from there
    // upwards and stops at g_ram_end.
    chip_memory_heap_region(&g_ram_next, &size);
    g_ram_end = g_ram_next + size;
    cpu_set_vector_table(g_table.data());
    sim::power_on(idle_forever);
    return *g_board;
}

sim::chip::Chip& chip() { return g_board->chip(); }

void on_irq(uint32_t line, std::function<void()> handler) {
    // The first 16 entries of a Cortex-M vector table belong to the stack pointer and system
    // exceptions. The handler is stored before the line is enabled, because an interrupt already
    // pending would otherwise find an empty slot.
    g_handlers[line + 16] = std::move(handler);
    cpu_nvic_enable_irq(line);
}

uint32_t reg(uint32_t address) { return chip().bus.read32(address); }
void set_reg(uint32_t address, uint32_t value) { chip().bus.write32(address, value); }

void at(uint64_t at_ns, std::function<void()> fn) { sim::schedule_at(at_ns, std::move(fn)); }

void run_to(uint64_t at_ns) {
    // A failed ASSERT returns from run_to alone; the calling test carries on.
    ASSERT_GE(at_ns, sim::now_ns());
    sim::run_until(nullptr, at_ns);
}

uint8_t* ram(size_t size, uint32_t* address, size_t align) {
    // Rounds up to a multiple of `align`, which must not be 0: with 16, 0x1001 becomes 0x1010.
    uintptr_t start = (g_ram_next + align - 1) / align * align;
    if(start + size > g_ram_end) {
        ADD_FAILURE() << "test RAM exhausted";
        std::abort();
    }
    g_ram_next = start + size;
    *address = static_cast<uint32_t>(start);
    auto* p = reinterpret_cast<uint8_t*>(start);
    for(size_t i = 0; i < size; i++) p[i] = 0;
    return p;
}

void uart_setup(uint32_t base, uint32_t baud, uint32_t lcr, uint32_t mcr) {
    // The divisor counts in 1/64 steps: the low six bits are the fraction, the rest the integer
    // part. A divisor of 1000 gives DLF 40, DLL 15 and DLH 0.
    const uint32_t divisor = CHIP_UART_CLOCK_HZ * 4u / baud;
    set_reg(base + CHIP_UART_LCR, CHIP_UART_LCR_DLAB);
    set_reg(base + CHIP_UART_DLL, (divisor >> 6) & 0xFFu);
    set_reg(base + CHIP_UART_DLH, divisor >> 14);
    set_reg(base + CHIP_UART_DLF, divisor & 0x3Fu);
    set_reg(base + CHIP_UART_LCR, lcr);
    set_reg(base + CHIP_UART_FCR, CHIP_UART_FCR_FIFO_ENABLE | CHIP_UART_FCR_DMA_MODE);
    set_reg(base + CHIP_UART_MCR, mcr);
}

}  // namespace board_test
