/**
 * @file kite_hal_interrupt.cpp
 * Interrupt dispatch for the five slots (TIMER0-3 and the quadrature decoder)
 * and the kernel tick, with the CPU time spent in handlers.
 */
#include "kite_hal_interrupt.h"

#include "chip/chip_memory.h"
#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal.h"
#include "kite_log.h"

// Routes five hardware interrupt lines to handlers registered at run time and adds up the cycles
// spent in them and in the kernel tick. Each vector passes its slot number to one dispatcher,
// which calls the handler and context stored by kite_hal_interrupt_set_isr_ex. Threads and
// interrupts share the slot table, so a slot is filled before its line is enabled and emptied only
// after the line is disabled.
#define KITE_HAL_SVC_EXCEPTION 11
#define KITE_HAL_PENDSV_EXCEPTION 14
#define KITE_HAL_SYSTICK_EXCEPTION 15
#define KITE_HAL_KERNEL_PRIORITY 15

typedef struct {
    KiteHalInterruptISR isr;
    void* context;
} KiteHalInterruptSlot;

typedef struct {
    KiteHalInterruptSlot slots[KiteHalInterruptIdMax];
    // Wraps at 2^32 cycles, so compare two readings by unsigned subtraction.
    volatile uint32_t counter_time_in_isr_total;
} KiteHalIterrupt;

static KiteHalIterrupt kite_hal_interrupt;

/* Interrupt lines of the slots, in slot order. */
static const uint32_t kite_hal_interrupt_lines[KiteHalInterruptIdMax] = {2, 3, 4, 5, 49};

CHIP_RAM_CODE void kite_hal_interrupt_account(uint32_t cycles) {
    kite_hal_interrupt.counter_time_in_isr_total = kite_hal_interrupt.counter_time_in_isr_total + cycles;
}

CHIP_RAM_CODE static void kite_hal_interrupt_dispatch(KiteHalInterruptId id) {
    uint32_t start = cpu_runtime_counter();
    KiteHalInterruptSlot* slot = &kite_hal_interrupt.slots[id];
    // A line that fires with an empty slot stops the system.
    kite_check(slot->isr != NULL);
    slot->isr(slot->context);
    // Unsigned subtraction survives one counter wrap: from 0xFFFFFFF0 to 0x10 gives 32 cycles.
    kite_hal_interrupt_account(cpu_runtime_counter() - start);
}

extern "C" CHIP_RAM_CODE void kite_hal_interrupt_timer0_vector(void) {
    kite_hal_interrupt_dispatch(KiteHalInterruptIdTimer0);
}
extern "C" CHIP_RAM_CODE void kite_hal_interrupt_timer1_vector(void) {
    kite_hal_interrupt_dispatch(KiteHalInterruptIdTimer1);
}
extern "C" CHIP_RAM_CODE void kite_hal_interrupt_timer2_vector(void) {
    kite_hal_interrupt_dispatch(KiteHalInterruptIdTimer2);
}
extern "C" CHIP_RAM_CODE void kite_hal_interrupt_timer3_vector(void) {
    kite_hal_interrupt_dispatch(KiteHalInterruptIdTimer3);
}
extern "C" CHIP_RAM_CODE void kite_hal_interrupt_qei_vector(void) {
    kite_hal_interrupt_dispatch(KiteHalInterruptIdQEI);
}

extern "C" CHIP_RAM_CODE void kite_hal_interrupt_systick_vector(void) {
    uint32_t start = cpu_runtime_counter();
    kite_hal_os_tick();
    kite_hal_interrupt_account(cpu_runtime_counter() - start);
}

void kite_hal_interrupt_init(void) {
    // Lower numbers are more urgent: supervisor calls get the top level, while PendSV at 15 waits
    // until other handlers are done.
    cpu_set_system_priority(KITE_HAL_SVC_EXCEPTION, 0);
    cpu_set_system_priority(KITE_HAL_PENDSV_EXCEPTION, KITE_HAL_KERNEL_PRIORITY);
    cpu_enable_fault_exceptions();
    kite_log_print_format(KiteLogLevelInfo, "KiteHalInterrupt", "Init OK");
}

static bool kite_hal_interrupt_priority_valid(KiteHalInterruptPriority priority) {
    return (priority >= KiteHalInterruptPriorityLowest && priority <= KiteHalInterruptPriorityHighest) ||
           priority == KiteHalInterruptPriorityKamiSama;
}

void kite_hal_interrupt_set_isr_ex(KiteHalInterruptId id, KiteHalInterruptPriority priority, KiteHalInterruptISR isr,
                                   void* context) {
    kite_check((unsigned)id < KiteHalInterruptIdMax);
    kite_check(kite_hal_interrupt_priority_valid(priority));
    KiteHalInterruptSlot* slot = &kite_hal_interrupt.slots[id];
    uint32_t line = kite_hal_interrupt_lines[id];
    if(isr != NULL) {
        // An occupied slot cannot be replaced directly; it must first be cleared with a null
        // handler.
        kite_check(slot->isr == NULL);
        slot->isr = isr;
        slot->context = context;
        cpu_dsb();  // the slot is written before its line can fire
        // Drops an event left from before registration, which would otherwise call the new handler
        // at once.
        cpu_nvic_clear_pending(line);
        // Inverts the scale: priority 0 becomes 10 and priority 1 becomes 9, which is more urgent
        // to the controller.
        cpu_nvic_set_priority(line, (uint32_t)(10 - (int)priority));
        cpu_nvic_enable_irq(line);
    } else {
        // Disabled first, so the dispatcher cannot meet the emptied slot.
        cpu_nvic_disable_irq(line);
        cpu_nvic_clear_pending(line);
        slot->isr = NULL;
        slot->context = NULL;
    }
}

void kite_hal_interrupt_set_isr(KiteHalInterruptId id, KiteHalInterruptISR isr, void* context) {
    kite_hal_interrupt_set_isr_ex(id, KiteHalInterruptPriorityNormal, isr, context);
}

uint32_t kite_hal_interrupt_get_time_in_isr_total(void) { return kite_hal_interrupt.counter_time_in_isr_total; }
