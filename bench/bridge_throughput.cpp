/**
 * Packet bridge throughput on the simulated board, in simulated time: Ethernet
 * frames between the host (channel 2 at 11,250,000 baud) and a station on the
 * air, through the Wi-Fi service, the SDK stand-in and the NWP model.
 *
 *   host to air   1019-byte frames (the most one channel-2 frame holds)
 *   air to host   1514-byte frames (each cut into 1019 + 495 for the host)
 *   both at once
 *
 * For each: frames per simulated second and Mbit/s of Ethernet bytes, against
 * the bound the link sets (one 1024-byte intercom frame per 1019-byte frame; two
 * per 1514-byte frame), and the host CPU time each frame costs. Then the round
 * trip of a small frame, host to air and back. The air station keeps the NWP's
 * receive queue topped up without overflowing it, so nothing is lost on purpose.
 */
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wifi_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kWindowNs = 2 * kite_test::kSecond;
constexpr double kIntercomFramesPerSecond = 11250000.0 / 10.0 / 1024.0;
const sim::air::Mac kStation{0x02, 0x54, 0x4f, 0x56, 0x49, 0x01};
const sim::air::Mac kPeer{0x02, 0x00, 0x00, 0x00, 0x00, 0x07};

Bytes ipv4_frame(const sim::air::Mac& to, const sim::air::Mac& from, size_t size) {
    Bytes f(size, 0x5A);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    f[12] = 0x08;
    f[13] = 0x00;
    f[14] = 0x45;
    f[16] = static_cast<uint8_t>((size - 14) >> 8);  // total length: the host rejoins by it
    f[17] = static_cast<uint8_t>(size - 14);
    return f;
}

int32_t start_thread(void*) {
    wifi_test::start_wifi_services();
    return 0;
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/** The station on the air: counts frames from the host, and sends frames to it while asked to. */
struct Peer {
    sim::air::Station station{kPeer};
    uint64_t received = 0;
    bool sending = false;
    bool echo = false;  // send every frame back (the round trip)
    Bytes frame = ipv4_frame(kStation, kPeer, 1514);

    Peer() {
        station.on_receive = [this](const sim::air::Frame& f) {
            received++;
            if(echo) station.send(ipv4_frame(kStation, kPeer, f.size()));
        };
    }
    // Keeps a few frames waiting for the device, never so many that its queue overflows.
    void top_up() {
        if(sending && sim::nwp::Nwp::get().frames_waiting_for_core() < 8) station.send(frame);
        sim::schedule_in(100 * 1000, [this] { top_up(); });
    }
};

struct Result {
    double to_air_fps = 0, to_host_fps = 0, cpu_us_per_frame = 0;
};

Result measure(intercom_test::Host& host, Peer& peer, bool host_to_air, bool air_to_host) {
    const Bytes frame = ipv4_frame(kPeer, kStation, 1019);
    if(host_to_air) {
        for(int i = 0; i < 3000; i++) host.send(IntercomChannelWifiData, frame);
    }
    peer.sending = air_to_host;
    kite_test::run_for(50 * kite_test::kMs);  // the steady state
    auto host_frames = [&] {
        size_t n = 0;
        for(const auto& f : host.received()) n += f.channel == IntercomChannelWifiData && f.data.size() == 495;
        return n;
    };
    const size_t host_before = host_frames();
    const uint64_t peer_before = peer.received;
    const double cpu_before = cpu_seconds();
    kite_test::run_for(kWindowNs);
    const double cpu = cpu_seconds() - cpu_before;
    const double seconds = static_cast<double>(kWindowNs) / 1e9;
    Result r;
    r.to_air_fps = static_cast<double>(peer.received - peer_before) / seconds;
    r.to_host_fps = static_cast<double>(host_frames() - host_before) / seconds;
    const double frames = (r.to_air_fps + r.to_host_fps) * seconds;
    r.cpu_us_per_frame = frames > 0 ? cpu * 1e6 / frames : 0;
    peer.sending = false;
    kite_test::run_until([&] { return host.tx_queued() == 0; }, 10 * kite_test::kSecond);
    kite_test::run_for(100 * kite_test::kMs);
    return r;
}

double mbit(double fps, size_t bytes) { return fps * static_cast<double>(bytes) * 8.0 / 1e6; }

void print(const char* name, const Result& r, bool host_to_air, bool air_to_host) {
    std::printf("%-13s", name);
    if(host_to_air) std::printf("  host->air %6.1f f/s %5.2f Mbit/s", r.to_air_fps, mbit(r.to_air_fps, 1019));
    if(air_to_host) std::printf("  air->host %6.1f f/s %5.2f Mbit/s", r.to_host_fps, mbit(r.to_host_fps, 1514));
    std::printf("  host CPU %5.1f us/frame\n", r.cpu_us_per_frame);
}

}  // namespace

int main() {
    kite_test::boot([] {
        kite_hal_init_early();
        kite_thread_start(kite_thread_alloc_ex("Start", 4096, start_thread, nullptr));
    });
    sim::board::Board& board = sim::board::Board::setup();
    auto* host = new intercom_test::Host(board);
    auto* peer = new Peer();
    sim::air::world("ap add Home");
    peer->station.join("Home");
    WifiRequest connect{};
    connect.type = WifiRequestTypeConnect;
    std::strcpy(connect.connect_request.credentials.ssid, "Home");
    connect.connect_request.ip.mgmt = WifiIpManagementDynamic;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&connect);
    host->send(IntercomChannelWifi, Bytes(bytes, bytes + sizeof connect));
    auto joined = [&] {
        for(const auto& f : host->received()) {
            if(f.channel == IntercomChannelWifi) return true;
        }
        return false;
    };
    if(kite_test::run_until(joined, 60 * kite_test::kSecond) != sim::RunResult::Done) {
        std::fprintf(stderr, "the device did not join\n%s\n", kite_test::log().c_str());
        return 1;
    }
    peer->top_up();

    const double to_air_bound = kIntercomFramesPerSecond, to_host_bound = kIntercomFramesPerSecond / 2;
    std::printf("bounds at 11,250,000 baud: host->air %.1f f/s (%.2f Mbit/s of 1019-byte frames), "
                "air->host %.1f f/s (%.2f Mbit/s of 1514-byte frames)\n",
                to_air_bound, mbit(to_air_bound, 1019), to_host_bound, mbit(to_host_bound, 1514));
    Result up = measure(*host, *peer, true, false);
    print("host to air", up, true, false);
    Result down = measure(*host, *peer, false, true);
    print("air to host", down, false, true);
    Result both = measure(*host, *peer, true, true);
    print("both at once", both, true, true);

    // The round trip: a 98-byte frame (a ping's size) to the station and back, one at a time.
    peer->echo = true;
    double total_ms = 0;
    const int rounds = 20;
    for(int i = 0; i < rounds; i++) {
        size_t before = host->received().size();
        uint64_t sent_at = sim::now_ns();
        host->send(IntercomChannelWifiData, ipv4_frame(kPeer, kStation, 98));
        kite_test::run_until([&] { return host->received().size() > before; }, kite_test::kSecond);
        total_ms += static_cast<double>(sim::now_ns() - sent_at) / 1e6;
    }
    std::printf("round trip of a 98-byte frame, host to air and back: %.2f ms (mean of %d)\n", total_ms / rounds,
                rounds);
    const bool goal = mbit(both.to_air_fps, 1019) >= 6.0 && mbit(both.to_host_fps, 1514) >= 6.0;
    std::printf("goal of 6 Mbit/s each way at once: %s\n", goal ? "met" : "not met");
    return 0;
}
