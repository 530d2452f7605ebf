/**
 * @file nwp_wifi.cpp
 * Wi-Fi commands of the NWP model, and its station on the air.
 */
#include "nwp_wifi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "air.h"
#include "nwp.h"
#include "nwp_device.h"
#include "nwp_timing.h"
#include "radio/nwp_commands.h"
#include "radio/sl_raw_frame.h"
#include "sim/sim.h"

namespace sim::nwp {

namespace {

// Frames do not arrive as a command, so this name is registered by add_operation and looked up by
// take_fault in send_frame.
constexpr const char* kFrameOperation = "sl_wifi_send_raw_data_frame";
/** The end of a scan, failed on its own (the start answered "in progress"). */
constexpr const char* kScanEndOperation = "scan-result";
// Two 6-byte addresses and the 2-byte EtherType: the shortest frame send_frame accepts.
constexpr size_t kEthernetHeader = 14;

// A stored secret, looked up by the credential id of a connect request. judge_join accepts only
// type 1 (a PSK) and compares data with the access point's passphrase byte for byte.
struct Credential {
    uint32_t type = 0;
    std::string data;
};

/** Whether a station asking for `wanted` can join an access point announcing `announced`. */
bool security_compatible(uint32_t wanted, uint8_t announced) {
    // Equal modes match, except the two enterprise ones and any value above
    // SL_WIFI_WPA3_TRANSITION.
    if(wanted == announced)
        return wanted <= SL_WIFI_WPA3_TRANSITION && wanted != SL_WIFI_WPA_ENTERPRISE &&
               wanted != SL_WIFI_WPA2_ENTERPRISE;
    auto among = [](uint32_t v, std::initializer_list<uint32_t> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    // From here on the modes differ. An access point in a mixed mode takes a station asking for
    // either of its two members.
    if(announced == SL_WIFI_WPA_WPA2_MIXED) return among(wanted, {SL_WIFI_WPA, SL_WIFI_WPA2});
    if(announced == SL_WIFI_WPA3_TRANSITION) return among(wanted, {SL_WIFI_WPA2, SL_WIFI_WPA3});
    // The reverse case: a station asking for a mixed mode joins an access point announcing one of
    // the members. Two different mixed modes do not match, since the tests above list only single
    // modes and return first.
    if(wanted == SL_WIFI_WPA_WPA2_MIXED) return among(announced, {SL_WIFI_WPA, SL_WIFI_WPA2});
    if(wanted == SL_WIFI_WPA3_TRANSITION) return among(announced, {SL_WIFI_WPA2, SL_WIFI_WPA3});
    return false;
}

// The station as a port on the air and as the handler of the Wi-Fi commands. Slow work is split in
// two: a handler checks the request and schedules a callback, which finishes the work in simulated
// time. Those callbacks hold this, so the object must outlive them, and they compare generation_
// to notice a stop in between.
class WifiStation : public air::Port {
public:
    explicit WifiStation(Nwp& nwp) : nwp_(nwp) {}

    air::Mac mac() const override { return identity().wifi_mac; }
    void receive(const air::Frame& frame) override {
        // Frames that arrive while the NWP is stopped or the station is not joined are dropped
        // without notice.
        if(nwp_.started() && joined()) nwp_.frame_to_core(frame.data(), frame.size());
    }

    void install();
    // The air holds the association, and the station keeps no flag of its own. ssid_ is only the
    // name that goes with it, so each path that disassociates also clears it.
    bool joined() const { return air::Air::get().is_associated(this); }
    const std::string& ssid() const { return ssid_; }
    bool drop_link();

private:
    void start_scan(const Call& call);
    void end_scan(NwpScanRequest request, uint64_t generation);
    void stored_results(const Call& call);
    void connect(const Call& call);
    void finish_join(const Call& call, NwpConnectRequest request, sl_status_t outcome);
    // Decides how a join would end and how long that takes, without changing anything; connect and
    // finish_join act on the result.
    sl_status_t judge_join(const NwpConnectRequest& request, uint64_t* duration_ns) const;
    void wireless_info(const Call& call);
    void set_profile(const Call& call);
    void get_profile(const Call& call);
    void set_credential(const Call& call);
    sl_status_t send_frame(const uint8_t* frame, size_t size);
    void stop();

    Nwp& nwp_;
    std::string ssid_;
    // True from an accepted start_scan until its end_scan or a stop; a second scan meanwhile is
    // answered busy.
    bool scanning_ = false;
    uint64_t generation_ = 0; /* bumped at every stop: late scan ends and joins are void */
    std::vector<sl_wifi_extended_scan_result_t> store_;
    std::map<uint32_t, sl_net_profile_t> profiles_;
    std::map<uint32_t, Credential> credentials_;
    // Frames sent but not yet arrived. stop() must not reset it: the scheduled decrements still
    // run after a stop, and would take an already zeroed counter below zero and wrap it, blocking
    // all further sending.
    size_t tx_in_flight_ = 0;
};

// Null until install_wifi; lets the free functions at the end reach the station.
WifiStation* g_station = nullptr;

void WifiStation::install() {
    using timing::kCommandNs;
    // Turns a member function into the handler form the command table takes. The Nwp argument is
    // ignored because the station already holds its own reference.
    auto bind = [this](void (WifiStation::*method)(const Call&)) {
        return [this, method](Nwp&, const Call& call) { (this->*method)(call); };
    };
    nwp_.add_command({NwpCommandWifiStartScan, "sl_wifi_start_scan", kCommandNs, true, bind(&WifiStation::start_scan)});
    nwp_.add_command({NwpCommandWifiStoredScanResults, "sl_wifi_get_stored_scan_results", kCommandNs, true,
                      bind(&WifiStation::stored_results)});
    nwp_.add_command({NwpCommandWifiFlushScanResults, "sli_wifi_flush_scan_results_database", kCommandNs, true,
                      [this](Nwp& n, const Call& call) {
                          store_.clear();
                          n.respond(call, SL_STATUS_OK);
                      }});
    nwp_.add_command({NwpCommandWifiConnect, "sl_wifi_connect", kCommandNs, true, bind(&WifiStation::connect)});
    nwp_.add_command(
        {NwpCommandWifiDisconnect, "sl_wifi_disconnect", timing::kLeaveNs, true, [this](Nwp& n, const Call& call) {
             if(!joined()) return n.respond(call, SL_STATUS_WIFI_NOT_CONNECTED);
             // Leaving on request goes straight to the air and not through drop_link, so no
             // link-lost event follows.
             air::Air::get().disassociate(this);
             ssid_.clear();
             n.respond(call, SL_STATUS_OK);
         }});
    nwp_.add_command(
        {NwpCommandWifiWirelessInfo, "sl_wifi_get_wireless_info", kCommandNs, true, bind(&WifiStation::wireless_info)});
    nwp_.add_command({NwpCommandWifiSignalStrength, "sl_wifi_get_signal_strength", kCommandNs, true,
                      [this](Nwp& n, const Call& call) {
                          const air::AccessPoint* ap = air::Air::get().find_ap(ssid_);
                          if(!joined() || ap == nullptr) return n.respond(call, SL_STATUS_WIFI_NOT_CONNECTED);
                          n.respond_with(call, int32_t{ap->rssi_dbm});
                      }});
    nwp_.add_command({NwpCommandWifiMacAddress, "sl_wifi_get_mac_address", kCommandNs, true,
                      [](Nwp& n, const Call& call) { n.respond_with(call, identity().wifi_mac); }});
    nwp_.add_command(
        {NwpCommandNetSetProfile, "sl_net_set_profile", kCommandNs, true, bind(&WifiStation::set_profile)});
    nwp_.add_command(
        {NwpCommandNetGetProfile, "sl_net_get_profile", kCommandNs, true, bind(&WifiStation::get_profile)});
    nwp_.add_command(
        {NwpCommandNetSetCredential, "sl_net_set_credential", kCommandNs, true, bind(&WifiStation::set_credential)});
    // Neither of these is in the command table, so they are registered here for faults to be armed
    // on them by name.
    nwp_.add_operation(kFrameOperation);
    nwp_.add_operation(kScanEndOperation);
    nwp_.frame_from_core = [this](const uint8_t* frame, size_t size) { return send_frame(frame, size); };
    nwp_.on_stop([this] { stop(); });
    air::Air::get().on_ap_removed([this](const std::string& ssid) {
        // Only the loss of the station's own access point matters; drop_link itself does nothing
        // if the station is no longer joined.
        if(ssid == ssid_) drop_link();
    });
}

/* ---- Scans ---- */

void WifiStation::start_scan(const Call& call) {
    NwpScanRequest request;
    if(!call.read(&request)) return nwp_.respond(call, SL_STATUS_INVALID_PARAMETER);
    if(scanning_) return nwp_.respond(call, SL_STATUS_BUSY);
    scanning_ = true;
    // The command is answered at once and frees the queue; the result follows 1500 ms later as the
    // NwpEventWifiScanDone event from end_scan.
    nwp_.respond(call, SL_STATUS_IN_PROGRESS);
    const uint64_t generation = generation_;
    sim::schedule_in(timing::kScanNs, [this, request, generation] { end_scan(request, generation); });
}

void WifiStation::end_scan(NwpScanRequest request, uint64_t generation) {
    // A scan begun before a stop must not touch anything. Clearing scanning_ here could end a
    // newer scan: one started at generation 0 finds generation 1 after the stop and returns.
    if(generation != generation_) return;
    scanning_ = false;
    // scanning_ is already cleared, so a failed scan does not block the next one. The stored
    // results stay as they were.
    if(std::optional<sl_status_t> fault = nwp_.take_fault(kScanEndOperation)) {
        return nwp_.send_event(NwpEventWifiScanDone, *fault);
    }
    // The length comes from the request, so it is capped at the size of the array.
    const std::string wanted(reinterpret_cast<const char*>(request.ssid.value),
                             std::min<size_t>(request.ssid.length, sizeof request.ssid.value));
    for(const air::AccessPoint& ap : air::Air::get().aps()) {
        if(request.has_ssid && ap.ssid != wanted) continue;
        // Bit 0 stands for channel 1, so channel 6 is tested with 1 << 5 = 0x20. The & 15 keeps
        // the shift between 0 and 15. A bitmap of 0 finds nothing.
        if((request.channel_bitmap_2g4 & (1u << ((ap.channel - 1) & 15))) == 0) continue;
        sl_wifi_extended_scan_result_t result{};
        result.rf_channel = static_cast<uint8_t>(ap.channel);
        result.security_mode = ap.security;
        // The signal is stored as a positive magnitude: -55 dBm becomes 55, and a level above 0
        // dBm becomes 0.
        result.rssi = static_cast<uint8_t>(std::clamp(-ap.rssi_dbm, 0, 255));
        result.network_type = 1;  // infrastructure
        std::memcpy(result.ssid, ap.ssid.data(), ap.ssid.size());
        std::copy(ap.bssid.begin(), ap.bssid.end(), result.bssid);
        result.beacon_interval = 100;
        // The store keeps one entry per access point, refreshed by each scan, until it is flushed.
        auto same = std::find_if(store_.begin(), store_.end(), [&](const sl_wifi_extended_scan_result_t& r) {
            // Entries are matched by BSSID, so two access points with the same SSID keep separate
            // entries.
            return std::equal(r.bssid, r.bssid + 6, result.bssid);
        });
        if(same != store_.end()) {
            *same = result;
        } else {
            store_.push_back(result);
        }
    }
    // This counts the whole store, not just this scan's finds: a scan that refreshes one of three
    // stored entries still reports 3.
    sl_wifi_scan_result_t done{static_cast<uint32_t>(store_.size())};
    nwp_.send_event(NwpEventWifiScanDone, SL_STATUS_OK, &done, sizeof done);
}

void WifiStation::stored_results(const Call& call) {
    uint16_t most = 0;
    if(!call.read(&most)) return nwp_.respond(call, SL_STATUS_INVALID_PARAMETER);
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(most, store_.size()));
    // The answer is the 16-bit count, two zero bytes, then the entries from offset 4. Asking for
    // 10 with 3 stored returns count 3 and three entries; an empty store gives just the 4 bytes.
    std::vector<uint8_t> answer(4 + count * sizeof(sl_wifi_extended_scan_result_t));
    std::memcpy(answer.data(), &count, sizeof count);
    if(count > 0) std::memcpy(answer.data() + 4, store_.data(), count * sizeof(sl_wifi_extended_scan_result_t));
    nwp_.respond(call, SL_STATUS_OK, answer.data(), answer.size());
}

/* ---- Joining ---- */

sl_status_t WifiStation::judge_join(const NwpConnectRequest& request, uint64_t* duration_ns) const {
    const sl_wifi_client_configuration_t& config = request.configuration;
    const std::string ssid(reinterpret_cast<const char*>(config.ssid.value),
                           std::min<size_t>(config.ssid.length, sizeof config.ssid.value));
    const air::AccessPoint* ap = air::Air::get().find_ap(ssid);
    // An all-zero BSSID means that any access point with the SSID will do.
    const bool any_bssid = std::all_of(config.bssid.octet, config.bssid.octet + 6, [](uint8_t b) { return b == 0; });
    // An access point with the right SSID but another BSSID counts as not found and takes the
    // longer probing time.
    if(ap == nullptr || (!any_bssid && !std::equal(config.bssid.octet, config.bssid.octet + 6, ap->bssid.begin()))) {
        *duration_ns = timing::kJoinNotFoundNs;
        return SL_STATUS_WIFI_NO_AP_FOUND;
    }
    *duration_ns = timing::kJoinRefusedNs;
    // Both refusals below share the duration set just above; it is replaced only when every check
    // has passed.
    if(!security_compatible(config.security, ap->security)) return SL_STATUS_WIFI_SECURITY_MISMATCH;
    // An open network needs no credential, so the credential id is not looked at. Otherwise a
    // missing entry, another type and a wrong passphrase all give the same status.
    if(config.security != SL_WIFI_OPEN) {
        auto credential = credentials_.find(config.credential_id);
        if(credential == credentials_.end() || credential->second.type != 1 /* PSK */ ||
           credential->second.data != ap->passphrase) {
            return SL_STATUS_WIFI_AUTHENTICATION_FAILED;
        }
    }
    *duration_ns = timing::kJoinNs;
    return SL_STATUS_OK;
}

void WifiStation::connect(const Call& call) {
    NwpConnectRequest request;
    if(!call.read(&request)) return nwp_.respond(call, SL_STATUS_INVALID_PARAMETER);
    if(joined()) return nwp_.respond(call, SL_STATUS_WIFI_ALREADY_CONNECTED);
    uint64_t duration = 0;
    // The outcome is fixed now, from the credentials and access points of this moment, and
    // delivered after the duration. Credentials changed meanwhile have no effect on this join.
    sl_status_t outcome = judge_join(request, &duration);
    const uint64_t limit = uint64_t{request.timeout_ms} * timing::kMs;
    // A timeout of 0 means no limit. With 1000 ms, a join that would succeed after 1200 ms ends at
    // 1000 ms as a timeout, while a refusal, which takes exactly 1000 ms, is still reported as a
    // refusal.
    if(request.timeout_ms != 0 && duration > limit) {
        duration = limit;
        outcome = SL_STATUS_TIMEOUT;
    }
    const uint64_t generation = generation_;
    sim::schedule_in(duration, [this, call, request, outcome, generation] {
        // A stop came in between. The join is void, but the call still gets its answer.
        if(generation != generation_) return nwp_.respond(call, SL_STATUS_NOT_INITIALIZED);
        finish_join(call, request, outcome);
    });
}

// Runs when the join's time is up. Only the presence of the access point is checked again;
// security and passphrase were settled in judge_join.
void WifiStation::finish_join(const Call& call, NwpConnectRequest request, sl_status_t outcome) {
    if(outcome != SL_STATUS_OK) return nwp_.respond(call, outcome);
    const sl_wifi_ssid_t& ssid = request.configuration.ssid;
    const std::string name(reinterpret_cast<const char*>(ssid.value), std::min<size_t>(ssid.length, sizeof ssid.value));
    // The access point may have gone while the join ran.
    if(air::Air::get().find_ap(name) == nullptr) return nwp_.respond(call, SL_STATUS_WIFI_NO_AP_FOUND);
    air::Air::get().associate(this, name);
    ssid_ = name;
    nwp_.respond(call, SL_STATUS_OK);
}

bool WifiStation::drop_link() {
    if(!joined()) return false;
    // The link is gone from this moment, so frames and queries fail straight away. The event
    // follows 500 ms later, unless a stop has changed the generation by then.
    air::Air::get().disassociate(this);
    ssid_.clear();
    const uint64_t generation = generation_;
    sim::schedule_in(timing::kLinkLossNs, [this, generation] {
        if(generation == generation_) nwp_.send_event(NwpEventWifiLinkLost, SL_STATUS_WIFI_NOT_CONNECTED);
    });
    return true;
}

void WifiStation::wireless_info(const Call& call) {
    const air::AccessPoint* ap = air::Air::get().find_ap(ssid_);
    // ssid_ names the access point, but only joined() tells whether there is a link, so both are
    // checked.
    if(!joined() || ap == nullptr) return nwp_.respond(call, SL_STATUS_WIFI_NOT_CONNECTED);
    sl_wifi_wireless_info_t info{};
    info.wlan_state = 1;
    info.channel_number = ap->channel;
    std::memcpy(info.ssid, ap->ssid.data(), ap->ssid.size());
    std::copy(identity().wifi_mac.begin(), identity().wifi_mac.end(), info.mac_address);
    info.sec_type = ap->security;
    std::copy(ap->bssid.begin(), ap->bssid.end(), info.bssid);
    nwp_.respond_with(call, info);
}

/* ---- Profiles and credentials ---- */

void WifiStation::set_profile(const Call& call) {
    NwpProfileRequest request;
    // Valid ids run from 0 to SL_NET_PROFILE_COUNT - 1. Setting an id again replaces its profile.
    if(!call.read(&request) || request.id >= SL_NET_PROFILE_COUNT) {
        return nwp_.respond(call, SL_STATUS_INVALID_PARAMETER);
    }
    profiles_[request.id] = request.profile;
    nwp_.respond(call, SL_STATUS_OK);
}

void WifiStation::get_profile(const Call& call) {
    // Uses the same request type as set_profile, but only the id in it is read.
    NwpProfileRequest request;
    if(!call.read(&request) || request.id >= SL_NET_PROFILE_COUNT) {
        return nwp_.respond(call, SL_STATUS_INVALID_PARAMETER);
    }
    auto it = profiles_.find(request.id);
    if(it == profiles_.end()) return nwp_.respond(call, SL_STATUS_NOT_FOUND);
    nwp_.respond_with(call, it->second);
}

void WifiStation::set_credential(const Call& call) {
    NwpCredentialRequest request;
    // The length must be checked before the string is built, or the copy would read beyond
    // request.data.
    if(!call.read(&request) || request.length > sizeof request.data) {
        return nwp_.respond(call, SL_STATUS_INVALID_PARAMETER);
    }
    // Replaces any credential with the same id. The string is built with its length, so zero bytes
    // in the data are kept.
    credentials_[request.id] =
        Credential{request.type, std::string(reinterpret_cast<char*>(request.data), request.length)};
    nwp_.respond(call, SL_STATUS_OK);
}

/* ---- Frames and stop ---- */

sl_status_t WifiStation::send_frame(const uint8_t* frame, size_t size) {
    // The fault is taken before the other checks, so an armed one is used up even by a frame that
    // would have been refused anyway.
    if(std::optional<sl_status_t> fault = nwp_.take_fault(kFrameOperation)) return *fault;
    if(!joined()) return SL_STATUS_WIFI_NOT_CONNECTED;
    if(frame == nullptr || size < kEthernetHeader || size > SL_WIFI_MAX_RAW_FRAME_SIZE) {
        return SL_STATUS_INVALID_PARAMETER;
    }
    // With 32 frames in flight the next is refused; there is room again once one of them has
    // arrived.
    if(tx_in_flight_ >= timing::kTxFrameQueue) return SL_STATUS_WOULD_OVERFLOW;
    tx_in_flight_++;
    // transmit returns the simulated time of arrival, and the frame's place in the queue is freed
    // then.
    const uint64_t arrives = air::Air::get().transmit(this, air::Frame(frame, frame + size));
    sim::schedule_at(arrives, [this] { tx_in_flight_--; });
    return SL_STATUS_OK;
}

void WifiStation::stop() {
    // Voids the pending scan ends, joins and link-lost events, which compare their saved
    // generation with this one.
    generation_++;
    air::Air::get().disassociate(this);
    ssid_.clear();
    scanning_ = false;
    // Scan results, profiles and credentials do not outlast a stop; the firmware has to set them
    // again after the next start.
    store_.clear();
    profiles_.clear();
    credentials_.clear();
}

}  // namespace

void install_wifi(Nwp& nwp) {
    g_station = new WifiStation(nwp);  // lives for the process, like the NWP
    g_station->install();
}

// False before install_wifi has run, as well as when the station is not joined.
bool wifi_drop_link() { return g_station != nullptr && g_station->drop_link(); }

std::string wifi_joined_ssid() { return g_station != nullptr ? g_station->ssid() : std::string(); }

}  // namespace sim::nwp
