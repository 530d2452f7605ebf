/**
 * @file wifi_test_support.h
 * Whole-system fixture for the Wi-Fi service and the packet bridge: the
 * intercom and Wi-Fi services with the `cli` and `network` start hooks on the
 * simulated board, the NWP model and the air, a host model on the intercom
 * wire, in virtual time. The radio world is set with the world's command lines
 * before power-up (or between runs).
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "air.h"
#include "cli_q7.h"
#include "harbor.h"
#include "intercom.h"
#include "intercom_test_support.h"
#include "kite_hal.h"
#include "kite_pubsub.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "network.h"
#include "nwp.h"
#include "nwp_timing.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "wifi.h"
#include "world_commands.h"

namespace wifi_test {

using kite_test::kMs;
using kite_test::kSecond;
using Bytes = std::vector<uint8_t>;
namespace timing = sim::nwp::timing;

/** The station's MAC address in the NWP model. */
const sim::air::Mac kStationMac{0x02, 0x54, 0x4f, 0x56, 0x49, 0x01};

/** On a firmware thread: the HAL, then the intercom and Wi-Fi services with the `cli` and `network`
 * hooks, as at power-up. */
inline void start_wifi_services() {
    kite_hal_init();
    static const HarborInternalApplication services[] = {
        {intercom_srv, "IntercomSrv", "intercom", 2048},
        {wifi_srv, "WifiSrv", "wifi", 4096},
    };
    static const HarborInternalOnStartHook hooks[] = {cli_on_system_start, network_on_system_start};
    harbor_start(services, 2, hooks, 2);
}

inline WifiRequest request_of(WifiRequestType type) {
    WifiRequest request;
    std::memset(&request, 0, sizeof(request));
    request.type = static_cast<uint8_t>(type);
    return request;
}

inline WifiRequest connect_request(const std::string& ssid, WifiSecurityMode security = WifiSecurityModeOpen,
                                   const std::string& passphrase = "", WifiIpManagement mgmt = WifiIpManagementDynamic,
                                   WifiIpType type = WifiIpTypeV4) {
    WifiRequest request = request_of(WifiRequestTypeConnect);
    WifiCredentials& c = request.connect_request.credentials;
    std::memcpy(c.ssid, ssid.data(), std::min(ssid.size(), sizeof(c.ssid)));
    std::memcpy(c.passphrase, passphrase.data(), std::min(passphrase.size(), sizeof(c.passphrase)));
    c.security_mode = static_cast<uint8_t>(security);
    request.connect_request.ip.mgmt = static_cast<uint8_t>(mgmt);
    request.connect_request.ip.type = static_cast<uint8_t>(type);
    return request;
}

inline Bytes bytes_of(const WifiRequest& request) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&request);
    return Bytes(p, p + sizeof(request));
}

/** A received response, with the simulated time it had fully arrived. */
struct Answer {
    WifiResponse response;
    uint64_t at_ns;
};

class WifiSystem : public testing::Test {
protected:
    /** Runs `world` lines, then powers the chip up; `script` runs on a firmware thread once the
     * services and hooks have started. */
    void power_up(const std::vector<std::string>& world = {}, std::function<void()> script = nullptr) {
        for(const std::string& line : world) {
            ASSERT_EQ(sim::air::world(line), std::vector<std::string>{"ok"}) << line;
        }
        g_script() = std::move(script);
        kite_test::boot([] {
            kite_hal_init_early();
            kite_thread_start(kite_thread_alloc_ex("Start", 4096, start_thread, nullptr));
        });
        board_ = &sim::board::Board::setup();
        host_ = new intercom_test::Host(*board_);  // lives for the process, like the board
    }

    /** Powers up and runs until the host is in sync and the "wifi" record exists. */
    void power_up_ready(const std::vector<std::string>& world = {}, std::function<void()> script = nullptr) {
        power_up(world, std::move(script));
        ASSERT_TRUE(reached([] { return g_hub_ready(); }, 30 * kSecond));
    }

    intercom_test::Host& host() { return *host_; }

    static bool reached(const std::function<bool()>& done, uint64_t limit_ns = 20 * kSecond) {
        return kite_test::reached(done, limit_ns);
    }
    static void run_ms(uint64_t ms) { kite_test::run_ms(ms); }

    /** Channel-1 frames the host has received so far. */
    std::vector<Bytes> channel_frames(uint8_t channel) const {
        std::vector<Bytes> frames;
        for(const intercom_test::HostFrame& f : host_->received()) {
            if(f.channel == channel) frames.push_back(f.data);
        }
        return frames;
    }

    /** Sends a raw channel-1 payload and waits for the next response (up to `limit_ns`). */
    Answer send_raw(const Bytes& payload, uint64_t limit_ns = 60 * kSecond) {
        size_t before = channel_frames(IntercomChannelWifi).size();
        uint64_t sent_at = sim::now_ns();
        host_->send(IntercomChannelWifi, payload);
        Answer answer{};
        if(!reached([&] { return channel_frames(IntercomChannelWifi).size() > before; }, limit_ns)) return answer;
        Bytes frame = channel_frames(IntercomChannelWifi)[before];
        EXPECT_EQ(frame.size(), sizeof(WifiResponse));
        std::memcpy(&answer.response, frame.data(), std::min(frame.size(), sizeof(WifiResponse)));
        answer.at_ns = sim::now_ns() - sent_at;
        return answer;
    }
    Answer send(const WifiRequest& request, uint64_t limit_ns = 60 * kSecond) {
        return send_raw(bytes_of(request), limit_ns);
    }
    WifiResponse ask(WifiRequestType type) { return send(request_of(type)).response; }

    /** Joins an open network (the world must have it) and checks the answer. */
    void join_open(const std::string& ssid) {
        Answer answer = send(connect_request(ssid));
        ASSERT_EQ(answer.response.status, WifiStatusOk) << kite_test::log();
    }

    /** Every message published on the "wifi" hub: the pointer and the state it pointed at. */
    struct HubMessage {
        const void* pointer;
        WifiState state;
    };
    static std::vector<HubMessage>& hub_messages() {
        static std::vector<HubMessage> messages;
        return messages;
    }

private:
    static std::function<void()>& g_script() {
        static std::function<void()> script;
        return script;
    }
    static bool& g_hub_ready() {
        static bool ready = false;
        return ready;
    }

    static void on_hub(const void* message, void*) {
        hub_messages().push_back({message, *static_cast<const WifiState*>(message)});
    }

    static int32_t start_thread(void*) {
        start_wifi_services();
        KitePubSub* hub = static_cast<KitePubSub*>(kite_record_open("wifi"));
        kite_pubsub_subscribe(hub, on_hub, nullptr);
        g_hub_ready() = true;
        if(g_script()) g_script()();
        return 0;
    }

    sim::board::Board* board_ = nullptr;
    intercom_test::Host* host_ = nullptr;
};

}  // namespace wifi_test
