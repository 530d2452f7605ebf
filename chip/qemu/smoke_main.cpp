/**
 * @file smoke_main.cpp
 * The smoke boot of the emulated board: the kite core, the kernel and the
 * Cortex-M4F port, without drivers or services. Firmware threads print what CI
 * checks: start-up, printf and the log, a delay's length in ticks, queue
 * messages from a more urgent thread, two equal-priority float loops
 * interleaved by the tick with bit-exact results, and the heap's figures.
 * With SMOKE_CRASH the image fails a kite_check instead and must exit non-zero
 * with the crash report.
 *
 * Locking: the float threads share only volatile words; the rest is one thread's.
 */
#include <stdio.h>
#include <string.h>

#include "kite.h"
#include "kite_check.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_memmgr.h"
#include "kite_message_queue.h"
#include "kite_thread.h"
#include "qemu_board.h"

#define SMOKE_TAG "Smoke"
#define SMOKE_MESSAGES 10u
#define SMOKE_FLOAT_ROUNDS 40000u
#define SMOKE_FLOAT_LANES 24u

typedef struct {
    uint32_t id;
    uint32_t result_bits;
} SmokeFloatJob;

static volatile uint32_t smoke_last_runner;
static volatile uint32_t smoke_switches;
static volatile uint32_t smoke_done;
static bool smoke_failed;

static void smoke_console(const uint8_t* data, size_t size, void* context) {
    (void)context;
    qemu_console_write((const char*)data, size);
}

static void smoke_expect(bool ok, const char* what) {
    if(!ok) {
        printf("FAIL: %s\r\n", what);
        smoke_failed = true;
    }
}

/* More live values than s0 to s15 can hold, so the loop keeps some in s16 to s31: a switch that
 * dropped those would change the result. */
static uint32_t smoke_float_work(uint32_t id, bool watch) {
    float lane[SMOKE_FLOAT_LANES];
    for(uint32_t i = 0; i < SMOKE_FLOAT_LANES; i++) lane[i] = 1.0f + (float)i * 0.125f;
    for(uint32_t round = 0; round < SMOKE_FLOAT_ROUNDS; round++) {
        for(uint32_t i = 0; i < SMOKE_FLOAT_LANES; i++) {
            lane[i] = lane[i] * 0.999755859375f + lane[(i + 7u) % SMOKE_FLOAT_LANES] * 0.000244140625f + 0.5f;
        }
        if(watch && smoke_last_runner != id) {
            smoke_last_runner = id;
            smoke_switches = smoke_switches + 1u;
        }
    }
    float sum = 0.0f;
    for(uint32_t i = 0; i < SMOKE_FLOAT_LANES; i++) sum += lane[i] * (float)(i + 1u);
    uint32_t bits;
    memcpy(&bits, &sum, sizeof(bits));
    return bits;
}

static int32_t smoke_float_thread(void* context) {
    SmokeFloatJob* job = (SmokeFloatJob*)context;
    job->result_bits = smoke_float_work(job->id, true);
    smoke_done = smoke_done + 1u;
    return 0;
}

static int32_t smoke_sender(void* context) {
    KiteMessageQueue* queue = (KiteMessageQueue*)context;
    for(uint32_t value = 1; value <= SMOKE_MESSAGES; value++) {
        kite_check(kite_message_queue_put(queue, &value, KiteWaitForever) == KiteStatusOk);
    }
    return 0;
}

static void smoke_delay(void) {
    uint32_t start = kite_get_tick();
    kite_delay_ms(20);
    uint32_t ticks = kite_get_tick() - start;
    printf("kite_delay_ms(20): %lu ticks\r\n", (unsigned long)ticks);
    smoke_expect(ticks == 21, "kite_delay_ms(20) takes 21 ticks");
}

static void smoke_queue(void) {
    KiteMessageQueue* queue = kite_message_queue_alloc(SMOKE_MESSAGES, sizeof(uint32_t));
    KiteThread* sender = kite_thread_alloc_ex("SmokeSender", 1024, smoke_sender, queue);
    kite_thread_set_priority(sender, KiteThreadPriorityHigh);
    kite_thread_start(sender);
    uint32_t sum = 0, count = 0, value = 0;
    while(count < SMOKE_MESSAGES && kite_message_queue_get(queue, &value, 1000) == KiteStatusOk) {
        sum += value;
        count++;
    }
    kite_thread_join(sender);
    kite_thread_free(sender);
    printf("queue: %lu messages, sum %lu\r\n", (unsigned long)count, (unsigned long)sum);
    smoke_expect(count == SMOKE_MESSAGES && sum == 55, "10 queue messages summing to 55");
}

static void smoke_floats(void) {
    uint32_t expected = smoke_float_work(0, false);
    SmokeFloatJob jobs[2] = {{1, 0}, {2, 0}};
    KiteThread* threads[2];
    for(uint32_t i = 0; i < 2; i++) {
        threads[i] = kite_thread_alloc_ex(i == 0 ? "SmokeFloatA" : "SmokeFloatB", 1024, smoke_float_thread, &jobs[i]);
        kite_thread_set_priority(threads[i], KiteThreadPriorityLow);
        kite_thread_start(threads[i]);
    }
    while(smoke_done < 2) kite_delay_ms(5);
    for(uint32_t i = 0; i < 2; i++) {
        kite_thread_join(threads[i]);
        kite_thread_free(threads[i]);
    }
    bool exact = jobs[0].result_bits == expected && jobs[1].result_bits == expected;
    printf("float threads: %lu switches, results %08lx %08lx, expected %08lx\r\n", (unsigned long)smoke_switches,
           (unsigned long)jobs[0].result_bits, (unsigned long)jobs[1].result_bits, (unsigned long)expected);
    smoke_expect(smoke_switches >= 4, "at least 4 switches between the float threads");
    smoke_expect(exact, "bit-exact float results");
}

static int32_t smoke_main_thread(void* context) {
    (void)context;
    printf("kite core up\r\n");
#if defined(SMOKE_CRASH)
    kite_check(smoke_failed);  // fails: the report goes to the console and the board exits non-zero
#endif
    printf("printf: %d %s %u.%02u\r\n", -42, "text", 3u, 14u);
    kite_log_print_format(KiteLogLevelInfo, SMOKE_TAG, "log line at tick %lu", (unsigned long)kite_get_tick());
    smoke_delay();
    smoke_queue();
    smoke_floats();
    printf("heap total %u free %u min free %u\r\n", (unsigned)memmgr_get_total_heap(), (unsigned)memmgr_get_free_heap(),
           (unsigned)memmgr_get_minimum_free_heap());
    smoke_expect(memmgr_get_total_heap() == 156792, "heap total 156792");
    printf(smoke_failed ? "SMOKE FAIL\r\n" : "SMOKE PASS\r\n");
    qemu_exit(smoke_failed ? 1 : 0);
}

/* Finished threads reach Stopped only through the reclaimer, as under "Init" in the firmware. */
static int32_t smoke_reclaimer(void* context) {
    (void)context;
    kite_background();
    return 0;
}

int main(void) {
    kite_init();
    KiteLogHandler console = {smoke_console, NULL};
    kite_log_add_handler(console);
    kite_log_set_level(KiteLogLevelDebug);
    kite_thread_start(kite_thread_alloc_ex("Reclaim", 1024, smoke_reclaimer, NULL));
    kite_thread_start(kite_thread_alloc_ex("Smoke", 2048, smoke_main_thread, NULL));
    kite_run();
}
