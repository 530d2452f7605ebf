/**
 * @file kite_check.cpp
 * The crash path: one entry that stops the system, prints the report on the
 * log and halts for a debugger; the processor fault handlers; and the hooks of
 * the C library, the kernel and the vendor SDK that lead into it.
 *
 * Interrupts are disabled first, so the whole report takes the log's raw path:
 * it is written without the log mutex, or lost when another context was in
 * the middle of a log line.
 */
#include <stddef.h>
#include <stdint.h>

#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_debug.h"
#include "kite_hal_interrupt.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_thread.h"

extern "C" {
const char* __kite_check_message = NULL;
const KiteCrashSite* __kite_check_site = NULL;
uint32_t __kite_check_registers[13] = {};
}

static const uint32_t kNullPageEnd = 0x100000u;

static const char* resolve_message(const char* message) {
    if(message == NULL) return "Fatal Error";
    if(message == KITE_CRASH_MESSAGE_ASSERT) return "kite_assert failed";
    if(message == KITE_CRASH_MESSAGE_CHECK) return "kite_check failed";
    return message;
}

static void print_origin(bool in_interrupt, KiteThreadId thread_id) {
    if(in_interrupt) {
        uint32_t exception = cpu_get_ipsr();
        const char* name = kite_hal_interrupt_get_name(exception);
        kite_log_puts("[ISR ");
        if(name != NULL) {
            kite_log_puts(name);
        } else {
            kite_log_putu32(exception);
        }
        kite_log_puts("] ");
        return;
    }
    const char* name = thread_id != NULL ? kite_thread_get_name(thread_id) : NULL;
    if(name == NULL) {
        kite_log_puts("[main] ");
        return;
    }
    kite_log_puts("[");
    kite_log_puts(name);
    kite_log_puts("] ");
}

static void print_registers() {
    for(uint32_t i = 0; i < 12; i++) {
        kite_log_puts("\r\n\tr");
        kite_log_putu32(i);
        kite_log_puts(" : ");
        kite_log_puthex32(__kite_check_registers[i]);
    }
    kite_log_puts("\r\n\tlr : ");
    kite_log_puthex32(__kite_check_registers[12]);
}

static void print_heap() {
    kite_log_puts("\r\n\t     heap total: ");
    kite_log_putu32((uint32_t)memmgr_get_total_heap());
    kite_log_puts("\r\n\t      heap free: ");
    kite_log_putu32((uint32_t)memmgr_get_free_heap());
    kite_log_puts("\r\n\t heap watermark: ");
    kite_log_putu32((uint32_t)memmgr_get_minimum_free_heap());
    kite_log_puts("\r\n\n");
}

/* One report line per set status bit, in the order given. */
struct FaultBit {
    uint32_t mask;
    const char* text;
};

static void print_fault_bits(uint32_t status, const FaultBit* bits, size_t count) {
    for(size_t i = 0; i < count; i++) {
        if((status & bits[i].mask) != 0) kite_log_puts(bits[i].text);
    }
}

/* "\tat file:line: condition", the file without its directories (the C library's
 * assert and the kernel's hook pass whole paths). */
static void print_site(const KiteCrashSite* site) {
    if(site == NULL || site->file == NULL) return;
    const char* file = site->file;
    for(const char* c = site->file; *c != '\0'; c++) {
        if(*c == '/') file = c + 1;
    }
    kite_log_puts("\r\n\tat ");
    kite_log_puts(file);
    kite_log_puts(":");
    kite_log_putu32(site->line);
    if(site->condition != NULL) {
        kite_log_puts(": ");
        kite_log_puts(site->condition);
    }
}

__attribute__((noreturn)) static void crash(const char* message, const KiteCrashSite* site, void* lr) {
    cpu_irq_disable();
    __kite_check_message = message;
    __kite_check_site = site;
    uint32_t registers[12] = {};
    cpu_read_core_registers(registers);
    registers[0] = (uint32_t)(uintptr_t)message;
    for(uint32_t i = 0; i < 12; i++) __kite_check_registers[i] = registers[i];
    __kite_check_registers[12] = (uint32_t)(uintptr_t)lr;

    const bool in_interrupt = cpu_get_ipsr() != 0;
    const KiteThreadId thread_id = in_interrupt ? NULL : kite_thread_get_current_id();
    __kite_check_message = resolve_message(message);

    kite_log_puts("\r\n\x1b[0;31m[CRASH]");
    print_origin(in_interrupt, thread_id);
    kite_log_puts(__kite_check_message);
    print_site(site);
    print_registers();
    if(!in_interrupt) {
        kite_log_puts("\r\n\tstack watermark: ");
        kite_log_putu32(thread_id != NULL ? kite_thread_get_stack_space(thread_id) : 0);
    }
    print_heap();

    kite_crash_handler();

    const bool debugger = cpu_debugger_attached();
    kite_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    kite_log_puts("\x1b[0m\r\n");
    kite_hal_debug_enable();
    // The core reloads r0 to r11 from the saved copy before it stops, so a
    // debugger sees the registers of the crash site.
    cpu_halt(debugger);
}

void __kite_crash_implementation(const char* message) { crash(message, NULL, __builtin_return_address(0)); }

void __kite_crash_at(const char* message, const KiteCrashSite* site) {
    crash(message, site, __builtin_return_address(0));
}

__attribute__((weak)) void kite_crash_handler(void) { kite_log_puts("No additional crash handler defined.\r\n"); }

/* ======================================================================== */
/* Processor faults (the HAL's vector table points here); no check site.   */
/* ======================================================================== */

extern "C" void NMI_Handler(void) { __kite_crash_implementation("NMIHandler"); }

extern "C" void HardFault_Handler(void) { __kite_crash_implementation("HardFault"); }

extern "C" void MemManage_Handler(void) {
    const uint32_t status = cpu_get_cfsr();
    if((status & CPU_CFSR_MMARVALID) != 0) {
        __kite_crash_implementation(cpu_get_mmfar() < kNullPageEnd ? "NULL pointer dereference"
                                                                   : "MPU fault, possibly stack overflow");
    }
    if((status & CPU_CFSR_MSTKERR) != 0) __kite_crash_implementation("MemManage fault, possibly stack overflow");
    __kite_crash_implementation("MemManage");
}

extern "C" void BusFault_Handler(void) {
    static const FaultBit kBits[] = {
        {CPU_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
        {CPU_CFSR_STKERR, " - stacking for exception entry\r\n"},
        {CPU_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
        {CPU_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
        {CPU_CFSR_PRECISERR, " - precise data access\r\n"},
        {CPU_CFSR_IBUSERR, " - instruction\r\n"},
    };
    const uint32_t status = cpu_get_cfsr();
    kite_log_puts("\r\n\x1b[0;31mBus fault:\r\n");
    print_fault_bits(status, kBits, sizeof(kBits) / sizeof(kBits[0]));
    if((status & CPU_CFSR_BFARVALID) != 0) {
        const uint32_t address = cpu_get_bfar();
        kite_log_puts(" -- at 0x");
        kite_log_puthex32(address);
        kite_log_puts("\r\n");
        if(address == 0) kite_log_puts(" -- NULL pointer dereference");
    }
    kite_log_puts("\x1b[0m\r\n");
    __kite_crash_implementation("BusFault");
}

extern "C" void UsageFault_Handler(void) {
    static const FaultBit kBits[] = {
        {CPU_CFSR_DIVBYZERO, " - division by zero\r\n"}, {CPU_CFSR_UNALIGNED, " - unaligned access\r\n"},
        {CPU_CFSR_NOCP, " - no coprocessor\r\n"},        {CPU_CFSR_INVPC, " - invalid PC\r\n"},
        {CPU_CFSR_INVSTATE, " - invalid state\r\n"},     {CPU_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
    };
    kite_log_puts("\r\n\x1b[0;31mUsage fault\r\n");
    print_fault_bits(cpu_get_cfsr(), kBits, sizeof(kBits) / sizeof(kBits[0]));
    kite_log_puts("possible stack overflow\r\n");
    kite_log_puts("\x1b[0m");
    __kite_crash_implementation("UsageFault");
}

extern "C" void DebugMon_Handler(void) {}

/* ======================================================================== */
/* Hooks of the kernel, the C library and the vendor SDK                    */
/* ======================================================================== */

/* The kernel's and the SDK's assertions and the C library's assert name their own site. */
__attribute__((noreturn)) static void crash_at_file(const char* message, const char* file, int line,
                                                    const char* condition) {
    KiteCrashSite site = {file, (uint32_t)line, condition};
    crash(message, &site, __builtin_return_address(0));
}

extern "C" void rtos_assert_failed(const char* file, int line) { crash_at_file("FreeRTOS Assert", file, line, NULL); }

extern "C" __attribute__((noreturn)) void abort(void) { __kite_crash_implementation("AbortHandler"); }

extern "C" __attribute__((noreturn)) void __assert_func(const char* file, int line, const char* func,
                                                        const char* expression) {
    (void)func;
    crash_at_file(expression, file, line, NULL);
}

/* glibc's assert macro calls this one; the firmware build gives it a name of its own. */
extern "C" __attribute__((noreturn)) void __assert_fail(const char* expression, const char* file, unsigned int line,
                                                        const char* func) {
    __assert_func(file, (int)line, func, expression);
}

/* All console output goes through the thread's standard output; a write that reaches the C library is a bug. */
extern "C" long _write_r(void* reent, int file, const void* data, size_t size) {
    (void)reent;
    (void)file;
    (void)data;
    (void)size;
    __kite_crash_implementation("write_r()");
}

extern "C" void assertEFM(const char* file, int line) { crash_at_file("AssertEFM", file, line, NULL); }
