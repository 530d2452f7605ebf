/**
 * @file cpu_cm4f.cpp
 * The CPU core interface on a Cortex-M4F: masks and exception state from the
 * core registers, the NVIC and the System Control Block. The cycle counter and
 * the halt belong to the board (cycle_counter and halt of chip/siwx917 or
 * chip/qemu).
 *
 * Locking: none; the NVIC's set and clear registers change one line per write.
 */
#include "chip/chip_memory.h"
#include "cm4f.h"

extern "C" {

uint32_t cpu_get_ipsr(void) {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value & 0x1FFu;
}

uint32_t cpu_get_primask(void) {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value));
    return value;
}

void cpu_irq_disable(void) { __asm volatile("cpsid i" ::: "memory"); }
void cpu_irq_enable(void) { __asm volatile("cpsie i" ::: "memory"); }

uint32_t cpu_get_basepri(void) {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

void cpu_set_basepri(uint32_t value) { __asm volatile("msr basepri, %0\n isb" ::"r"(value) : "memory"); }
void cpu_dsb(void) { __asm volatile("dsb" ::: "memory"); }
void cpu_isb(void) { __asm volatile("isb" ::: "memory"); }
void cpu_wfi(void) { __asm volatile("dsb\n wfi\n isb" ::: "memory"); }

bool cpu_debugger_attached(void) { return (CM4F_DHCSR & 1u) != 0; }

void cpu_read_core_registers(uint32_t regs[12]) {
    // What the registers hold at this call: enough to tell where the crash path was entered from.
    __asm volatile("str r1, [%0, #4]\n"
                   "str r2, [%0, #8]\n"
                   "str r3, [%0, #12]\n"
                   "str r4, [%0, #16]\n"
                   "str r5, [%0, #20]\n"
                   "str r6, [%0, #24]\n"
                   "str r7, [%0, #28]\n"
                   "str r8, [%0, #32]\n"
                   "str r9, [%0, #36]\n"
                   "str r10, [%0, #40]\n"
                   "str r11, [%0, #44]\n" ::"r"(regs)
                   : "memory");
}

/* The table must be in RAM and 512-byte aligned (VTOR ignores the low bits); the kernel port keeps
 * its own exceptions whatever the table says. */
void cpu_set_vector_table(const CpuVector* table) {
    CpuVector* writable = (CpuVector*)(uintptr_t)table;
    if(((uintptr_t)table & 511u) != 0) cpu_halt(cpu_debugger_attached());
    cm4f_claim_kernel_vectors(writable);
    cpu_dsb();
    CM4F_VTOR = (uint32_t)(uintptr_t)table;
    cpu_dsb();
    cpu_isb();
}

CHIP_RAM_CODE void cpu_nvic_enable_irq(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) CM4F_NVIC_ISER(irq / 32u) = 1u << (irq % 32u);
}

CHIP_RAM_CODE void cpu_nvic_disable_irq(uint32_t irq) {
    if(irq >= CPU_IRQ_COUNT) return;
    CM4F_NVIC_ICER(irq / 32u) = 1u << (irq % 32u);
    __asm volatile("dsb\n isb" ::: "memory");
}

bool cpu_nvic_is_enabled(uint32_t irq) {
    return irq < CPU_IRQ_COUNT && (CM4F_NVIC_ISER(irq / 32u) & (1u << (irq % 32u))) != 0;
}

CHIP_RAM_CODE void cpu_nvic_set_priority(uint32_t irq, uint32_t priority) {
    if(irq < CPU_IRQ_COUNT) CM4F_NVIC_IPR_BYTE(irq) = CM4F_PRIO_VALUE(priority & 63u);
}

uint32_t cpu_nvic_get_priority(uint32_t irq) {
    return irq < CPU_IRQ_COUNT ? (uint32_t)CM4F_NVIC_IPR_BYTE(irq) >> (8u - CM4F_PRIO_BITS) : 0;
}

CHIP_RAM_CODE void cpu_nvic_set_pending(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) CM4F_NVIC_ISPR(irq / 32u) = 1u << (irq % 32u);
}

CHIP_RAM_CODE void cpu_nvic_clear_pending(uint32_t irq) {
    if(irq < CPU_IRQ_COUNT) CM4F_NVIC_ICPR(irq / 32u) = 1u << (irq % 32u);
}

CHIP_RAM_CODE void cpu_set_system_priority(uint32_t exception_number, uint32_t priority) {
    if(exception_number >= 4 && exception_number < 16) {
        CM4F_SHPR_BYTE(exception_number) = CM4F_PRIO_VALUE(priority & 63u);
    }
}

void cpu_enable_fault_exceptions(void) { CM4F_SHCSR |= (1u << 16) | (1u << 17) | (1u << 18); }

uint32_t cpu_get_cfsr(void) { return CM4F_CFSR; }
uint32_t cpu_get_mmfar(void) { return CM4F_MMFAR; }
uint32_t cpu_get_bfar(void) { return CM4F_BFAR; }

}  // extern "C"
