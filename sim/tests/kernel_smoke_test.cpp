// Smoke test of the simulated kernel on its own (no kite core).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "rtos/rtos.h"
#include "sim/sim.h"

namespace {
// Runs two tasks on the simulated kernel to check that delays, queue hand-over and task priorities
// land on exact ticks. Task A sends 0, 1 and 2 with a 100-tick delay before each, and task B
// records each value together with the tick it arrived on. All kernel objects live in static
// storage here, so they outlast the lambda that creates them.
StaticTask_t idle_tcb, timer_tcb, a_tcb, b_tcb;
StackType_t idle_stack[16384], timer_stack[16384], a_stack[16384], b_stack[16384];
std::vector<int> order;
StaticQueue_t q_buf;
// Room for four items of four bytes, matching the length and item size given at creation.
uint8_t q_storage[4 * 4];
QueueHandle_t q;
}  // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = 16384;
}
extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = 16384;
}
extern "C" void rtos_assert_failed(const char* file, int line) {
    ADD_FAILURE() << "kernel assertion " << file << ":" << line;
    // ADD_FAILURE only records the failure and returns, so the abort keeps a broken kernel from
    // running on.
    std::abort();
}

TEST(SimKernel, DelayAndQueue) {
    sim::init();
    sim::power_on([] {
        q = xQueueCreateStatic(4, 4, q_storage, &q_buf);
        xTaskCreateStatic(
            [](void*) {
                for(int i = 0; i < 3; i++) {
                    vTaskDelay(100);
                    int v = i;
                    xQueueSend(q, &v, portMAX_DELAY);
                }
                // A task function must not return, so A parks itself for good.
                vTaskSuspend(nullptr);
            },
            "A", 16384, nullptr, 5, a_stack, &a_tcb);
        xTaskCreateStatic(
            [](void*) {
                for(;;) {
                    int v = 0;
                    xQueueReceive(q, &v, portMAX_DELAY);
                    // Packs value and tick into one number: value 1 received at tick 200 gives
                    // 1200. B outranks A, so it runs within the tick of the send.
                    order.push_back(v * 1000 + (int)xTaskGetTickCount());
                }
            },
            "B", 16384, nullptr, 6, b_stack, &b_tcb);
        vTaskStartScheduler();
    });
    auto r = sim::run_until([] { return order.size() == 3; }, 10'000'000'000ull);
    ASSERT_EQ(r, sim::RunResult::Done);
    EXPECT_EQ(order, (std::vector<int>{100, 1200, 2300}));
    // Both tasks are now blocked for good, and simulated time must still advance by exactly the
    // span asked for.
    uint64_t before = sim::now_ns();
    sim::run_for(60'000'000'000ull);
    EXPECT_EQ(sim::now_ns() - before, 60'000'000'000ull);
}
