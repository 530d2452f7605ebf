/*
 * Checks the vendor-facing RTOS calls against real kite objects, with each test body running
 * inside a kite thread so that it can block and be preempted. The thread tests hand a record to
 * the new thread, which fills it in; the test then reads it once priority or a delay guarantees
 * that the thread has run. Timeout 0 and a short timeout are tried separately, because they report
 * different errors. Heap readings before and after show that a finished thread gives back its
 * stack and context.
 */
#include "cmsis_os2.h"

#include <gtest/gtest.h>

#include <string>

#include "kite_memmgr.h"
#include "kite_test_support.h"
#include "rtos/rtos.h"

namespace {

// Filled by the created thread and read by the test thread without a lock; priorities and delays
// keep the two apart. The tests make it static so that it outlives a body that returns early on a
// failed ASSERT.
struct ThreadSeen {
    void* argument = nullptr;
    UBaseType_t priority = 0;
    std::string name;
    int runs = 0;
};

void observe_thread(void* argument) {
    auto* seen = static_cast<ThreadSeen*>(argument);
    seen->argument = argument;
    // Null stands for the calling thread, so this is the priority the new thread really runs at.
    seen->priority = uxTaskPriorityGet(nullptr);
    const char* name = kite_thread_get_name(osThreadGetId());
    // A std::string must not be assigned a null pointer, so a missing name is stored as an empty
    // one.
    seen->name = name != nullptr ? name : "";
    // Counted instead of set to true, so a second run would show.
    seen->runs++;
}

}  // namespace

TEST(CmsisOs2, ThreadRunsWithTheGivenAttributes) {
    kite_test::run_thread([] {
        static ThreadSeen seen[3];
        osThreadAttr_t attr = {};
        attr.name = "sli_wifi_command_engine";
        attr.stack_size = 1636;
        attr.priority = osPriorityRealtime;
        // Priority 26 is above the test thread's, so the new thread preempts it and finishes
        // before the next line.
        ASSERT_NE(osThreadNew(observe_thread, &seen[0], &attr), nullptr);
        // Outranking this thread, it has already run.
        EXPECT_EQ(seen[0].runs, 1);
        EXPECT_EQ(seen[0].argument, &seen[0]);
        EXPECT_EQ(seen[0].priority, 26u);
        EXPECT_EQ(seen[0].name, "sli_wifi_command_engine");

        attr.name = "odd_stack";
        // (1535 + 3) & ~3 = 1536, that is 384 words of 4 bytes.
        attr.stack_size = 1535;  // rounded up to whole words
        attr.priority = osPriorityRealtime1;
        ASSERT_NE(osThreadNew(observe_thread, &seen[1], &attr), nullptr);
        EXPECT_EQ(seen[1].priority, 27u);

        // No attributes: the kite defaults.
        ASSERT_NE(osThreadNew(observe_thread, &seen[2], nullptr), nullptr);
        // Blocks the test thread for a tick so that the default-priority thread gets the
        // processor.
        osDelay(1);
        EXPECT_EQ(seen[2].runs, 1);
        EXPECT_EQ(seen[2].priority, (UBaseType_t)KiteThreadPriorityNormal);

        // -1 is neither osPriorityNone nor within 0 to 31. The record of the first thread is
        // passed again, and its count staying at 1 shows that nothing was started.
        attr.priority = osPriorityError;
        EXPECT_EQ(osThreadNew(observe_thread, &seen[0], &attr), nullptr);
        osDelay(10);  // the finished threads free themselves once reclaimed
        EXPECT_EQ(seen[0].runs, 1);
    });
}

TEST(CmsisOs2, FinishedThreadLeavesNoMemoryBehind) {
    kite_test::run_thread([] {
        static ThreadSeen seen;
        osThreadAttr_t attr = {};
        attr.name = "short_lived";
        attr.stack_size = 1024;
        attr.priority = osPriorityNormal;  // below this thread: it runs during the delay
        // Taken just before the creation, so the later readings reflect only the thread and its
        // context.
        size_t free_before = memmgr_get_free_heap();
        ASSERT_NE(osThreadNew(observe_thread, &seen, &attr), nullptr);
        // The lower-priority thread has not run yet, so its memory is still held.
        EXPECT_LT(memmgr_get_free_heap(), free_before);
        // Long enough for the thread to run, stop and be reclaimed; its state callback then frees
        // both the thread and the context.
        osDelay(10);
        EXPECT_EQ(seen.runs, 1);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

TEST(CmsisOs2, MutexRecursiveOnlyWhenAsked) {
    kite_test::run_thread([] {
        osMutexId_t normal = osMutexNew(nullptr);
        EXPECT_EQ(osMutexAcquire(normal, 0), osOK);
        EXPECT_EQ(osMutexGetOwner(normal), osThreadGetId());
        // The caller already owns this mutex; a normal one refuses the second acquire instead of
        // nesting.
        EXPECT_EQ(osMutexAcquire(normal, 0), osErrorResource);
        EXPECT_EQ(osMutexRelease(normal), osOK);
        // Nothing is held any more, so the extra release is an error.
        EXPECT_EQ(osMutexRelease(normal), osErrorResource);
        EXPECT_EQ(osMutexDelete(normal), osOK);

        osMutexAttr_t attr = {};
        // The inherit bit changes nothing here; the recursive bit alone selects the mutex type.
        attr.attr_bits = osMutexRecursive | osMutexPrioInherit;
        osMutexId_t recursive = osMutexNew(&attr);
        EXPECT_EQ(osMutexAcquire(recursive, 0), osOK);
        EXPECT_EQ(osMutexAcquire(recursive, 0), osOK);
        EXPECT_EQ(osMutexRelease(recursive), osOK);
        EXPECT_EQ(osMutexRelease(recursive), osOK);
        // Two acquires needed two releases; only after the second is there no owner.
        EXPECT_EQ(osMutexGetOwner(recursive), nullptr);
        EXPECT_EQ(osMutexDelete(recursive), osOK);
    });
}

TEST(CmsisOs2, SemaphoresEventFlagsAndKernel) {
    kite_test::run_thread([] {
        osSemaphoreId_t sem = osSemaphoreNew(1, 0, nullptr);
        EXPECT_EQ(osSemaphoreAcquire(sem, 0), osErrorResource);
        uint32_t start = osKernelGetTickCount();
        // The same empty semaphore, now with time to wait: the error changes to a timeout, after
        // exactly 3 ticks.
        EXPECT_EQ(osSemaphoreAcquire(sem, 3), osErrorTimeout);
        EXPECT_EQ(osKernelGetTickCount() - start, 3u);
        EXPECT_EQ(osSemaphoreRelease(sem), osOK);
        EXPECT_EQ(osSemaphoreAcquire(sem, osWaitForever), osOK);
        EXPECT_EQ(osSemaphoreDelete(sem), osOK);

        osEventFlagsId_t flags = osEventFlagsNew(nullptr);
        EXPECT_EQ(osEventFlagsWait(flags, 0x3, osFlagsWaitAll, 0), osFlagsErrorResource);
        EXPECT_EQ(osEventFlagsSet(flags, 0x3), 0x3u);
        // osFlagsNoClear leaves both bits set, which is why the clear on the next line still
        // reports 0x3.
        EXPECT_EQ(osEventFlagsWait(flags, 0x3, osFlagsWaitAll | osFlagsNoClear, 0), 0x3u);
        EXPECT_EQ(osEventFlagsClear(flags, 0x1), 0x3u);
        // Bit 0x1 was cleared above, so 0x3 & ~0x1 = 0x2 remains, and one bit is enough for
        // osFlagsWaitAny.
        EXPECT_EQ(osEventFlagsWait(flags, 0x3, osFlagsWaitAny, 0), 0x2u);
        EXPECT_EQ(osEventFlagsDelete(flags), osOK);

        start = osKernelGetTickCount();
        EXPECT_EQ(osDelay(5), osOK);
        EXPECT_EQ(osKernelGetTickCount() - start, 5u);
        EXPECT_EQ(osKernelLock(), 0);
        EXPECT_EQ(osKernelLock(), 1);
        // A single restore to 0 undoes both locks, since the lock is a state and not a count.
        EXPECT_EQ(osKernelRestoreLock(0), 0);
    });
}

TEST(CmsisOs2, MessageQueueKeepsOrderAndTimesOut) {
    kite_test::run_thread([] {
        osMessageQueueId_t queue = osMessageQueueNew(2, sizeof(uint32_t), nullptr);
        uint32_t value = 0;
        // Starts non-zero so that the 0 written by osMessageQueueGet can be seen.
        uint8_t prio = 9;
        EXPECT_EQ(osMessageQueueGet(queue, &value, &prio, 0), osErrorResource);
        uint32_t start = osKernelGetTickCount();
        EXPECT_EQ(osMessageQueueGet(queue, &value, nullptr, 4), osErrorTimeout);
        EXPECT_EQ(osKernelGetTickCount() - start, 4u);
        const uint32_t first = 11, second = 22;
        EXPECT_EQ(osMessageQueuePut(queue, &first, 3, 0), osOK);
        EXPECT_EQ(osMessageQueuePut(queue, &second, 0, 0), osOK);
        // Both slots are taken and timeout 0 forbids waiting, so the message is refused and the
        // count stays 2.
        EXPECT_EQ(osMessageQueuePut(queue, &first, 0, 0), osErrorResource);  // full
        EXPECT_EQ(osMessageQueueGetCount(queue), 2u);
        EXPECT_EQ(osMessageQueueGet(queue, &value, &prio, 0), osOK);
        EXPECT_EQ(value, first);  // in order, whatever the priority
        EXPECT_EQ(prio, 0);
        EXPECT_EQ(osMessageQueueGet(queue, &value, nullptr, 0), osOK);
        EXPECT_EQ(value, second);
        EXPECT_EQ(osMessageQueueDelete(queue), osOK);
    });
}
