/**
 * @file kite_kernel.cpp
 * Kernel wrappers: scheduler lock, tick, delays and the kite critical section.
 */
#include "kite_kernel.h"

#include "kite_kernel_call.h"

#include "chip/chip_memory.h"
#include "cpu/cpu.h"
#include "kite_check.h"
#include "kite_hal_cortex.h"
#include "rtos/rtos.h"

// Works out from the processor's registers and the scheduler's state whether the caller may block,
// and picks the matching kernel call from that. A primitive's operation is opened, which records
// the context in the caller's KiteKernelCall, then made, then closed, which notifies the link and
// requests a switch. Scheduler locks and tick delays insist on thread context, while millisecond
// delays and critical sections adapt to it. What must survive between paired calls is held by the
// caller.
static bool kite_kernel_in_isr(void) { return cpu_get_ipsr() != 0; }

// Either register counts: PRIMASK masks all configurable interrupts, while BASEPRI masks those up
// to a priority.
static bool kite_kernel_is_masked(void) { return cpu_get_primask() != 0 || cpu_get_basepri() != 0; }

KiteKernelContext kite_kernel_get_context(void) {
    // Tested first, so a handler that runs with interrupts masked still reports Interrupt.
    if(kite_kernel_in_isr()) return KiteKernelContextInterrupt;
    // Before the scheduler runs nothing can block anyway: the reset stack counts as a thread.
    if(kite_kernel_is_masked() && xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) {
        return KiteKernelContextMasked;
    }
    return KiteKernelContextThread;
}

bool kite_kernel_is_irq_or_masked(void) { return kite_kernel_get_context() != KiteKernelContextThread; }

/* ---- Primitive operations (kite_kernel_call.h) ---- */

void kite_kernel_call_open_no_wait(KiteKernelCall* call) {
    call->context = kite_kernel_get_context();
    call->from_isr = call->context != KiteKernelContextThread;
    // The kernel's interrupt-side calls only ever set this flag, so it must start out false.
    call->woken = pdFALSE;
}

KiteStatus kite_kernel_call_open(KiteKernelCall* call, KiteWait timeout) {
    kite_kernel_call_open_no_wait(call);
    // A zero timeout passes in every context; a wait of 100 from a handler is refused before the
    // kernel object is touched.
    return call->from_isr && timeout != 0 ? KiteStatusErrorParameter : KiteStatusOk;
}

void kite_kernel_call_end(KiteKernelCall* call) {
    // Also taken by a masked thread, where the pended switch waits until the mask is lifted.
    if(call->from_isr) portYIELD_FROM_ISR(call->woken);
}

KiteStatus kite_kernel_call_close(KiteKernelCall* call, bool passed, KiteWait timeout, KiteEventLoopLink* link,
                                  KiteEventLoopEvent event) {
    if(passed && link != NULL) kite_event_loop_link_notify(link, event);
    kite_kernel_call_end(call);
    if(passed) return KiteStatusOk;
    return timeout != 0 ? KiteStatusErrorTimeout : KiteStatusErrorResource;
}

bool kite_kernel_is_running(void) { return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING; }

int32_t kite_kernel_lock(void) {
    kite_check(!kite_kernel_is_irq_or_masked());
    switch(xTaskGetSchedulerState()) {
        // Suspensions nest in the kernel, so one is added only while it runs; the result is meant
        // for kite_kernel_restore_lock.
        case taskSCHEDULER_RUNNING: vTaskSuspendAll(); return 0;
        case taskSCHEDULER_SUSPENDED: return 1;
        default: return -1;
    }
}

int32_t kite_kernel_restore_lock(int32_t lock) {
    kite_check(!kite_kernel_is_irq_or_masked());
    BaseType_t state = xTaskGetSchedulerState();
    if(state == taskSCHEDULER_NOT_STARTED) return -1;
    // In nested use the outer lock returns 0 and the inner one 1; restoring 1 keeps the scheduler
    // suspended and restoring 0 then resumes it.
    if(lock == 1) {
        if(state == taskSCHEDULER_RUNNING) vTaskSuspendAll();
        return 1;
    }
    if(lock == 0) {
        if(state == taskSCHEDULER_SUSPENDED) xTaskResumeAll();
        // xTaskResumeAll undoes one level only, so the state is read again: with a further
        // suspension outstanding the result is -1.
        return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING ? 0 : -1;
    }
    return -1;
}

uint32_t kite_kernel_get_tick_frequency(void) { return configTICK_RATE_HZ; }

uint32_t kite_get_tick(void) {
    if(kite_kernel_is_irq_or_masked()) return xTaskGetTickCountFromISR();
    return xTaskGetTickCount();
}

// Holds only at 1000 ticks per second; kite_delay_ms relies on the same equality.
uint32_t kite_ms_to_ticks(uint32_t ms) { return ms; }

void kite_delay_tick(uint32_t ticks) {
    kite_check(!kite_kernel_is_irq_or_masked());
    // The idle task must stay ready to run, so it may not block; the check applies to a plain
    // yield too.
    kite_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void kite_delay_ms(uint32_t ms) {
    if(kite_kernel_is_irq_or_masked() || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        // No scheduler to sleep on: spin, one millisecond at a time to stay in the cycle counter's range.
        for(uint32_t i = 0; i < ms; i++) kite_delay_us(1000);
        return;
    }
    // One tick more so that at least `ms` full milliseconds pass; 0 only yields.
    if(ms != 0 && ms < 0xFFFFFFFEu) ms += 1;
    // The current tick is already partly over, so 5 ms asks for 6 ticks. The two highest values
    // stay as they are; 0xFFFFFFFF plus one would wrap to 0 and merely yield.
    kite_delay_tick(ms);
}

void kite_delay_us(uint32_t us) { kite_hal_cortex_delay_us(us); }

CHIP_RAM_CODE __KiteCriticalInfo __kite_critical_enter(void) {
    __KiteCriticalInfo info = {0, false, false};
    info.from_isr = kite_kernel_is_irq_or_masked();
    info.kernel_running = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
    if(info.from_isr) {
        info.isrm = (uint32_t)taskENTER_CRITICAL_FROM_ISR();
    } else if(info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        // Before the scheduler runs: mask everything, remembering whether it already was.
        info.isrm = cpu_get_primask();
        // Must follow the read of PRIMASK, which would otherwise report masked every time.
        cpu_irq_disable();
    }
    return info;
}

CHIP_RAM_CODE void __kite_critical_exit(__KiteCriticalInfo info) {
    // Follows the branch recorded on entry, because the entry itself changed the masks that a
    // fresh test would read.
    if(info.from_isr) {
        taskEXIT_CRITICAL_FROM_ISR(info.isrm);
    } else if(info.kernel_running) {
        taskEXIT_CRITICAL();
    } else if(info.isrm == 0) {
        // In nested sections before the scheduler starts, the inner one saved 1 and leaves
        // interrupts masked; the outer one saved 0 and enables them.
        cpu_irq_enable();
    }
}
