/**
 * @file air.h
 * The radio world around the device: access points and the stations and
 * wired ports on their network, as in-process models in simulated time.
 *
 * All access points bridge one network (their common wired side). A frame a
 * station transmits reaches its access point after its air time; the access
 * point relays group-addressed frames to every associated station (the sender
 * too, as a real one does) and to the wired ports, and unicast frames to the
 * station or port with that address (to the wired ports when no station has it).
 *
 * Runs on the simulation's thread; receivers are called in hardware context.
 */
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim::air {

using Mac = std::array<uint8_t, 6>;
using Frame = std::vector<uint8_t>;

std::string mac_text(const Mac& mac);
bool parse_mac(const std::string& text, Mac* mac);

struct AccessPoint {
    std::string ssid;
    /** The security code it announces (the SDK's sl_wifi_security_t; any byte, as on the air). */
    uint8_t security = 0;
    std::string passphrase;
    int rssi_dbm = -55;
    uint16_t channel = 6;
    Mac bssid{};
};

/** Anything that sends and receives frames on the network: a station or a wired port. */
class Port {
public:
    virtual ~Port() = default;
    virtual Mac mac() const = 0;
    /** One frame for this port (hardware context). */
    virtual void receive(const Frame& frame) = 0;
};

class Air {
public:
    static Air& get();

    /* ---- Access points ---- */
    /** false with `error` when the SSID exists already or is not 1 to 32 bytes. */
    bool add_ap(AccessPoint ap, std::string* error);
    /** Removes it; its stations lose their link. false if there is none. */
    bool remove_ap(const std::string& ssid);
    const AccessPoint* find_ap(const std::string& ssid) const;
    /** In the order they were added (the order a scan finds them). */
    const std::vector<AccessPoint>& aps() const { return aps_; }
    /** Called when an access point goes away, with its SSID. */
    void on_ap_removed(std::function<void(const std::string& ssid)> callback);

    /* ---- The network ---- */
    /** A station joins the access point `ssid` (which must exist). */
    void associate(Port* station, const std::string& ssid);
    void disassociate(Port* station);
    bool is_associated(const Port* station) const;
    /** A port on the wired side of every access point. */
    void attach_wired(Port* port);
    void detach_wired(Port* port);
    /** `from` puts a frame on the network: it arrives after its air time, in order per sender.
     * Answers the time it reaches the access point. */
    uint64_t transmit(Port* from, Frame frame);

    uint64_t frames_relayed() const { return frames_relayed_; }

private:
    Air() = default;
    void relay(Port* from, const Frame& frame);
    uint64_t& busy_until(Port* port);

    struct Association {
        Port* station;
        std::string ssid;
    };
    std::vector<AccessPoint> aps_;
    std::vector<Association> stations_;
    std::vector<Port*> wired_;
    std::vector<std::pair<Port*, uint64_t>> busy_;
    std::vector<std::function<void(const std::string&)>> removed_listeners_;
    uint64_t frames_relayed_ = 0;
    uint32_t next_bssid_ = 1;
};

/** A station of the test world: a MAC address on an access point, sending and receiving frames. */
class Station : public Port {
public:
    explicit Station(const Mac& mac) : mac_(mac) {}
    ~Station() override;
    Mac mac() const override { return mac_; }
    void receive(const Frame& frame) override {
        if(on_receive) on_receive(frame);
    }
    void join(const std::string& ssid) { Air::get().associate(this, ssid); }
    void send(Frame frame) { Air::get().transmit(this, std::move(frame)); }
    std::function<void(const Frame&)> on_receive;

private:
    Mac mac_;
};

}  // namespace sim::air
