/**
 * @file air.cpp
 * Access points and frame relaying on the simulated network.
 */
#include "air.h"

#include <algorithm>
#include <cstdio>

#include "nwp_timing.h"
#include "sim/sim.h"

namespace sim::air {

namespace {
// The lowest bit of the first octet marks a group address: ff:ff:ff:ff:ff:ff and 01:00:5e:... are
// groups, 02:a1:... is not. An empty frame counts as unicast.
bool is_group(const Frame& frame) { return !frame.empty() && (frame[0] & 1u) != 0; }
// A frame shorter than an address gives all zeros instead of reading past its end.
Mac destination(const Frame& frame) {
    Mac mac{};
    if(frame.size() >= 6) std::copy(frame.begin(), frame.begin() + 6, mac.begin());
    return mac;
}
}  // namespace

std::string mac_text(const Mac& mac) {
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// Takes exactly the form mac_text writes, in either letter case; "2:a1:0:0:0:1" fails on its
// length. `*mac` is changed only on success.
bool parse_mac(const std::string& text, Mac* mac) {
    unsigned v[6];
    // Catches a character left over after the sixth pair: sscanf then answers 7 instead of 6 and
    // the text is refused.
    char end;
    if(text.size() != 17 ||
       std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6) {
        return false;
    }
    for(size_t i = 0; i < 6; i++) (*mac)[i] = static_cast<uint8_t>(v[i]);
    return true;
}

Air& Air::get() {
    // Never deleted, so the destructor of a Station that outlives main can still call
    // disassociate.
    static Air* air = new Air();  // lives for the process, like the chip
    return *air;
}

bool Air::add_ap(AccessPoint ap, std::string* error) {
    if(ap.ssid.empty() || ap.ssid.size() > 32) {
        *error = "an SSID has 1 to 32 characters";
        return false;
    }
    if(find_ap(ap.ssid) != nullptr) {
        *error = "access point '" + ap.ssid + "' exists already";
        return false;
    }
    // An all-zero BSSID stands for "none given". The first one numbered here is 02:a1:00:00:00:01,
    // the 256th 02:a1:00:00:01:00. Access points that bring their own BSSID do not use up a
    // number.
    if(ap.bssid == Mac{}) {
        // Locally administered, numbered in the order of creation: deterministic.
        ap.bssid =
            Mac{0x02, 0xa1, 0x00, 0x00, static_cast<uint8_t>(next_bssid_ >> 8), static_cast<uint8_t>(next_bssid_)};
        next_bssid_++;
    }
    aps_.push_back(std::move(ap));
    return true;
}

bool Air::remove_ap(const std::string& ssid) {
    auto it = std::find_if(aps_.begin(), aps_.end(), [&](const AccessPoint& ap) { return ap.ssid == ssid; });
    if(it == aps_.end()) return false;
    aps_.erase(it);
    // The stations go before the listeners run, so a listener already finds them without a link.
    // `ssid` is still read here, after the erase: it must not refer to the string inside the
    // removed access point.
    stations_.erase(
        std::remove_if(stations_.begin(), stations_.end(), [&](const Association& a) { return a.ssid == ssid; }),
        stations_.end());
    for(const auto& listener : removed_listeners_) listener(ssid);
    return true;
}

// The pointer leads into `aps_` and holds only until the next access point is added or removed.
const AccessPoint* Air::find_ap(const std::string& ssid) const {
    for(const AccessPoint& ap : aps_) {
        if(ap.ssid == ssid) return &ap;
    }
    return nullptr;
}

void Air::on_ap_removed(std::function<void(const std::string&)> callback) {
    removed_listeners_.push_back(std::move(callback));
}

// The old link is dropped first, so a station has at most one. With an unknown SSID it ends up
// with none.
void Air::associate(Port* station, const std::string& ssid) {
    disassociate(station);
    if(find_ap(ssid) != nullptr) stations_.push_back(Association{station, ssid});
}

void Air::disassociate(Port* station) {
    stations_.erase(
        std::remove_if(stations_.begin(), stations_.end(), [&](const Association& a) { return a.station == station; }),
        stations_.end());
}

bool Air::is_associated(const Port* station) const {
    return std::any_of(stations_.begin(), stations_.end(), [&](const Association& a) { return a.station == station; });
}

// Keeps the bare pointer and takes no ownership; a port attached twice would get its frames twice.
void Air::attach_wired(Port* port) { wired_.push_back(port); }

void Air::detach_wired(Port* port) { wired_.erase(std::remove(wired_.begin(), wired_.end(), port), wired_.end()); }

// Finds the time until which a sender's medium is taken, creating it as 0 on first use. nullptr is
// the key for the access points' own sending. The reference holds only until another port is added
// to `busy_`.
uint64_t& Air::busy_until(Port* port) {
    for(auto& [p, until] : busy_) {
        if(p == port) return until;
    }
    busy_.emplace_back(port, 0);
    return busy_.back().second;
}

uint64_t Air::transmit(Port* from, Frame frame) {
    // One medium per sender: frames leave in order, each after its air time.
    uint64_t& until = busy_until(from);
    // Two frames of 100 us each, sent together at time 0, arrive at 100 us and 200 us; after a
    // pause the sender starts again from now.
    uint64_t at = std::max(until, sim::now_ns()) + nwp::timing::frame_air_ns(frame.size());
    until = at;
    sim::schedule_at(at, [this, from, frame = std::move(frame)] { relay(from, frame); });
    return at;
}

void Air::relay(Port* from, const Frame& frame) {
    // A station that left (or whose access point went) while its frame was in the air sends nothing.
    bool from_wired = std::find(wired_.begin(), wired_.end(), from) != wired_.end();
    // `from` is only compared with the lists and not dereferenced, so a station destroyed while
    // its frame was in the air is simply not found.
    if(!from_wired && !is_associated(from)) return;
    frames_relayed_++;
    const uint64_t now = sim::now_ns();
    std::vector<Port*> targets;
    // Group frames reach every station, the sender included. The wired ports get them only from
    // stations: a frame from the wire is not sent back to it.
    if(is_group(frame)) {
        for(const Association& a : stations_) targets.push_back(a.station);
        if(!from_wired) targets.insert(targets.end(), wired_.begin(), wired_.end());
    } else {
        const Mac to = destination(frame);
        for(const Association& a : stations_) {
            if(a.station->mac() == to) targets.push_back(a.station);
        }
        // An address no station has is taken to be on the wire. From a wired port such a frame
        // ends here.
        if(targets.empty() && !from_wired) targets = wired_;
    }
    // The wire takes no air time; towards the stations the access point transmits once (a group
    // frame reaches all of them together), in order after what it sent before.
    std::vector<Port*> stations;
    // `targets` is a copy, so a receiver may attach, detach or leave without upsetting this loop.
    for(Port* port : targets) {
        if(std::find(wired_.begin(), wired_.end(), port) != wired_.end()) {
            port->receive(frame);
        } else {
            stations.push_back(port);
        }
    }
    if(stations.empty()) return;
    // One shared time for all access points, as they are modelled as a single sender towards the
    // stations.
    uint64_t& until = busy_until(nullptr);
    uint64_t at = std::max(until, now) + nwp::timing::frame_air_ns(frame.size());
    until = at;
    sim::schedule_at(at, [this, stations, frame] {
        for(Port* port : stations) {
            // Checked again on arrival, before the pointer is used: a station may have left or
            // been destroyed during the air time.
            if(is_associated(port)) port->receive(frame);
        }
    });
}

Station::~Station() { Air::get().disassociate(this); }

}  // namespace sim::air
