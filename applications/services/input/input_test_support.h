/**
 * @file input_test_support.h
 * Whole-system fixture for the front panel's tests: the intercom, input and
 * status lights services and the update gesture hook, started as at power-up
 * on the simulated board, with a host model on the intercom wire, in virtual
 * time. The light is recorded as a person would see it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "harbor.h"
#include "input.h"
#include "intercom.h"
#include "intercom_test_support.h"
#include "kite_hal.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "startup_dfu_hook.h"
#include "status_lights.h"

namespace front_panel_test {

using kite_test::kMs;
using kite_test::kSecond;
using sim::board::Key;
using sim::board::Position;
using sim::board::Rgb;

struct LightSample {
    uint64_t at_ns;
    Rgb rgb;
};

/** The three channels are written one after the other: changes this close together are one change. */
constexpr uint64_t kSameChangeNs = 100000;

/* ---- Channel 3 as the host sends it ---- */
inline std::vector<uint8_t> run_preset_payload(uint8_t preset, Rgb rgb) {
    std::vector<uint8_t> payload(INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE);
    intercom_wire_status_lights_run_preset(payload.data(), preset, StatusLightsColor{rgb.b, rgb.g, rgb.r});
    return payload;
}
inline std::vector<uint8_t> brightness_payload(float brightness) {
    std::vector<uint8_t> payload(INTERCOM_WIRE_STATUS_LIGHTS_COMMAND_SIZE);
    intercom_wire_status_lights_set_brightness(payload.data(), brightness);
    return payload;
}

/** Runs on a firmware thread once the services and hooks have started. */
using DeviceScript = std::function<void()>;

struct PowerUp {
    Position initial_switch = Position::Tovi;
    std::vector<Key> held_keys;  // closed before the chip starts
    int ignored_pulses = 0;      // the host answers the device's sync only after this many pulses
    DeviceScript script;
};

class FrontPanelSystem : public testing::Test {
protected:
    void power_up(const PowerUp& power_up = PowerUp()) {
        script() = power_up.script;
        kite_test::boot([] {
            kite_hal_init_early();
            kite_thread_start(kite_thread_alloc_ex("Start", 4096, start_thread, nullptr));
        });
        sim::board::Options options;
        options.initial_switch = power_up.initial_switch;
        board_ = &sim::board::Board::setup(options);
        for(Key key : power_up.held_keys) board_->press_key(key);
        // Lives for the process, like the board whose callbacks reach it.
        host_ = new intercom_test::Host(*board_);
        host_->ignore_device_pulses(power_up.ignored_pulses);
        board_->on_light_change([this](Rgb rgb) { light_changes_.push_back(LightSample{sim::now_ns(), rgb}); });
    }

    sim::board::Board& board() { return *board_; }
    intercom_test::Host& host() { return *host_; }

    static bool reached(const std::function<bool()>& done, uint64_t limit_ns = 20 * kSecond) {
        return kite_test::reached(done, limit_ns);
    }
    static void run_ms(uint64_t ms) { kite_test::run_ms(ms); }
    bool reached_sync() {
        // The device sends nothing for 100 ms after the handshake.
        return reached([this] { return host().in_sync(); }) && (run_ms(150), true);
    }

    /** The light's changes, each settled (the transient states of one update dropped). */
    std::vector<LightSample> light_history() const {
        std::vector<LightSample> settled;
        for(size_t i = 0; i < light_changes_.size(); i++) {
            bool superseded =
                i + 1 < light_changes_.size() && light_changes_[i + 1].at_ns - light_changes_[i].at_ns < kSameChangeNs;
            if(!superseded) settled.push_back(light_changes_[i]);
        }
        return settled;
    }
    std::vector<LightSample> light_history_since(uint64_t from_ns) const {
        std::vector<LightSample> all = light_history();
        std::vector<LightSample> since;
        for(const LightSample& s : all)
            if(s.at_ns >= from_ns) since.push_back(s);
        return since;
    }

    /** The channel-0 payloads the host has received, as they came. */
    std::vector<std::vector<uint8_t>> input_payloads() const {
        std::vector<std::vector<uint8_t>> payloads;
        for(const intercom_test::HostFrame& frame : host_->received()) {
            if(frame.channel == IntercomChannelInput) payloads.push_back(frame.data);
        }
        return payloads;
    }
    /** The same, decoded. */
    std::vector<InputCommonEvent> input_events() const {
        std::vector<InputCommonEvent> events;
        for(const std::vector<uint8_t>& payload : input_payloads()) {
            EXPECT_EQ(payload.size(), sizeof(InputCommonEvent));
            InputCommonEvent event;
            std::memcpy(&event, payload.data(), sizeof(event));
            events.push_back(event);
        }
        return events;
    }

    void send_lights(const std::vector<uint8_t>& payload) { host().send(IntercomChannelStatusLights, payload); }

    static DeviceScript& script() {
        static DeviceScript s;
        return s;
    }

private:
    static int32_t start_thread(void*) {
        kite_hal_init();
        // The firmware's own order: intercom, input, status lights, then the update hook.
        static const HarborInternalApplication services[] = {
            {intercom_srv, "IntercomSrv", "intercom", 2048},
            {input_srv, "InputSrv", "input", 1024},
            {status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
        };
        static const HarborInternalOnStartHook hooks[] = {startup_dfu_hook_on_system_start};
        harbor_start(services, 3, hooks, 1);
        if(script()) script()();
        return 0;
    }

    sim::board::Board* board_ = nullptr;
    intercom_test::Host* host_ = nullptr;
    std::vector<LightSample> light_changes_;
};

}  // namespace front_panel_test
