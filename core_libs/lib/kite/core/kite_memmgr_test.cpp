// Heap: allocation sizes, zero-fill, coalescing, realloc, statistics, the pool,
// per-thread tracking, and the fatal paths (seen as crash report and halt).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "firmware_libc.h"
#include "kite_memmgr.h"
#include "kite_memmgr_map.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "rtos/rtos.h"

namespace {

using kite_test::boot_thread;
using kite_test::halted;
using kite_test::log_contains;
using kite_test::run_until;

// Block header: next pointer and size, so 8 bytes on the chip and 16 here.
constexpr size_t kHeader = 2 * sizeof(void*);
// Rounds header plus payload up to a whole number of headers, since the header size is also the
// alignment. With 16-byte headers, 1 byte gives (1 + 16 + 15) / 16 * 16 = 32, and 100 bytes give
// 128. The tests compare drops in the free figure with this, so it must follow the allocator's own
// rounding.
constexpr size_t block_for(size_t size) { return (size + kHeader + kHeader - 1) / kHeader * kHeader; }

// Set by the boot thread in run_in_interrupt once the delay after the interrupt is over; a run
// that ends in the expected halt leaves it false.
bool g_done = false;

/* Runs `body` in a kite thread and expects it to stop the system with `message`. */
void expect_crash(std::function<void()> body, const std::string& message) {
    // The table of fatal cases holds just the reason; the prefix and line end added here make it a
    // full report line, such as "[CRASH][Test] malloc(0)".
    kite_test::expect_halt(std::move(body), "[CRASH][Test] " + message + "\r\n");
}

bool all_bytes(const void* memory, size_t size, uint8_t value) {
    const auto* bytes = static_cast<const uint8_t*>(memory);
    for(size_t i = 0; i < size; i++) {
        if(bytes[i] != value) return false;
    }
    return true;
}

TEST(Memmgr, SmallAllocationTakesOneAlignedBlock) {
    kite_test::run_thread([] {
        size_t before = memmgr_get_free_heap();
        void* p = kite_fw_malloc(1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHeader, 0u);
        EXPECT_EQ(before - memmgr_get_free_heap(), block_for(1));
        // One byte does not fit in the header's own unit, so the smallest block is a header plus
        // one more unit of payload.
        EXPECT_EQ(block_for(1), 2 * kHeader);
        EXPECT_EQ(*static_cast<uint8_t*>(p), 0);
        kite_fw_free(p);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(Memmgr, AllocationIsZeroedAfterReuseOfDirtyMemory) {
    kite_test::run_thread([] {
        auto* first = static_cast<uint8_t*>(kite_fw_malloc(200));
        // The pattern makes the later zero check meaningful: memory that was never written could
        // be zero by luck.
        std::memset(first, 0xAB, 200);
        kite_fw_free(first);
        // First fit hands the same block out again.
        auto* second = static_cast<uint8_t*>(kite_fw_malloc(200));
        // Getting the same address back proves that the zero check looks at the bytes dirtied
        // above and not at untouched heap.
        EXPECT_EQ(second, first);
        EXPECT_TRUE(all_bytes(second, 200, 0));
        kite_fw_free(second);
    });
}

TEST(Memmgr, FreeingThreeNeighboursInAnyOrderCoalesces) {
    // The six permutations make each block in turn the first, middle and last one freed, so
    // merging with the block before, the block after and both at once is exercised.
    const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    kite_test::run_thread([&orders] {
        const size_t free_before = memmgr_get_free_heap();
        // The free total alone would come back even if the three blocks stayed separate; the
        // largest block recovers its size only when they have merged.
        const size_t largest_before = memmgr_heap_get_max_free_block();
        for(const auto& order : orders) {
            void* blocks[3] = {kite_fw_malloc(100), kite_fw_malloc(300), kite_fw_malloc(200)};
            for(int index : order) kite_fw_free(blocks[index]);
            // Names the failing order in the test output, for example "021".
            SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
            EXPECT_EQ(memmgr_get_free_heap(), free_before);
            EXPECT_EQ(memmgr_heap_get_max_free_block(), largest_before);
        }
    });
}

TEST(Memmgr, ReallocKeepsContentAndZeroFillsTheRest) {
    kite_test::run_thread([] {
        const size_t before = memmgr_get_free_heap();
        auto* p = static_cast<uint8_t*>(kite_fw_realloc(nullptr, 10));  // acts as malloc
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, 10);
        // Growing from 10 to 100 bytes must carry over the first 10 bytes and leave bytes 10 to 99
        // zero.
        auto* grown = static_cast<uint8_t*>(kite_fw_realloc(p, 100));
        EXPECT_TRUE(all_bytes(grown, 10, 0x5A));
        EXPECT_TRUE(all_bytes(grown + 10, 90, 0));
        auto* shrunk = static_cast<uint8_t*>(kite_fw_realloc(grown, 4));
        EXPECT_TRUE(all_bytes(shrunk, 4, 0x5A));
        // A shrunk allocation must cost no more than a fresh one of 4 bytes. With 16-byte headers
        // the 100-byte block takes 128 bytes and this one 32, so the 96 bytes between them have to
        // be back in the heap, as does the original 10-byte block.
        EXPECT_EQ(before - memmgr_get_free_heap(), block_for(4));
        // Size 0 acts as free and returns null, unlike malloc(0), which stops the system.
        EXPECT_EQ(kite_fw_realloc(shrunk, 0), nullptr);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(Memmgr, CallocAndStrdup) {
    kite_test::run_thread([] {
        const size_t before = memmgr_get_free_heap();
        void* array = kite_fw_calloc(7, 9);
        // 7 * 9 = 63 bytes; with 16-byte headers that is a block of 80.
        EXPECT_EQ(before - memmgr_get_free_heap(), block_for(63));
        EXPECT_TRUE(all_bytes(array, 63, 0));
        char* copy = kite_fw_strdup("kite");
        EXPECT_STREQ(copy, "kite");
        kite_fw_free(copy);
        kite_fw_free(array);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(Memmgr, MaxFreeBlockAfterFragmentation) {
    kite_test::run_thread([] {
        // With 16-byte headers each allocation takes 4112 bytes, so the loop below stops once no
        // free block reaches 8224.
        constexpr size_t kSize = 4096;
        std::vector<void*> blocks;
        while(memmgr_heap_get_max_free_block() >= 2 * block_for(kSize)) blocks.push_back(kite_fw_malloc(kSize));
        // The blocks at odd indexes stay allocated between the holes and keep them from merging.
        for(size_t i = 0; i < blocks.size(); i += 2) kite_fw_free(blocks[i]);
        const size_t largest = memmgr_heap_get_max_free_block();
        EXPECT_GE(largest, block_for(kSize));
        EXPECT_LT(largest, 2 * block_for(kSize));
        // No free block is larger than `largest`, so a total above 100 times that figure means
        // more than 100 separate free blocks: plenty of memory, but none of it usable for a large
        // request.
        EXPECT_GT(memmgr_get_free_heap(), 100 * largest);
        for(size_t i = 1; i < blocks.size(); i += 2) kite_fw_free(blocks[i]);
    });
}

TEST(Memmgr, MinimumFreeNeverIncreases) {
    kite_test::run_thread([] {
        size_t minimum = memmgr_get_minimum_free_heap();
        EXPECT_LE(minimum, memmgr_get_free_heap());
        EXPECT_EQ(memmgr_get_total_heap(), sim::options().heap_bytes);
        void* big = kite_fw_malloc(100000);
        const size_t after_big = memmgr_get_minimum_free_heap();
        // Expects the low mark to fall by the whole block, which requires that the free figure is
        // at its minimum when the test begins. Had more been free than the recorded minimum, the
        // drop would be smaller.
        EXPECT_LE(after_big, minimum - block_for(100000));
        kite_fw_free(big);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), after_big);
        void* small = kite_fw_malloc(10);
        // With the large block returned, 10 bytes do not bring the free figure near the earlier
        // low, so the mark must stay where it was.
        EXPECT_EQ(memmgr_get_minimum_free_heap(), after_big);
        kite_fw_free(small);
        EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    });
}

TEST(Memmgr, PoolFallsBackToTheHeap) {
    kite_test::run_thread([] {
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
        const size_t before = memmgr_get_free_heap();
        void* pooled = memmgr_alloc_from_pool(100);
        // With the pool reporting nothing free, the request costs the heap exactly what a plain
        // malloc of 100 bytes would.
        EXPECT_EQ(before - memmgr_get_free_heap(), block_for(100));
        EXPECT_TRUE(all_bytes(pooled, 100, 0));
        // Pool memory is heap memory here, so the heap takes it back.
        kite_fw_free(pooled);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

TEST(Memmgr, FreeBlockListingMatchesTheCounters) {
    // Static because the output callback captures nothing and gets a null context, so it can reach
    // the string in no other way.
    static std::string output;
    kite_test::run_thread([] {
        kite_thread_set_stdout_callback([](const char* data, size_t size, void*) { output.append(data, size); },
                                        nullptr);
        void* a = kite_fw_malloc(1000);
        void* b = kite_fw_malloc(1000);
        kite_fw_free(a);  // a hole before b
        const size_t free_now = memmgr_get_free_heap();
        memmgr_heap_printf_free_blocks();
        // Pushes out text still buffered for the thread, so that the parser below sees the
        // complete listing.
        kite_thread_stdout_flush();
        // The listing is a snapshot: printing it changes nothing.
        EXPECT_EQ(memmgr_get_free_heap(), free_now);
        size_t total = 0;
        unsigned long previous = 0;
        int count = 0;
        // Each step moves just past the next CR LF. If a line end were missing, find would return
        // npos, npos + 2 would wrap to 1, and the scan there would fail on the space after "A",
        // ending the loop through the ASSERT.
        for(size_t at = 0; at < output.size(); at = output.find("\r\n", at) + 2) {
            // Eight digits plus the terminator; the width in the scan format keeps a longer number
            // from overrunning it.
            char hex[9] = {};
            unsigned long address = 0, size = 0;
            // "A " + 8 upper-case hex digits + " S " + decimal size + CR LF
            ASSERT_EQ(std::sscanf(output.c_str() + at, "A %8[0-9A-F] S %lu", hex, &size), 2) << output.substr(at);
            // The scan also accepts fewer digits, so the length check is what proves the zero
            // padding.
            ASSERT_EQ(std::strlen(hex), 8u);
            address = std::stoul(hex, nullptr, 16);
            EXPECT_GT(address, previous);  // address order
            previous = address;
            total += size;
            count++;
        }
        EXPECT_GE(count, 2) << output;
        // The snapshot's own buffer is allocated while the snapshot is taken.
        EXPECT_LE(total, free_now) << output;
        // If total exceeded free_now, this unsigned difference would wrap to a huge value and fail
        // as well.
        EXPECT_LT(free_now - total, 256u) << output;
        kite_fw_free(b);
    });
}

TEST(Memmgr, ThreadTrackingCountsOnlyTheTrackedThreadsLiveBlocks) {
    kite_test::run_thread([] {
        KiteThreadId self = kite_thread_get_current_id();
        // SIZE_MAX marks an untracked thread, which keeps it distinct from a tracked thread that
        // holds nothing.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        // Enough blocks to make the tracker's own map grow several times; its storage is not counted.
        // The blocks are larger than any hole the map's growth leaves, so each is cut exactly from the
        // heap's tail and its size is known.
        auto size_of = [](size_t i) { return 16384 + i; };
        std::vector<void*> blocks;
        size_t expected = 0;
        for(size_t i = 0; i < 200; i++) {
            blocks.push_back(kite_fw_malloc(size_of(i)));
            // Whole blocks are counted, not requested sizes: with 16-byte headers 16384 bytes
            // count as 16400, and 16385 as 16416.
            expected += block_for(size_of(i));
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        for(size_t i = 0; i < blocks.size(); i += 2) {
            kite_fw_free(blocks[i]);
            expected -= block_for(size_of(i));
        }
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), expected);
        for(size_t i = 1; i < blocks.size(); i += 2) kite_fw_free(blocks[i]);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        const size_t free_before_disable = memmgr_get_free_heap();
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        // The tracker's maps are released with it.
        EXPECT_GT(memmgr_get_free_heap(), free_before_disable);
    });
}

TEST(Memmgr, ThreadTrackingIgnoresOtherThreads) {
    // Static because the thread bodies below capture nothing.
    static KiteThreadId tracked = nullptr;
    static bool other_done = false;
    kite_test::run_thread([] {
        tracked = kite_thread_get_current_id();
        memmgr_heap_enable_thread_trace(tracked);
        KiteThread* other = kite_thread_alloc_ex(
            "Other", 4096,
            [](void*) -> int32_t {
                kite_fw_malloc(500);  // kept on purpose: it belongs to Other
                other_done = true;
                return 0;
            },
            nullptr);
        // Read before Other starts, so that its 500 bytes would show up as a difference if they
        // were charged to the tracked thread.
        const size_t held = memmgr_heap_get_thread_memory(tracked);  // the new thread's memory is ours
        EXPECT_GT(held, 0u);
        kite_thread_start(other);
        while(!other_done) vTaskDelay(1);
        EXPECT_EQ(memmgr_heap_get_thread_memory(tracked), held);
        memmgr_heap_disable_thread_trace(tracked);
    });
}

/* ---- Fatal paths ---- */

struct FatalCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // A plain function pointer, so a case body cannot capture anything.
    void (*body)();
    const char* message;
    const char* condition;  // of the check in kite_memmgr.cpp that fires ("" for a crash with a message)
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be printed
// as raw bytes.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class MemmgrFatal : public testing::TestWithParam<FatalCase> {};

// The message alone cannot identify every case, since three of them report "kite_check failed";
// the condition tells those apart.
TEST_P(MemmgrFatal, StopsTheSystem) {
    expect_crash(GetParam().body, GetParam().message);
    EXPECT_TRUE(kite_test::crashed_at("kite_memmgr.cpp", GetParam().condition)) << kite_test::log();
}

// Gives the results of the captureless case bodies a place to go, so that the calls are not left
// with unused values.
void* g_sink;

// The size cases sit at the limits. A request for all free bytes leaves no room for the header.
// The largest block minus its header is the biggest payload that fits, so one byte more must fail:
// a 4096-byte block with a 16-byte header holds 4080, not 4081. In CallocOverflow the true product
// does not fit in size_t.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemmgrFatal,
    testing::Values(
        FatalCase{"MallocZero", [] { g_sink = kite_fw_malloc(0); }, "malloc(0)", ""},
        FatalCase{"CallocZero", [] { g_sink = kite_fw_calloc(0, 8); }, "malloc(0)", ""},
        FatalCase{"Exhaustion", [] { g_sink = kite_fw_malloc(memmgr_get_free_heap()); }, "out of memory", ""},
        FatalCase{"LargestBlockPlusOne",
                  [] { g_sink = kite_fw_malloc(memmgr_heap_get_max_free_block() - kHeader + 1); }, "out of memory", ""},
        FatalCase{"SizeWithBit31", [] { g_sink = kite_fw_malloc(size_t{1} << 31); }, "out of memory", ""},
        FatalCase{"CallocOverflow", [] { g_sink = kite_fw_calloc(SIZE_MAX / 2, 4); }, "out of memory", ""},
        FatalCase{"DoubleFree",
                  [] {
                      void* p = kite_fw_malloc(32);
                      kite_fw_free(p);
                      kite_fw_free(p);
                  },
                  "FreeRTOS Assert", ""},
        FatalCase{"DoubleFreeAfterMerge",
                  [] {
                      void* a = kite_fw_malloc(32);
                      void* b = kite_fw_malloc(32);
                      kite_fw_free(a);
                      kite_fw_free(b);  // merges into a's block
                      // After the merge, b no longer begins a free block but lies inside a's, so
                      // the second free must be caught even though b is not the start of any
                      // listed block.
                      kite_fw_free(b);
                  },
                  "FreeRTOS Assert", ""},
        FatalCase{"FreeOfForeignPointer",
                  [] {
                      static uint64_t not_heap[4];
                      // Element 2 is 16 bytes into the array, which leaves room for a whole header
                      // in front of the pointer.
                      kite_fw_free(&not_heap[2]);
                  },
                  "kite_assert failed",
                  "g_heap.ready && address % kAlignment == 0 && address >= g_heap.first + kHeaderSize && address < "
                  "address_of(g_heap.end)"},
        FatalCase{"ReallocOfFreedBlock",
                  [] {
                      void* p = kite_fw_malloc(32);
                      kite_fw_free(p);
                      g_sink = kite_fw_realloc(p, 64);
                  },
                  "FreeRTOS Assert", ""},
        FatalCase{"StrdupNull", [] { g_sink = kite_fw_strdup(nullptr); }, "kite_check failed", "s != NULL"},
        FatalCase{"TraceEnabledTwice",
                  [] {
                      // The first call succeeds and registers the thread; the second then finds it
                      // in the map of tracked threads and trips the check.
                      memmgr_heap_enable_thread_trace(kite_thread_get_current_id());
                      memmgr_heap_enable_thread_trace(kite_thread_get_current_id());
                  },
                  "kite_check failed", "!kite_memmgr_map_get(&g_heap.threads, address_of(thread_id), NULL)"},
        FatalCase{"TraceDisabledUntracked", [] { memmgr_heap_disable_thread_trace(kite_thread_get_current_id()); },
                  "kite_check failed",
                  "thread_id != NULL && kite_memmgr_map_get(&g_heap.threads, address_of(thread_id), &allocations)"}),
    [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

/* ---- Interrupt context ---- */

constexpr uint32_t kIrq = 2;  // TIMER0, exception 18
// The vector entry is a captureless function, so the body reaches it through this global, which
// must be set before the interrupt is raised.
void (*g_isr_body)() = nullptr;
CpuVector g_vectors[CPU_VECTOR_COUNT];

void run_in_interrupt(void (*body)()) {
    g_isr_body = body;
    boot_thread([] {
        // On Cortex-M the first 16 vectors belong to the system, so interrupt n sits at 16 + n;
        // here 16 + 2 = 18.
        g_vectors[16 + kIrq] = [] { g_isr_body(); };
        cpu_set_vector_table(g_vectors);
        cpu_nvic_enable_irq(kIrq);
        // Raised last, once the handler is in the table and the interrupt is enabled.
        sim::raise_irq(kIrq);
        vTaskDelay(1);
        g_done = true;
    });
    // Halted is the required result: a handler that returned would let the thread go on to set
    // g_done.
    EXPECT_EQ(run_until([] { return g_done; }), sim::RunResult::Halted);
}

TEST(Memmgr, MallocInInterruptStopsTheSystem) {
    run_in_interrupt([] { g_sink = kite_fw_malloc(8); });
    EXPECT_TRUE(log_contains("[CRASH][ISR TIMER0] memmgt in ISR")) << kite_test::log();
}

TEST(Memmgr, FreeInInterruptStopsTheSystem) {
    // Freeing null is harmless in standard C, so a halt here shows that the context is checked
    // even when there is nothing to release.
    run_in_interrupt([] { kite_fw_free(nullptr); });
    EXPECT_TRUE(log_contains("[CRASH][ISR TIMER0] memmgt in ISR")) << kite_test::log();
}

/* ---- The tracker's map ---- */

TEST(MemmgrMap, PutGetRemoveAcrossGrowthAndDeletedSlots) {
    kite_test::run_thread([] {
        KiteMemmgrMap map;
        kite_memmgr_map_init(&map);
        uintptr_t value = 0;
        // With capacity 0 the lookup returns before it computes a slot index.
        EXPECT_FALSE(kite_memmgr_map_get(&map, 16, &value));  // empty, no storage yet
        constexpr uintptr_t kCount = 1000;
        // Multiples of 16 imitate aligned heap addresses. The table starts at 16 slots and doubles
        // when an insert would fill more than three quarters; entry 769 takes it from 1024 to
        // 2048, which is enough for all 1000.
        for(uintptr_t i = 1; i <= kCount; i++) kite_memmgr_map_put(&map, i * 16, i);
        EXPECT_EQ(kite_memmgr_map_size(&map), kCount);
        kite_memmgr_map_put(&map, 16, 77);  // replace keeps the size
        EXPECT_EQ(kite_memmgr_map_size(&map), kCount);
        EXPECT_TRUE(kite_memmgr_map_get(&map, 16, &value));
        EXPECT_EQ(value, 77u);
        for(uintptr_t i = 1; i <= kCount; i += 2) EXPECT_TRUE(kite_memmgr_map_remove(&map, i * 16));
        // The slot now holds the deleted marker, which the search steps over without matching.
        EXPECT_FALSE(kite_memmgr_map_remove(&map, 16));
        EXPECT_EQ(kite_memmgr_map_size(&map), kCount / 2);
        // Churn on deleted slots must neither lose entries nor fill the table.
        for(int round = 0; round < 20; round++) {
            // The extra 8 keeps these keys apart from the surviving multiples of 16, and the round
            // offset makes them new each time, so every put is an insert and not a replacement.
            for(uintptr_t i = 1; i <= kCount; i += 2) kite_memmgr_map_put(&map, (i + round * kCount) * 16 + 8, i);
            for(uintptr_t i = 1; i <= kCount; i += 2)
                EXPECT_TRUE(kite_memmgr_map_remove(&map, (i + round * kCount) * 16 + 8));
        }
        // Live entries peak at 1000 during the churn, and 1000 * 2 does not exceed 2048, so a
        // rebuild just drops markers and the capacity stays at 2048.
        EXPECT_LE(map.capacity, 4 * kCount);
        uintptr_t sum = 0;
        kite_memmgr_map_for_each(
            &map, [](uintptr_t key, uintptr_t v, void* context) { *static_cast<uintptr_t*>(context) += key / 16 - v; },
            &sum);
        // Each surviving entry has value key / 16 and adds 0. Unsigned differences could cancel
        // out, and an empty walk would also give 0, so the loop below checks the entries one by
        // one.
        EXPECT_EQ(sum, 0u);
        for(uintptr_t i = 2; i <= kCount; i += 2) {
            EXPECT_TRUE(kite_memmgr_map_get(&map, i * 16, &value));
            EXPECT_EQ(value, i);
        }
        // Key 0 marks an empty slot; without the early return in get, the search would match such
        // a slot and report it as present.
        EXPECT_FALSE(kite_memmgr_map_get(&map, 0, nullptr));
        kite_memmgr_map_clear(&map);
        EXPECT_EQ(kite_memmgr_map_size(&map), 0u);
        // Key 32 was present until the clear, which resets the capacity to 0, so the lookup must
        // not touch the released slots.
        EXPECT_FALSE(kite_memmgr_map_get(&map, 32, nullptr));
    });
}

}  // namespace
