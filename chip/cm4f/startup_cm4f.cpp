/**
 * @file startup_cm4f.cpp
 * Reset of the application core: the boot vector table (main stack, reset,
 * faults, the kernel's exceptions), then the FPU, the RAM code and `.data`
 * copies, `.bss` zeroing, the board's start-up, constructors and `main`.
 *
 * Locking: runs alone, before any interrupt is enabled.
 */
#include <stddef.h>

#include "cm4f.h"

extern "C" {

/* Laid out by the linker script. */
extern uint32_t __main_stack_top[];
extern uint32_t __data_load[], __data_start[], __data_end[];
extern uint32_t __ramcode_load[], __ramcode_start[], __ramcode_end[];
extern uint32_t __bss_start[], __bss_end[];
typedef void (*Cm4fConstructor)(void);
extern Cm4fConstructor __init_array_start[], __init_array_end[];

int main(void);
void Reset_Handler(void);

/* Until the firmware installs its own table, a fault halts where it happened. */
static void cm4f_unhandled(void) {
    for(;;) {
        __asm volatile("bkpt #0");
    }
}

void NMI_Handler(void) __attribute__((weak, alias("cm4f_unhandled_alias")));
void HardFault_Handler(void) __attribute__((weak, alias("cm4f_unhandled_alias")));
void MemManage_Handler(void) __attribute__((weak, alias("cm4f_unhandled_alias")));
void BusFault_Handler(void) __attribute__((weak, alias("cm4f_unhandled_alias")));
void UsageFault_Handler(void) __attribute__((weak, alias("cm4f_unhandled_alias")));
void DebugMon_Handler(void) __attribute__((weak, alias("cm4f_unhandled_alias")));
void cm4f_unhandled_alias(void) { cm4f_unhandled(); }

#define CM4F_BOOT_VECTORS 16u

__attribute__((section(".isr_vector"), used)) const CpuVector cm4f_boot_vectors[CM4F_BOOT_VECTORS] = {
    (CpuVector)(uintptr_t)__main_stack_top,
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    NULL,
    NULL,
    NULL,
    NULL,
    cm4f_svc_handler,
    DebugMon_Handler,
    NULL,
    cm4f_pendsv_handler,
    cm4f_systick_handler,
};

static void cm4f_copy(uint32_t* to, const uint32_t* from, const uint32_t* end) {
    while(to < end) *to++ = *from++;
}

/* No floating-point instruction may run before the FPU is on: this function is plain integer code. */
__attribute__((noreturn)) void Reset_Handler(void) {
    CM4F_CPACR |= 0xFu << 20;  // CP10 and CP11: full access
    __asm volatile("dsb\n isb" ::: "memory");
    cm4f_copy(__ramcode_start, __ramcode_load, __ramcode_end);
    cm4f_copy(__data_start, __data_load, __data_end);
    for(uint32_t* p = __bss_start; p < __bss_end; p++) *p = 0;
    cm4f_board_init();
    for(Cm4fConstructor* c = __init_array_start; c < __init_array_end; c++) (*c)();
    main();
    cpu_halt(cpu_debugger_attached());
}

}  // extern "C"
