/**
 * @file intercom_echo_firmware.cpp
 * A firmware for measuring the intercom in real time: the kite core, the HAL and
 * the intercom service exactly as the product runs them, and one application on
 * two channels instead of the product's services. The benchmark host steers it:
 *
 *   channel 15, first byte 'F'  flood: send 1019-byte frames on channel 14 as fast as the link takes them
 *                          'S'  stop flooding
 *                          'E'  echo every channel-14 frame back (off with 'N')
 *                          'R'  report: 'R', frames received on 14 and frames sent on 14 (uint64 LE each)
 *   channel 14            data: counted (and echoed while echo is on)
 *
 * Receive callbacks run on the intercom's receive thread: they only count, copy
 * and wake the "Bench" thread, which does all sending.
 */
#include <atomic>
#include <cstring>

#include "intercom.h"
#include "kite.h"
#include "kite_hal.h"
#include "kite_kernel.h"
#include "kite_log.h"
#include "kite_record.h"
#include "kite_thread.h"

namespace {

constexpr IntercomChannel kData = static_cast<IntercomChannel>(14);
constexpr IntercomChannel kControl = static_cast<IntercomChannel>(15);
constexpr uint32_t kWake = 1;
constexpr size_t kMaxData = 1019;

struct Bench {
    Intercom* intercom = nullptr;
    KiteThread* thread = nullptr;
    std::atomic<bool> flood{false};
    std::atomic<bool> echo{false};
    std::atomic<bool> report{false};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> sent{0};
    // One echo in flight at a time (the round-trip measurement sends one frame and waits).
    std::atomic<bool> echo_pending{false};
    uint8_t echo_data[kMaxData] = {};
    size_t echo_size = 0;
};
Bench g_bench;

void wake() { kite_thread_flags_set(kite_thread_get_id(g_bench.thread), kWake); }

void on_data(const void* data, size_t size, void*) {
    g_bench.received.fetch_add(1);
    if(!g_bench.echo.load() || g_bench.echo_pending.load()) return;
    std::memcpy(g_bench.echo_data, data, size);
    g_bench.echo_size = size;
    g_bench.echo_pending.store(true);
    wake();
}

void on_control(const void* data, size_t size, void*) {
    if(size == 0) return;
    switch(static_cast<const uint8_t*>(data)[0]) {
        case 'F': g_bench.flood.store(true); break;
        case 'S': g_bench.flood.store(false); break;
        case 'E': g_bench.echo.store(true); break;
        case 'N': g_bench.echo.store(false); break;
        case 'R': g_bench.report.store(true); break;
        default: return;
    }
    wake();
}

void send_report() {
    uint8_t message[17] = {'R'};
    const uint64_t counts[2] = {g_bench.received.load(), g_bench.sent.load()};
    std::memcpy(message + 1, counts, sizeof counts);
    intercom_tx(g_bench.intercom, kControl, message, sizeof message, KiteWaitForever);
}

int32_t bench_thread(void*) {
    kite_hal_init();
    kite_hal_init_logging();
    kite_thread_start(kite_thread_alloc_ex("IntercomSrv", 2048, intercom_srv, nullptr));
    g_bench.intercom = static_cast<Intercom*>(kite_record_open("intercom"));
    intercom_set_rx_callback(g_bench.intercom, kData, on_data, nullptr);
    intercom_set_rx_callback(g_bench.intercom, kControl, on_control, nullptr);
    kite_log_print_format(KiteLogLevelInfo, "Bench", "Echo firmware ready");
    static uint8_t payload[kMaxData];
    for(;;) {
        if(g_bench.report.exchange(false)) send_report();
        if(g_bench.echo_pending.load()) {
            intercom_tx(g_bench.intercom, kData, g_bench.echo_data, g_bench.echo_size, KiteWaitForever);
            g_bench.echo_pending.store(false);
            g_bench.sent.fetch_add(1);
        } else if(g_bench.flood.load()) {
            intercom_tx(g_bench.intercom, kData, payload, sizeof payload, KiteWaitForever);
            g_bench.sent.fetch_add(1);
        } else {
            kite_thread_flags_wait(kWake, KiteFlagWaitAny, KiteWaitForever);
        }
    }
}

}  // namespace

/* The reset entry tovi-device runs (in place of the product's main). */
extern "C" int kite_fw_main(void) {
    kite_init();
    kite_log_set_level(KiteLogLevelInfo);
    kite_hal_init_early();
    g_bench.thread = kite_thread_alloc_ex("Bench", 4096, bench_thread, nullptr);
    kite_thread_start(g_bench.thread);
    kite_run();
}
