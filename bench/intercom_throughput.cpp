/**
 * Intercom throughput on the simulated board: 1024-byte frames at 11,250,000 baud,
 * device to host, host to device and both at once, in frames per simulated second
 * against the line rate (10 bits a byte), and the host CPU time each frame costs.
 *
 * The firmware runs in virtual time; the host is the intercom's host model on the
 * board's wire. Each direction is measured over a window of simulated time.
 */
#include <time.h>

#include <cstdio>
#include <vector>

#include "intercom.h"
#include "intercom_test_support.h"
#include "kite_hal.h"
#include "kite_kernel.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "sim/board.h"

namespace {

// Measures intercom frame rates between a firmware thread and a host model, both driven by
// simulated time from main. The two sides share g_device: main switches the firmware's sending on
// and off there and reads its receive count. After boot, main waits for both ends to be in sync,
// then calls measure() once per traffic pattern. Each call drains its traffic before returning, so
// the next starts on a quiet link.
constexpr uint8_t kChannel = IntercomChannelBle;
constexpr uint64_t kWindowNs = 2 * kite_test::kSecond;
constexpr double kLineFramesPerSecond = 11250000.0 / 10.0 / 1024.0;

// Volatile because the firmware thread polls or updates these fields while the host side of the
// program reads and sets them.
struct Device {
    Intercom* intercom = nullptr;
    volatile bool sending = false;
    volatile uint64_t received = 0;
    volatile uint64_t sent = 0;
};
Device g_device;

void count_frame(const void*, size_t, void*) { g_device.received = g_device.received + 1; }

// Starts the intercom service, registers the counter and then sends whenever g_device.sending is
// set, pausing 1 ms between checks otherwise.
int32_t device_main(void*) {
    kite_hal_init();
    KiteThread* service = kite_thread_alloc_ex("IntercomSrv", 2048, intercom_srv, nullptr);
    kite_thread_start(service);
    Intercom* intercom = static_cast<Intercom*>(kite_record_open("intercom"));
    intercom_set_rx_callback(intercom, static_cast<IntercomChannel>(kChannel), count_frame, nullptr);
    // Published after the callback is registered, so once main sees the pointer, arriving frames
    // are already being counted.
    g_device.intercom = intercom;
    static uint8_t payload[1019];
    for(;;) {
        if(g_device.sending) {
            intercom_tx(intercom, static_cast<IntercomChannel>(kChannel), payload, sizeof(payload), KiteWaitForever);
            g_device.sent = g_device.sent + 1;
        } else {
            kite_delay_ms(1);
        }
    }
}

// CPU time of the whole process, so it covers the simulated firmware as well as the host model.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void measure(const char* name, intercom_test::Host& host, bool device_to_host, bool host_to_device) {
    const std::vector<uint8_t> payload(1019, 0x5A);
    if(host_to_device) {
        // Queued up front so the host cannot run dry: 50 ms of warm-up and the 2 s window carry at
        // most about 2252 frames at line rate.
        for(int i = 0; i < 3000; i++) host.send(kChannel, payload);
    }
    g_device.sending = device_to_host;
    kite_test::run_for(50 * kite_test::kMs);  // reach the steady state
    size_t host_before = host.received().size();
    uint64_t device_before = g_device.received;
    double cpu_before = cpu_seconds();
    kite_test::run_for(kWindowNs);
    double cpu = cpu_seconds() - cpu_before;
    double seconds = static_cast<double>(kWindowNs) / 1e9;
    double to_host = static_cast<double>(host.received().size() - host_before) / seconds;
    double to_device = static_cast<double>(g_device.received - device_before) / seconds;
    // Turns the two rates back into a frame count for the CPU cost: 0.05 s of CPU over 2000 frames
    // is 25 us each. With no frames at all, 0 is printed instead of dividing.
    double frames = (to_host + to_device) * seconds;
    std::printf("%-16s device->host %7.1f f/s (%5.1f%%)  host->device %7.1f f/s (%5.1f%%)  host CPU %6.1f us/frame\n",
                name, to_host, 100.0 * to_host / kLineFramesPerSecond, to_device,
                100.0 * to_device / kLineFramesPerSecond, frames > 0 ? cpu * 1e6 / frames : 0.0);
    g_device.sending = false;
    // Lets the host frames left over from the window leave the queue; the extra 50 ms is for what
    // is still on the wire.
    kite_test::run_until([&] { return host.tx_queued() == 0; }, 10 * kite_test::kSecond);
    kite_test::run_for(50 * kite_test::kMs);
}

}  // namespace

int main() {
    kite_test::boot([] {
        kite_hal_init_early();
        kite_thread_start(kite_thread_alloc_ex("Bench", 8192, device_main, nullptr));
    });
    auto* host = new intercom_test::Host(sim::board::Board::setup());
    if(kite_test::run_until([&] {
           // The pointer is null until the firmware has opened the intercom, so it is tested
           // before being passed on.
           return host->in_sync() && g_device.intercom && intercom_is_in_sync(g_device.intercom);
       }) != sim::RunResult::Done) {
        std::fprintf(stderr, "the link did not come into sync\n%s\n", kite_test::log().c_str());
        return 1;
    }
    std::printf("line rate at 11,250,000 baud, 10 bits a byte: %.1f frames/s each way\n", kLineFramesPerSecond);
    measure("device to host", *host, true, false);
    measure("host to device", *host, false, true);
    measure("both at once", *host, true, true);
    return 0;
}
