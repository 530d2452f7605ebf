// The radio SDK stand-in against the NWP model, called from firmware threads in
// virtual time: start, scans, profiles and joins, link loss, frames both ways.
// The test plays the system's part of the SDK (its sl_net_wifi_client_* hooks and
// the received-frame function).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "air.h"
#include "kite_hal.h"
#include "kite_kernel.h"
#include "kite_semaphore.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "nwp.h"
#include "nwp_timing.h"
#include "radio/nwp_commands.h"
#include "radio/rsi_bt.h"
#include "radio/sl_net.h"
#include "radio/sl_raw_frame.h"
#include "sim/board.h"
#include "world_commands.h"

using kite_test::kMs;
using kite_test::kSecond;
namespace timing = sim::nwp::timing;

namespace {

/* ---- The system's side of the SDK ---- */

struct Received {
    // An own copy of the bytes, so the tests can compare them after the SDK's buffer has been
    // handed back.
    std::vector<uint8_t> frame;
    // The length the descriptor states for the frame alone.
    uint16_t descriptor_length;
    // The size of the whole buffer, descriptor included: a 1514-byte frame gives 1530 here.
    uint16_t buffer_length;
    std::string thread;
};
// Appended to by the thread that delivers frames and read by the test's thread after a delay.
// Nothing clears it, so sizes and indexes count from the first frame received.
std::vector<Received> g_frames;
KiteSemaphore* g_frame_gate = nullptr;  // when set, frame delivery waits on it (a slow system)

std::string current_thread() { return kite_thread_get_name(kite_thread_get_current_id()); }

}  // namespace

extern "C" {
// Passes only the configuration on. The status of sl_wifi_init becomes that of sl_net_init, which
// is how a fault injected into sl_wifi_init reaches a test through start().
sl_status_t sl_net_wifi_client_init(sl_net_interface_t, const void* configuration, void*, sl_net_event_handler_t) {
    return sl_wifi_init(static_cast<const sl_wifi_device_configuration_t*>(configuration), nullptr,
                        sl_wifi_default_event_handler);
}
sl_status_t sl_net_wifi_client_deinit(sl_net_interface_t) { return sl_wifi_deinit(); }
// Reads the profile back by id instead of taking it from the caller, so each join also exercises
// the path from sl_net_set_profile to sl_net_get_profile. A missing profile ends the call before
// any connect.
sl_status_t sl_net_wifi_client_up(sl_net_interface_t, sl_net_profile_id_t id) {
    sl_net_profile_t profile;
    sl_status_t status = sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, id, &profile);
    if(status != SL_STATUS_OK) return status;
    return sl_wifi_connect(SL_WIFI_CLIENT_INTERFACE, &profile.config, 120000);
}
sl_status_t sl_net_wifi_client_down(sl_net_interface_t) { return sl_wifi_disconnect(SL_WIFI_CLIENT_INTERFACE); }
// The access point hooks are needed for linking, because sl_net.cpp calls them by name. The tests
// here use the client interface only.
sl_status_t sl_net_wifi_ap_init(sl_net_interface_t, const void*, void*, sl_net_event_handler_t) {
    return SL_STATUS_NOT_SUPPORTED;
}
sl_status_t sl_net_wifi_ap_deinit(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_up(sl_net_interface_t, sl_net_profile_id_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_net_wifi_ap_down(sl_net_interface_t) { return SL_STATUS_NOT_SUPPORTED; }
sl_status_t sl_si91x_host_process_data_frame(sl_wifi_interface_t, sl_wifi_buffer_t* buffer) {
    // Waits before the frame is recorded, so a held frame is not yet in g_frames, and the
    // delivering thread takes no further frames meanwhile.
    if(g_frame_gate != nullptr) kite_semaphore_acquire(g_frame_gate, KiteWaitForever);
    uint16_t length = 0;
    // Offset 0 yields the start of the descriptor, and length receives the size of the whole
    // buffer.
    auto* packet = static_cast<sl_si91x_packet_t*>(sl_si91x_host_get_buffer_data(buffer, 0, &length));
    // The copy is bounded by the descriptor's length, not by the buffer's. Keeping both lets a
    // test notice extra bytes around the frame.
    g_frames.push_back(
        {std::vector<uint8_t>(packet->data, packet->data + packet->length), packet->length, length, current_thread()});
    return SL_STATUS_OK;
}
}

namespace {

// The baseline the model accepts. The refusal test changes one field of it at a time, so a change
// here affects those cases too.
sl_wifi_device_configuration_t configuration() {
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
    config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    // Bit 0 matters: the refusal case that clears it, leaving 0x80000000, must not start.
    config.boot_config.tcp_ip_feature_bit_map = 0x80000001;
    return config;
}

// Context and handler are null because the client hook above ignores both.
sl_status_t start() {
    const sl_wifi_device_configuration_t config = configuration();
    return sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &config, nullptr, nullptr);
}

// The world must answer with exactly one line, "ok". The command is printed on failure, since a
// bad setup line would otherwise surface as a puzzling error later in the test.
void expect_world(const std::string& line) { EXPECT_EQ(sim::air::world(line), std::vector<std::string>{"ok"}) << line; }

/** Boots the HAL's vector table and runs `body` in a firmware thread until it ends. */
void run_firmware(std::function<void()> body) {
    // Static because the lambdas below capture nothing and so could not carry the body with them.
    static std::function<void()> s_body;
    // Never set back to false, so within one process only the first call really waits for its
    // body.
    static bool s_done = false;
    s_body = std::move(body);
    kite_test::boot([] {
        kite_hal_init_early();
        kite_thread_start(kite_thread_alloc_ex(
            "Test", 4096,
            [](void*) -> int32_t {
                s_body();
                // Reached after a failed ASSERT in the body as well, since that only returns from
                // the body's lambda. The run then ends at once instead of using up its time limit.
                s_done = true;
                return 0;
            },
            nullptr));
    });
    sim::board::Board::setup();
    // The limit is 600 seconds of virtual time. A body that hangs gives a result other than Done,
    // and the log is printed with the failure.
    ASSERT_EQ(kite_test::run_until([] { return s_done; }, 600 * kSecond), sim::RunResult::Done) << kite_test::log();
}

// Takes the whole route of a join: store the profile, store the credential, then bring the
// interface up. Only the last status is returned; trouble in the first two steps is recorded as a
// test failure and the join goes on.
sl_status_t join(const std::string& ssid, sl_wifi_security_t security, const std::string& passphrase) {
    sl_net_profile_t profile{};
    // The name is copied without a terminator and its length travels separately. The caller must
    // pass a name that fits the field.
    std::memcpy(profile.config.ssid.value, ssid.data(), ssid.size());
    profile.config.ssid.length = static_cast<uint8_t>(ssid.size());
    profile.config.security = security;
    profile.config.credential_id = SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID;
    EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile), SL_STATUS_OK);
    // With an empty passphrase no credential command is sent, so one stored by an earlier join
    // stays as it was.
    if(!passphrase.empty()) {
        // The length leaves out the terminating zero: "correct horse" is sent as 13 bytes.
        EXPECT_EQ(sl_net_set_credential(SL_NET_DEFAULT_WIFI_CLIENT_CREDENTIAL_ID, SL_NET_WIFI_PSK, passphrase.data(),
                                        static_cast<uint32_t>(passphrase.size())),
                  SL_STATUS_OK);
    }
    return sl_net_up(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0);
}

/* ---- Start ---- */

TEST(SlSdkStart, CallsBeforeTheStartAnswerNotInitializedAndASecondStartAlreadyInitialized) {
    run_firmware([] {
        sl_mac_address_t mac;
        // Checked before the first start; the same query is repeated after the start and after the
        // deinit to see the state change both ways.
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, "x", 1), SL_STATUS_NOT_INITIALIZED);
        uint32_t before = kite_get_tick();
        EXPECT_EQ(start(), SL_STATUS_OK);
        // A lower bound only, because the measured span covers all of sl_net_init and not just the
        // modelled start time. The subtraction is unsigned, so a tick counter that wraps does not
        // upset it.
        EXPECT_GE(kite_get_tick() - before, timing::kStartNs / kMs);
        EXPECT_EQ(start(), SL_STATUS_ALREADY_INITIALIZED);

        // Follows the refused second start on purpose: the first start must still be in force.
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
        EXPECT_EQ(
            sim::air::mac_text({mac.octet[0], mac.octet[1], mac.octet[2], mac.octet[3], mac.octet[4], mac.octet[5]}),
            "02:54:4f:56:49:01");
        sl_wifi_firmware_version_t version{};
        EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_OK);
        EXPECT_EQ(version.chip_id, 0x0b);
        EXPECT_EQ(version.build_num, 13);
        uint8_t ble[6] = {};
        EXPECT_EQ(rsi_bt_get_local_device_address(ble), 0);
        EXPECT_EQ(ble[0], 0x02);  // least significant first: shown as c2:54:4f:56:49:02
        EXPECT_EQ(ble[5], 0xc2);
        EXPECT_EQ(sl_net_deinit(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
        // After the deinit the answer is the same as before the first start.
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_NOT_INITIALIZED);
    });
}

TEST(SlSdkStart, RefusesWhatTheModelDoesNotModelAndStaysStopped) {
    // Each case changes one field of an accepted configuration, so a refusal can be put down to
    // that field.
    struct Case {
        const char* what;
        void (*change)(sl_wifi_device_configuration_t*);
    };
    // Static, so the lambda passed to run_firmware can use it without a capture.
    static const Case cases[] = {
        {"access point mode", [](sl_wifi_device_configuration_t* c) { c->boot_config.oper_mode = 6; }},
        {"Wi-Fi only", [](sl_wifi_device_configuration_t* c) { c->boot_config.coex_mode = 1; }},
        {"dual band", [](sl_wifi_device_configuration_t* c) { c->band = SL_WIFI_DUAL_BAND_MODE; }},
        {"region US", [](sl_wifi_device_configuration_t* c) { c->region_code = SL_WIFI_REGION_US; }},
        {"NWP IP stack", [](sl_wifi_device_configuration_t* c) { c->boot_config.tcp_ip_feature_bit_map = 0x80000000; }},
    };
    run_firmware([] {
        for(const Case& c : cases) {
            sl_wifi_device_configuration_t config = configuration();
            c.change(&config);
            EXPECT_EQ(sl_net_init(SL_NET_WIFI_CLIENT_INTERFACE, &config, nullptr, nullptr),
                      SL_STATUS_INVALID_CONFIGURATION)
                << c.what;
            sl_wifi_firmware_version_t version;
            // A second call shows that the refused start left the SDK stopped and not half
            // started.
            EXPECT_EQ(sl_wifi_get_firmware_version(&version), SL_STATUS_NOT_INITIALIZED) << c.what;
        }
        // The five refusals must not stand in the way of a later valid start.
        EXPECT_EQ(start(), SL_STATUS_OK);
    });
}

TEST(SlSdkStart, InjectedFaultsAnswerTheirStatusForTheirCount) {
    // Without a count the fault applies once: the first start() below fails and the second
    // succeeds.
    expect_world("nwp fail sl_wifi_init 0x10");
    // With a count of 2 the next two calls fail, one before and one after the successful start,
    // and the third succeeds.
    expect_world("nwp fail sl_wifi_get_mac_address 0x21 2");
    // Sent without expect_world because an error is the expected answer: a misspelt call name must
    // be reported, not silently accepted.
    EXPECT_EQ(sim::air::world("nwp fail sl_wifi_teleport 1"),
              std::vector<std::string>{"error unknown call 'sl_wifi_teleport' (nwp calls lists them)"});
    run_firmware([] {
        EXPECT_EQ(start(), SL_STATUS_INITIALIZATION);
        sl_mac_address_t mac;
        // The SDK is not started at this point, yet the injected status is answered and not the
        // not-initialized one, so the fault takes precedence.
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(start(), SL_STATUS_OK);
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac), SL_STATUS_OK);
    });
}

/* ---- Scans ---- */

struct ScanEnd {
    sl_wifi_event_t event = 0;
    sl_status_t failure = 0;
    uint32_t count = 0;
    std::string thread;
    bool seen = false;
};
// Written by the callback on the SDK's event thread and polled by the test's thread in
// scan_and_wait.
ScanEnd g_scan;

sl_status_t scan_callback(sl_wifi_event_t event, void* data, uint32_t length, void*) {
    g_scan.event = event;
    // The failure bit decides what data points to: a status when it is set, a scan result when it
    // is clear. It has to be tested before either is read.
    if(event & SL_WIFI_EVENT_FAIL_INDICATION) {
        EXPECT_EQ(length, sizeof(sl_status_t));
        std::memcpy(&g_scan.failure, data, sizeof(sl_status_t));
    } else {
        g_scan.count = static_cast<const sl_wifi_scan_result_t*>(data)->scan_count;
    }
    g_scan.thread = current_thread();
    // Set after the other fields, because the waiting thread reads them as soon as this turns
    // true.
    g_scan.seen = true;
    return SL_STATUS_OK;
}

void scan_and_wait() {
    // Cleared before the scan starts; a seen flag left from an earlier scan would end the wait at
    // once with old values.
    g_scan = ScanEnd();
    sl_wifi_scan_configuration_t config = default_wifi_scan_configuration;
    config.type = SL_WIFI_SCAN_TYPE_EXTENDED;
    // In progress is the answer of a scan that started well. Its outcome arrives later through the
    // callback, so a test must have registered scan_callback or the loop below never ends.
    EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, &config), SL_STATUS_IN_PROGRESS);
    while(!g_scan.seen) kite_delay_ms(10);
}

// Asks for at most room results and returns the count the SDK reports, copying the entries out
// only when the caller wants them.
uint16_t stored(uint16_t room, std::vector<sl_wifi_extended_scan_result_t>* results = nullptr) {
    std::vector<sl_wifi_extended_scan_result_t> buffer(room);
    // Starts at a value that no test expects, so a count the SDK failed to write would show up in
    // the comparison.
    uint16_t count = 0xFFFF;
    sl_wifi_extended_scan_result_parameters_t parameters{buffer.data(), room, &count};
    EXPECT_EQ(sl_wifi_get_stored_scan_results(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, &parameters), SL_STATUS_OK);
    if(results != nullptr)
        *results = std::vector<sl_wifi_extended_scan_result_t>(buffer.begin(), buffer.begin() + count);
    return count;
}

TEST(SlSdkScan, EndsInTheCallbackOnTheEventThreadAndKeepsEveryResultUntilFlushed) {
    // Creates net0 to net29 with strengths from -40 down to -69. The two networks added after them
    // bring the total to 32.
    for(int i = 0; i < 30; i++) expect_world("ap add net" + std::to_string(i) + " rssi -" + std::to_string(40 + i));
    expect_world("ap add \"Home Net\" security wpa2 passphrase secret1 channel 11 rssi -61");
    expect_world("ap add Broken security 13 passphrase x");
    run_firmware([] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        ASSERT_EQ(sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback, nullptr), SL_STATUS_OK);
        uint32_t before = kite_get_tick();
        scan_and_wait();
        // The tolerance leaves room for the 10 ms polling step in scan_and_wait, which can notice
        // the end of a scan late.
        EXPECT_NEAR(double(kite_get_tick() - before), double(timing::kScanNs / kMs), 15.0);
        EXPECT_EQ(g_scan.event, SL_WIFI_SCAN_RESULT_EVENT);
        EXPECT_EQ(g_scan.count, 32u);
        EXPECT_EQ(g_scan.thread, "si91x_async_rx_event");

        EXPECT_EQ(stored(28), 28);  // at most the room given
        std::vector<sl_wifi_extended_scan_result_t> all;
        EXPECT_EQ(stored(40, &all), 32);  // all of them are still there
        EXPECT_STREQ(reinterpret_cast<const char*>(all[0].ssid), "net0");
        EXPECT_EQ(all[0].rssi, 40);  // the magnitude
        // Results come in the order the networks were added: indexes 0 to 29 are the numbered
        // ones, 30 is "Home Net" and 31 is "Broken".
        EXPECT_EQ(all[30].security_mode, SL_WIFI_WPA2);
        EXPECT_EQ(all[30].rf_channel, 11);
        EXPECT_STREQ(reinterpret_cast<const char*>(all[30].ssid), "Home Net");
        EXPECT_EQ(all[31].security_mode, 13);  // as the beacon says, even outside the table

        scan_and_wait();  // a second scan refreshes, it does not duplicate
        EXPECT_EQ(stored(40), 32);
        EXPECT_EQ(sli_wifi_flush_scan_results_database(), SL_STATUS_OK);
        EXPECT_EQ(stored(40), 0);
    });
}

TEST(SlSdkScan, AFailedScanEndsWithTheFailureBitAndItsStatus) {
    expect_world("ap add one");
    // Two separate faults: this one strikes the outcome of a scan, the next one the call that
    // starts it.
    expect_world("nwp fail scan-result 0x21");
    expect_world("nwp fail sl_wifi_start_scan 0x4");
    run_firmware([] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        sl_wifi_set_callback(SL_WIFI_SCAN_RESULT_EVENTS, scan_callback, nullptr);
        // Uses up the fault on the call, so the scan inside scan_and_wait starts normally and then
        // fails through its callback.
        EXPECT_EQ(sl_wifi_start_scan(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, nullptr, nullptr), SL_STATUS_BUSY);
        scan_and_wait();
        EXPECT_EQ(g_scan.event, SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
        EXPECT_EQ(g_scan.failure, SL_STATUS_INVALID_PARAMETER);
        // One network is on the air, yet a failed scan stores nothing.
        EXPECT_EQ(stored(28), 0);
    });
}

/* ---- Joining ---- */

TEST(SlSdkJoin, ChecksSsidSecurityAndPassphraseInTheirTimes) {
    struct Case {
        const char* ssid;
        sl_wifi_security_t security;
        const char* passphrase;
        sl_status_t expected;
        // Virtual time the join should take, which differs between success, refusal and a network
        // that is not found.
        uint64_t duration_ns;
    };
    // The third row differs from the second by one trailing space, so the passphrase must match
    // exactly. The next two rows expect a security mismatch and not an authentication failure. The
    // "Mixed" row shows that a wpa-wpa2 network takes a WPA2 station.
    static const Case cases[] = {
        {"Cafe", SL_WIFI_OPEN, "", SL_STATUS_OK, timing::kJoinNs},
        {"Home", SL_WIFI_WPA2, "correct horse", SL_STATUS_OK, timing::kJoinNs},
        {"Home", SL_WIFI_WPA2, "correct horse ", SL_STATUS_WIFI_AUTHENTICATION_FAILED, timing::kJoinRefusedNs},
        {"Home", SL_WIFI_WPA3, "correct horse", SL_STATUS_WIFI_SECURITY_MISMATCH, timing::kJoinRefusedNs},
        {"Home", SL_WIFI_OPEN, "", SL_STATUS_WIFI_SECURITY_MISMATCH, timing::kJoinRefusedNs},
        {"Mixed", SL_WIFI_WPA2, "pass word", SL_STATUS_OK, timing::kJoinNs},
        {"Nowhere", SL_WIFI_OPEN, "", SL_STATUS_WIFI_NO_AP_FOUND, timing::kJoinNotFoundNs},
    };
    expect_world("ap add Cafe");
    expect_world("ap add Home security wpa2 passphrase \"correct horse\"");
    expect_world("ap add Mixed security wpa-wpa2 passphrase \"pass word\"");
    run_firmware([] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        for(const Case& c : cases) {
            uint32_t before = kite_get_tick();
            EXPECT_EQ(join(c.ssid, c.security, c.passphrase), c.expected) << c.ssid << " " << c.passphrase;
            // The measured span also covers the profile and credential commands inside join(),
            // hence the small tolerance.
            EXPECT_NEAR(double(kite_get_tick() - before), double(c.duration_ns / kMs), 5.0) << c.ssid;
            if(c.expected == SL_STATUS_OK) {
                // A second join while connected is refused even with the same network and
                // passphrase.
                EXPECT_EQ(join(c.ssid, c.security, c.passphrase), SL_STATUS_WIFI_ALREADY_CONNECTED);
                // The link has to be taken down here, or the next row would be answered with
                // already connected.
                EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
            }
        }
        // No link is left at this point: the last row found no network, and each successful row
        // was taken down.
        EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_WIFI_NOT_CONNECTED);
    });
}

TEST(SlSdkJoin, ProfilesAndCredentialsAreKeptByIdAndChecked) {
    run_firmware([] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        sl_net_profile_t profile{};
        EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile), SL_STATUS_NOT_FOUND);
        profile.config.ssid.length = 3;
        std::memcpy(profile.config.ssid.value, "abc", 3);
        // The address settings are filled in as well, so the comparison below covers more than the
        // Wi-Fi part of the profile.
        profile.ip.mode = SL_IP_MANAGEMENT_STATIC_IP;
        profile.ip.ip.v4.ip_address[0] = 192;
        EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &profile), SL_STATUS_OK);
        sl_net_profile_t read{};
        EXPECT_EQ(sl_net_get_profile(SL_NET_WIFI_CLIENT_INTERFACE, SL_NET_PROFILE_ID_0, &read), SL_STATUS_OK);
        // Compares the whole struct byte for byte, not just the fields set above.
        EXPECT_EQ(std::memcmp(&read, &profile, sizeof profile), 0);
        // sl_net_set_profile passes the id on unchecked, so this refusal comes back as the status
        // of the command.
        EXPECT_EQ(sl_net_set_profile(SL_NET_WIFI_CLIENT_INTERFACE, (sl_net_profile_id_t)7, &profile),
                  SL_STATUS_INVALID_PARAMETER);
        char long_key[65] = {};
        EXPECT_EQ(sl_net_set_credential(1, SL_NET_WIFI_PSK, long_key, 65), SL_STATUS_INVALID_PARAMETER);
    });
}

/* ---- Link and frames ---- */

std::vector<uint8_t> frame_to(const sim::air::Mac& to, const sim::air::Mac& from, size_t size, uint8_t fill) {
    std::vector<uint8_t> frame(size, fill);
    std::copy(to.begin(), to.end(), frame.begin());
    std::copy(from.begin(), from.end(), frame.begin() + 6);
    frame[12] = 0x08;
    frame[13] = 0x00;
    return frame;
}

// Must equal the address the SDK reports as its own, which the first start test checks; frames for
// the firmware are sent to it.
const sim::air::Mac kStation{0x02, 0x54, 0x4f, 0x56, 0x49, 0x01};
const sim::air::Mac kPeer{0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
const sim::air::Mac kBroadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

TEST(SlSdkFrames, PassBothWaysAndGroupFramesComeBackToTheSender) {
    expect_world("ap add Home");
    // Static, like peer_got, because the capture-free lambda run as firmware uses both.
    static sim::air::Station peer(kPeer);
    static std::vector<std::vector<uint8_t>> peer_got;
    peer.on_receive = [](const sim::air::Frame& f) { peer_got.push_back(f); };
    peer.join("Home");
    run_firmware([] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        ASSERT_EQ(join("Home", SL_WIFI_OPEN, ""), SL_STATUS_OK);
        // 60 and 1514 bytes are a short frame and the longest one accepted: a 14-byte header plus
        // 1500 bytes of payload.
        std::vector<uint8_t> unicast = frame_to(kPeer, kStation, 60, 0x11);
        std::vector<uint8_t> group = frame_to(kBroadcast, kStation, 1514, 0x22);
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, unicast.data(), 60), SL_STATUS_OK);
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, group.data(), 1514), SL_STATUS_OK);
        // One byte less than the 14-byte header; the call after it tries one byte more than the
        // longest frame. Neither may reach the peer, which is why two frames are counted below.
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, group.data(), 13), SL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, group.data(), 1515),
                  SL_STATUS_INVALID_PARAMETER);
        // Lets virtual time pass so the frames can reach the peer and the event thread.
        kite_delay_ms(5);
        ASSERT_EQ(peer_got.size(), 2u);
        EXPECT_EQ(peer_got[0], unicast);
        EXPECT_EQ(peer_got[1], group);
        ASSERT_EQ(g_frames.size(), 1u);  // the access point relays the group frame to its sender too
        EXPECT_EQ(g_frames[0].frame, group);
        EXPECT_EQ(g_frames[0].descriptor_length, 1514);
        EXPECT_EQ(g_frames[0].buffer_length, 16 + 1514);  // just the descriptor and the frame
        EXPECT_EQ(g_frames[0].thread, "si91x_async_rx_event");

        peer.send(frame_to(kStation, kPeer, 42, 0x33));
        peer.send(frame_to({0x02, 9, 9, 9, 9, 9}, kPeer, 42, 0x44));  // to someone else: not ours
        kite_delay_ms(5);
        // Two in all: the relayed group frame from before and the one addressed to this station.
        ASSERT_EQ(g_frames.size(), 2u);
        EXPECT_EQ(g_frames[1].frame, frame_to(kStation, kPeer, 42, 0x33));
    });
}

TEST(SlSdkFrames, TheReceiveQueueIsBoundedWhileTheSystemDoesNotTakeFrames) {
    expect_world("ap add Home");
    static sim::air::Station peer(kPeer);
    peer.join("Home");
    run_firmware([] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        ASSERT_EQ(join("Home", SL_WIFI_OPEN, ""), SL_STATUS_OK);
        // Starts with no permits, so the first delivery blocks at once. The maximum of 100 leaves
        // room for the 40 releases below.
        g_frame_gate = kite_semaphore_alloc(100, 0);
        // The fill byte numbers the frames from 0 to 39, so the ones that get through can be told
        // apart.
        for(int i = 0; i < 40; i++) peer.send(frame_to(kStation, kPeer, 100, static_cast<uint8_t>(i)));
        kite_delay_ms(20);
        // One frame is with the system, the queue holds the rest it can; the others were dropped.
        EXPECT_EQ(sim::nwp::Nwp::get().frames_dropped_to_core(), 40u - 1u - timing::kRxFrameQueue);
        // One release for each frame sent, more than the frames still waiting, so nothing stays
        // blocked on the gate.
        for(int i = 0; i < 40; i++) kite_semaphore_release(g_frame_gate);
        kite_delay_ms(5);
        ASSERT_EQ(g_frames.size(), 1u + timing::kRxFrameQueue);
        // Byte 20 lies behind the 14-byte header and holds the frame's number. The survivors must
        // be numbered from 0 without gaps, so it is the latest arrivals that are dropped.
        for(size_t i = 0; i < g_frames.size(); i++) EXPECT_EQ(g_frames[i].frame[20], i) << "in order";
    });
}

struct LinkEvent {
    sl_wifi_event_t event = 0;
    sl_status_t status = 0;
    bool seen = false;
};
// Holds the latest join event; written by the callback and read by the test after its delay.
LinkEvent g_link;

TEST(SlSdkLink, ALostLinkFailsFramesQueriesAndTheLeaveThenReportsItself) {
    expect_world("ap add Home rssi -67 channel 3");
    run_firmware([] {
        ASSERT_EQ(start(), SL_STATUS_OK);
        sl_wifi_set_callback(
            SL_WIFI_JOIN_EVENTS,
            [](sl_wifi_event_t event, void* data, uint32_t, void*) {
                g_link.event = event;
                std::memcpy(&g_link.status, data, sizeof g_link.status);
                // Set once the event and its status are stored.
                g_link.seen = true;
                return SL_STATUS_OK;
            },
            nullptr);
        ASSERT_EQ(join("Home", SL_WIFI_OPEN, ""), SL_STATUS_OK);
        int32_t rssi = 0;
        EXPECT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &rssi), SL_STATUS_OK);
        EXPECT_EQ(rssi, -67);
        sl_wifi_wireless_info_t info{};
        EXPECT_EQ(sl_wifi_get_wireless_info(&info), SL_STATUS_OK);
        EXPECT_EQ(info.channel_number, 3);
        EXPECT_STREQ(reinterpret_cast<const char*>(info.ssid), "Home");

        // The calls that follow run without a delay, so they show that the loss is felt at once,
        // ahead of the event that reports it.
        EXPECT_EQ(sim::air::world("link drop"), std::vector<std::string>{"ok"});
        std::vector<uint8_t> frame = frame_to(kBroadcast, kStation, 60, 0);
        EXPECT_EQ(sl_wifi_send_raw_data_frame(SL_WIFI_CLIENT_INTERFACE, frame.data(), 60),
                  SL_STATUS_WIFI_NOT_CONNECTED);
        EXPECT_EQ(sl_wifi_get_wireless_info(&info), SL_STATUS_WIFI_NOT_CONNECTED);
        EXPECT_EQ(sl_wifi_get_signal_strength(SL_WIFI_CLIENT_INTERFACE, &rssi), SL_STATUS_WIFI_NOT_CONNECTED);
        // The leave fails as well, since there is no link to leave; the status passes through
        // sl_net_down unchanged.
        EXPECT_EQ(sl_net_down(SL_NET_WIFI_CLIENT_INTERFACE), SL_STATUS_WIFI_NOT_CONNECTED);
        // The loss is reported only after kLinkLossNs; 5 ms are added as a margin.
        kite_delay_ms(timing::kLinkLossNs / kMs + 5);
        EXPECT_TRUE(g_link.seen);
        EXPECT_EQ(g_link.event, SL_WIFI_JOIN_EVENT | SL_WIFI_EVENT_FAIL_INDICATION);
        EXPECT_EQ(g_link.status, SL_STATUS_WIFI_NOT_CONNECTED);
        EXPECT_EQ(join("Home", SL_WIFI_OPEN, ""), SL_STATUS_OK);  // the access point is still there
    });
}

}  // namespace
