/**
 * @file device_no_firmware.cpp
 * Stand-ins for what the firmware provides, so that tovi-device also links and
 * runs without it (the board and its sockets work; the CPU just idles). Every
 * definition here is weak: the firmware's own definitions replace them.
 */
#include <cstdio>
#include <cstdlib>

#include "cpu/cpu.h"
#include "rtos/rtos.h"

extern "C" {

__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[16384];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = sizeof idle_stack / sizeof idle_stack[0];
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[16384];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = sizeof timer_stack / sizeof timer_stack[0];
}

__attribute__((weak)) void rtos_assert_failed(const char* file, int line) {
    std::fprintf(stderr, "tovi-device: kernel assertion %s:%d\n", file, line);
    std::abort();
}

}  // extern "C"

/** The reset entry when no firmware is linked: the CPU waits for interrupts for ever. */
void device_no_firmware_main() {
    for(;;) cpu_wfi();
}
