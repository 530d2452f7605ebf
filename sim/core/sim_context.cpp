/**
 * @file sim_context.cpp
 * Execution contexts as fibers on the simulation's host thread. Each firmware
 * task runs on the stack the firmware gave it; switching is cooperative at the
 * CPU model's switch points, which is what makes one simulated core.
 */
#include <cstdio>
#include <cstdlib>

#include "sim_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define SIM_ASAN 1
#else
#define SIM_ASAN 0
#endif

namespace sim::core {
namespace {

Context* g_switch_from = nullptr;

/* Learns the bounds of the stack we came from; the world's are known only this way. */
void note_previous_stack(void* fake_stack) {
#if SIM_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if(g_switch_from != nullptr && g_switch_from->stack_bottom == nullptr) {
        g_switch_from->stack_bottom = bottom;
        g_switch_from->stack_size = size;
    }
#else
    (void)fake_stack;
#endif
}

void trampoline(unsigned hi, unsigned lo) {
    auto* ctx = reinterpret_cast<Context*>((static_cast<uintptr_t>(hi) << 32) | lo);
    note_previous_stack(nullptr);
    ctx->entry(ctx->arg);
    std::fprintf(stderr, "sim: a context's entry function returned\n");
    std::abort();
}

}  // namespace

void context_make(Context* ctx, void* stack, size_t size, void (*entry)(void*), void* arg) {
    if(getcontext(&ctx->uc) != 0) {
        std::perror("sim: getcontext");
        std::abort();
    }
    ctx->uc.uc_stack.ss_sp = stack;
    ctx->uc.uc_stack.ss_size = size;
    ctx->uc.uc_link = nullptr;
    ctx->stack_bottom = stack;
    ctx->stack_size = size;
    ctx->entry = entry;
    ctx->arg = arg;
    auto bits = reinterpret_cast<uintptr_t>(ctx);
    makecontext(&ctx->uc, reinterpret_cast<void (*)()>(trampoline), 2, static_cast<unsigned>(bits >> 32),
                static_cast<unsigned>(bits & 0xFFFFFFFFu));
}

void context_switch(Context* from, Context* to) {
    if(from == to) return;
    void* fake_stack = nullptr;
#if SIM_ASAN
    __sanitizer_start_switch_fiber(&fake_stack, to->stack_bottom, to->stack_size);
#endif
    g_switch_from = from;
    swapcontext(&from->uc, &to->uc);
    note_previous_stack(fake_stack);
}

void context_switch_final(Context* to) {
#if SIM_ASAN
    __sanitizer_start_switch_fiber(nullptr, to->stack_bottom, to->stack_size);
#endif
    g_switch_from = nullptr;
    setcontext(&to->uc);
    std::abort();
}

}  // namespace sim::core
