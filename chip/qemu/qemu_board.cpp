/**
 * @file qemu_board.cpp
 * The emulated board under the same kernel and port as the chip: semihosting
 * for the console and the exit status, and a cycle counter derived from
 * SysTick, as QEMU has no DWT. Runs use -icount so that time is a function of
 * the instructions executed and every run of an image is the same.
 *
 * Locking: the cycle counter reads the tick count and SysTick's current value
 * until both agree; the console opens its handle once, before threads run.
 */
#include <string.h>

#include "cm4f.h"
#include "qemu_board.h"
#include "rtos/rtos_config.h"

/* QEMU's mps2-an385/an386 system clock, which also clocks SysTick. */
#define QEMU_SYSCLK_HZ 25000000u
#define QEMU_ICSR_PENDSTSET (1u << 26)

#define SEMIHOSTING_SYS_OPEN 0x01u
#define SEMIHOSTING_SYS_WRITE 0x05u
#define SEMIHOSTING_SYS_EXIT 0x18u
#define SEMIHOSTING_APPLICATION_EXIT 0x20026u
#define SEMIHOSTING_RUN_TIME_ERROR 0x20023u

static int32_t qemu_stdout = -1;

static int32_t qemu_semihost(uint32_t operation, const void* argument) {
    register uint32_t r0 asm("r0") = operation;
    register const void* r1 asm("r1") = argument;
    __asm volatile("bkpt #0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return (int32_t)r0;
}

extern "C" {

uint32_t cm4f_board_systick_hz(void) { return QEMU_SYSCLK_HZ; }

void cm4f_board_init(void) {
    static const char tt[] = ":tt";
    uint32_t open_args[3] = {(uint32_t)(uintptr_t)tt, 4u /* "w" */, 3u};
    qemu_stdout = qemu_semihost(SEMIHOSTING_SYS_OPEN, open_args);
    // The core counts from SysTick; start it now so that time runs before the scheduler does.
    CM4F_SYST_CSR = 0;
    CM4F_SYST_RVR = QEMU_SYSCLK_HZ / configTICK_RATE_HZ - 1u;
    CM4F_SYST_CVR = 0;
    CM4F_SYST_CSR = 7u;
}

void qemu_console_write(const char* data, size_t size) {
    uint32_t args[3] = {(uint32_t)qemu_stdout, (uint32_t)(uintptr_t)data, (uint32_t)size};
    if(size > 0) qemu_semihost(SEMIHOSTING_SYS_WRITE, args);
}

void qemu_exit(int status) {
    // On 32-bit ARM the exit call takes the reason itself: QEMU exits 0 for a normal exit, 1 otherwise.
    qemu_semihost(SEMIHOSTING_SYS_EXIT,
                  (const void*)(uintptr_t)(status == 0 ? SEMIHOSTING_APPLICATION_EXIT : SEMIHOSTING_RUN_TIME_ERROR));
    for(;;) {}
}

void cpu_cycle_counter_init(void) {}

/* SysTick periods seen, plus the part of the current one, in core cycles at CPU_CORE_CLOCK_HZ. */
uint32_t cpu_cycle_counter(void) {
    const uint32_t per_tick = CPU_CORE_CLOCK_HZ / configTICK_RATE_HZ;
    for(;;) {
        uint32_t ticks = cm4f_systick_count;
        uint32_t before = CM4F_SYST_CVR;
        bool wrapped = (CM4F_ICSR & QEMU_ICSR_PENDSTSET) != 0;  // a wrap whose interrupt is held back
        uint32_t after = CM4F_SYST_CVR;
        if(after > before || ticks != cm4f_systick_count) continue;  // wrapped meanwhile: read again
        const uint32_t reload = CM4F_SYST_RVR;
        uint32_t elapsed = reload - after;
        uint64_t part = (uint64_t)elapsed * per_tick / (reload + 1u);
        return (ticks + (wrapped ? 1u : 0u)) * per_tick + (uint32_t)part;
    }
}

uint32_t cpu_runtime_counter(void) { return cpu_cycle_counter(); }

void cpu_halt(bool debugger_attached) {
    (void)debugger_attached;
    __asm volatile("cpsid i" ::: "memory");
    qemu_exit(1);  // a halted board is a failed run
}

}  // extern "C"
