/**
 * @file sim_context.h
 * The host port's context switch: execution contexts of the simulated CPU (the
 * world's own, the reset stack, the interrupt stack, each task) as fibers on
 * the simulation's one host thread. A switch saves the callee-saved registers
 * and the stack pointer of one context and resumes another: no system call
 * (x86-64: a few instructions; elsewhere ucontext). The AddressSanitizer is
 * told about every stack change, so the sanitizer build follows the fibers.
 *
 * Called only on the simulation's thread; a context runs until it switches away.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace sim::core {

struct Context {
#if defined(__x86_64__)
    void* sp = nullptr;  // where its registers were saved
#else
    ucontext_t uc{};
#endif
    const void* stack_bottom = nullptr;  // for the sanitizer's fiber annotations
    size_t stack_size = 0;
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
};

/** Prepares `ctx` to run `entry(arg)` on [stack, stack + size) when first switched to. */
void context_make(Context* ctx, void* stack, size_t size, void (*entry)(void*), void* arg);
/** Switches from `from` to `to`; returns when something switches back to `from`. */
void context_switch(Context* from, Context* to);
/** Switches to `to` and never returns to the caller (its context is being destroyed). */
[[noreturn]] void context_switch_final(Context* to);

}  // namespace sim::core
