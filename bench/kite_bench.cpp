/**
 * Benchmarks of the kite core on the simulated chip (host time per operation).
 *
 * The firmware runs in virtual time. A worker thread picks up one job at a
 * time: the host side posts it and runs the chip until the worker reports it
 * done, so each measured batch covers `batch` operations inside the firmware.
 */
#include <benchmark/benchmark.h>

#include <cstdint>

#include "crc32.h"
#include "kite.h"
#include "kite_event_loop.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_message_queue.h"
#include "kite_string.h"
#include "kite_thread.h"
#include "sim/sim.h"

extern "C" {
void* kite_fw_malloc(size_t size);
void kite_fw_free(void* pointer);
}

namespace {

using Job = void (*)(int64_t batch);

struct Work {
    volatile Job job = nullptr;
    volatile int64_t batch = 0;
    volatile bool done = false;
};
Work g_work;

int32_t worker(void*) {
    for(;;) {
        Job job = g_work.job;
        if(job == nullptr) {
            // Polling once per simulated second costs the host nothing: idle time jumps.
            kite_delay_tick(1000);
            continue;
        }
        job(g_work.batch);
        g_work.job = nullptr;
        g_work.done = true;
    }
}

/* Ping-pong partner for the context-switch benchmark: same priority, both yield. */
volatile bool g_partner_active = false;
int32_t partner(void*) {
    for(;;) {
        if(g_partner_active) {
            kite_thread_yield();
        } else {
            kite_delay_tick(1000);
        }
    }
}

/* Event-loop benchmark: a loop thread serving one queue. */
KiteMessageQueue* g_queue = nullptr;
volatile int64_t g_dispatched = 0;
void on_item(KiteEventLoopObject* object, void*) {
    uint32_t item = 0;
    kite_message_queue_get(static_cast<KiteMessageQueue*>(object), &item, 0);
    g_dispatched = g_dispatched + 1;
}
int32_t loop_thread(void*) {
    KiteEventLoop* loop = kite_event_loop_alloc();
    kite_event_loop_subscribe_message_queue(loop, g_queue, KiteEventLoopEventIn, on_item, nullptr);
    kite_event_loop_run(loop);
    return 0;
}

void boot_once() {
    static bool booted = false;
    if(booted) return;
    booted = true;
    sim::init();
    sim::power_on([] {
        kite_init();
        g_queue = kite_message_queue_alloc(1, sizeof(uint32_t));
        KiteThread* w = kite_thread_alloc_ex("BenchWorker", 4096, worker, nullptr);
        kite_thread_start(w);
        KiteThread* p = kite_thread_alloc_ex("BenchPartner", 2048, partner, nullptr);
        kite_thread_start(p);
        KiteThread* l = kite_thread_alloc_ex("BenchLoop", 2048, loop_thread, nullptr);
        kite_thread_set_priority(l, KiteThreadPriorityHigh);
        kite_thread_start(l);
        kite_run();
    });
}

void run_job(benchmark::State& state, Job job, int64_t batch) {
    boot_once();
    for(auto _ : state) {
        g_work.batch = batch;
        g_work.done = false;
        g_work.job = job;
        sim::run_until([] { return g_work.done; }, sim::kForever);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_ContextSwitch(benchmark::State& state) {
    run_job(
        state,
        [](int64_t n) {
            g_partner_active = true;
            // Each yield switches to the partner and back: two switches.
            for(int64_t i = 0; i < n / 2; i++) kite_thread_yield();
            g_partner_active = false;
        },
        2000);
}
BENCHMARK(BM_ContextSwitch)->Unit(benchmark::kMicrosecond);

void BM_EventLoopDispatch(benchmark::State& state) {
    run_job(
        state,
        [](int64_t n) {
            for(int64_t i = 0; i < n; i++) {
                uint32_t item = static_cast<uint32_t>(i);
                kite_message_queue_put(g_queue, &item, KiteWaitForever);
            }
        },
        1000);
}
BENCHMARK(BM_EventLoopDispatch)->Unit(benchmark::kMicrosecond);

void BM_Malloc32Free(benchmark::State& state) {
    run_job(
        state,
        [](int64_t n) {
            for(int64_t i = 0; i < n; i++) {
                void* p = kite_fw_malloc(32);
                benchmark::DoNotOptimize(p);
                kite_fw_free(p);
            }
        },
        10000);
}
BENCHMARK(BM_Malloc32Free)->Unit(benchmark::kMicrosecond);

void BM_Crc32OneKiB(benchmark::State& state) {
    static uint8_t data[1024];
    for(size_t i = 0; i < sizeof(data); i++) data[i] = static_cast<uint8_t>(i * 7);
    for(auto _ : state) benchmark::DoNotOptimize(crc32_calc_buffer(0, data, sizeof(data)));
    state.SetBytesProcessed(state.iterations() * sizeof(data));
}
BENCHMARK(BM_Crc32OneKiB);

void BM_KiteStringPrintf(benchmark::State& state) {
    run_job(
        state,
        [](int64_t n) {
            KiteString* s = kite_string_alloc();
            for(int64_t i = 0; i < n; i++) kite_string_printf(s, "%lu [%s] value %d", 12345ul, "Bench", (int)i);
            kite_string_free(s);
        },
        2000);
}
BENCHMARK(BM_KiteStringPrintf)->Unit(benchmark::kMicrosecond);

/* How many simulated seconds pass per host second when every thread is idle. */
void BM_IdleSimulatedSeconds(benchmark::State& state) {
    boot_once();
    const uint64_t step = 10ull * 1000 * 1000 * 1000;  // 10 simulated seconds per iteration
    for(auto _ : state) sim::run_for(step);
    state.counters["sim_s_per_host_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 10.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleSimulatedSeconds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
