/**
 * @file sim_context.cpp
 * Execution contexts as fibers on the simulation's host thread. Each firmware
 * task runs on the stack the firmware gave it; switching is cooperative at the
 * CPU model's switch points, which is what makes one simulated core.
 *
 * On x86-64 a switch is sim_context_swap below: it pushes the callee-saved
 * registers and the SSE and x87 control words (the rest is the caller's to
 * save, by the calling convention), stores the stack pointer, loads the other
 * context's and pops its registers. ucontext's swapcontext also saves the
 * signal mask, two system calls per switch that nothing here needs.
 */
#include "sim_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define SIM_ASAN 1
#else
#define SIM_ASAN 0
#endif

#if defined(__x86_64__)
extern "C" {
/** Saves the current context's registers on its stack, stores its stack pointer in `*save_sp`, and
 * resumes the context whose registers were saved at `load_sp`. */
void sim_context_swap(void** save_sp, void* load_sp);
/** A new context's first code: calls r12(r13), which never returns. */
void sim_context_start(void);
}

// Frame saved at a context's stack pointer, lowest address first: x87 control word (8 bytes),
// MXCSR (8 bytes), r15, r14, r13, r12, rbx, rbp, return address.
asm(R"(
    .text
    .globl sim_context_swap
    .type sim_context_swap, @function
sim_context_swap:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw (%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    fldcw (%rsp)
    ldmxcsr 8(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size sim_context_swap, .-sim_context_swap

    .globl sim_context_start
    .type sim_context_start, @function
sim_context_start:
    movq %r13, %rdi
    callq *%r12
    ud2
    .size sim_context_start, .-sim_context_start
)");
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

[[noreturn]] void run_entry(Context* ctx) {
    note_previous_stack(nullptr);
    ctx->entry(ctx->arg);
    std::fprintf(stderr, "sim: a context's entry function returned\n");
    std::abort();
}

#if defined(__x86_64__)

void start(void* arg) { run_entry(static_cast<Context*>(arg)); }

void swap(Context* from, Context* to) { sim_context_swap(&from->sp, to->sp); }

#else

void trampoline(unsigned hi, unsigned lo) {
    run_entry(reinterpret_cast<Context*>((static_cast<uintptr_t>(hi) << 32) | lo));
}

void swap(Context* from, Context* to) { swapcontext(&from->uc, &to->uc); }

#endif

}  // namespace

void context_make(Context* ctx, void* stack, size_t size, void (*entry)(void*), void* arg) {
    ctx->stack_bottom = stack;
    ctx->stack_size = size;
    ctx->entry = entry;
    ctx->arg = arg;
#if defined(__x86_64__)
    // The frame sim_context_swap pops, returning into sim_context_start with the stack aligned as
    // after a call: a 16-byte boundary right above the return address.
    auto top = (reinterpret_cast<uintptr_t>(stack) + size) & ~uintptr_t{15};
    auto* frame = reinterpret_cast<uint64_t*>(top - 24 - 64);
    std::memset(frame, 0, 64 + 24);
    frame[0] = 0x037F;                                          // x87: all exceptions masked, double-extended precision
    frame[1] = 0x1F80;                                          // SSE: all exceptions masked, round to nearest
    frame[4] = reinterpret_cast<uint64_t>(ctx);                 // r13
    frame[5] = reinterpret_cast<uint64_t>(&start);              // r12
    frame[8] = reinterpret_cast<uint64_t>(&sim_context_start);  // return address
    ctx->sp = frame;
#else
    if(getcontext(&ctx->uc) != 0) {
        std::perror("sim: getcontext");
        std::abort();
    }
    ctx->uc.uc_stack.ss_sp = stack;
    ctx->uc.uc_stack.ss_size = size;
    ctx->uc.uc_link = nullptr;
    auto bits = reinterpret_cast<uintptr_t>(ctx);
    makecontext(&ctx->uc, reinterpret_cast<void (*)()>(trampoline), 2, static_cast<unsigned>(bits >> 32),
                static_cast<unsigned>(bits & 0xFFFFFFFFu));
#endif
}

void context_switch(Context* from, Context* to) {
    if(from == to) return;
    void* fake_stack = nullptr;
#if SIM_ASAN
    __sanitizer_start_switch_fiber(&fake_stack, to->stack_bottom, to->stack_size);
#endif
    g_switch_from = from;
    swap(from, to);
    note_previous_stack(fake_stack);
}

void context_switch_final(Context* to) {
#if SIM_ASAN
    __sanitizer_start_switch_fiber(nullptr, to->stack_bottom, to->stack_size);
#endif
    g_switch_from = nullptr;
    Context dying;  // its registers are saved and never looked at again
    swap(&dying, to);
    std::abort();
}

}  // namespace sim::core
