// The host port's context switch: what a fiber must find again when it is switched back to.
#include "sim_context.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <vector>

namespace {

using sim::core::Context;

constexpr size_t kStack = 64 * 1024;

struct Pair {
    Context world, a, b;
    std::vector<uint8_t> stack_a = std::vector<uint8_t>(kStack), stack_b = std::vector<uint8_t>(kStack);
    std::vector<int> trace;
    std::vector<float> thirds;
};
Pair* g = nullptr;

/* Locals live across switches (in callee-saved registers when the compiler likes): they must
 * come back intact, and a new fiber's stack must be aligned as after a call. */
void counter_fiber(void* arg) {
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    Context* self = id == 1 ? &g->a : &g->b;
    Context* other = id == 1 ? &g->b : &g->a;
    alignas(16) double aligned = 0;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&aligned) % 16, 0u);
    long sum = 0, product = 1;
    for(int i = 1; i <= 5; i++) {
        sum += i * id;
        product *= id + 1;
        g->trace.push_back(id * 100 + i);
        sim::core::context_switch(self, i == 5 && id == 2 ? &g->world : other);
    }
    EXPECT_EQ(sum, 15 * id);
    EXPECT_EQ(product, id == 1 ? 32 : 243);
    g->trace.push_back(id * 1000);
    sim::core::context_switch_final(id == 1 ? &g->b : &g->world);
}

TEST(SimContext, FibersTakeTurnsAndKeepTheirLocals) {
    Pair pair;
    g = &pair;
    sim::core::context_make(&pair.a, pair.stack_a.data(), kStack, counter_fiber, reinterpret_cast<void*>(1));
    sim::core::context_make(&pair.b, pair.stack_b.data(), kStack, counter_fiber, reinterpret_cast<void*>(2));
    sim::core::context_switch(&pair.world, &pair.a);  // back when b has had its fifth turn
    EXPECT_EQ(pair.trace, (std::vector<int>{101, 201, 102, 202, 103, 203, 104, 204, 105, 205}));
    sim::core::context_switch(&pair.world, &pair.a);  // a finishes, hands over to b for good, b finishes
    EXPECT_EQ(pair.trace.back(), 2000);
    EXPECT_EQ(pair.trace[pair.trace.size() - 2], 1000);
}

/* The floating-point control state (rounding) is per fiber, as each task's is on the chip. */
void rounding_fiber(void* arg) {
    const int mode = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    Context* self = mode == FE_UPWARD ? &g->a : &g->b;
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);  // a new fiber starts with the default
    std::fesetround(mode);
    sim::core::context_switch(self, mode == FE_UPWARD ? &g->b : &g->world);
    EXPECT_EQ(std::fegetround(), mode);
    volatile float third = 1.0f;
    third = third / 3.0f;
    g->thirds.push_back(static_cast<float>(third));
    sim::core::context_switch(self, mode == FE_UPWARD ? &g->b : &g->world);
    for(;;) sim::core::context_switch(self, &g->world);
}

TEST(SimContext, EachFiberKeepsItsOwnRoundingMode) {
    Pair pair;
    g = &pair;
    sim::core::context_make(&pair.a, pair.stack_a.data(), kStack, rounding_fiber, reinterpret_cast<void*>(FE_UPWARD));
    sim::core::context_make(&pair.b, pair.stack_b.data(), kStack, rounding_fiber, reinterpret_cast<void*>(FE_DOWNWARD));
    std::fesetround(FE_TOWARDZERO);
    sim::core::context_switch(&pair.world, &pair.a);  // a sets up, b sets down, back here
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    sim::core::context_switch(&pair.world, &pair.a);  // each divides in its own mode
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    std::fesetround(FE_TONEAREST);
    ASSERT_EQ(pair.thirds.size(), 2u);
    EXPECT_GT(pair.thirds[0], pair.thirds[1]);  // a third rounded up, then down
}

}  // namespace
