/**
 * @file nwp.h
 * The model of the radio processor (NWP): one per chip, in simulated time.
 * It talks to the application core only through messages (radio/nwp_link.h):
 * it receives commands and frames, and queues responses, events and frames
 * for the core, raising the NWP interrupt for each.
 *
 * Commands are served one at a time, in arrival order, by a dispatch table:
 * each area (device, Wi-Fi, BLE, crypto, ...) registers its commands from a
 * file of its own (installed from nwp_areas.cpp, one line per area). A
 * handler answers its call with respond(), at once or later (a join); the next
 * command starts after that answer.
 *
 * Fault injection: arm_fault(call, status, count) makes the next `count` calls
 * of that SDK call (or other named operation) answer `status`.
 *
 * Everything runs on the simulation's thread (hardware context or a firmware
 * call into the link); nothing here calls firmware code.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "radio/nwp_link.h"

namespace sim::nwp {

/** One command as the NWP received it. */
struct Call {
    uint16_t id = 0;
    uint32_t token = 0;
    std::vector<uint8_t> payload;

    /** Copies the payload into `out` if it has exactly that size. */
    template <class T>
    bool read(T* out) const {
        if(payload.size() != sizeof(T)) return false;
        std::memcpy(out, payload.data(), sizeof(T));
        return true;
    }
};

class Nwp;
using Handler = std::function<void(Nwp& nwp, const Call& call)>;

struct CommandSpec {
    uint16_t id;
    const char* name;     /**< the SDK call it serves: the name of its faults */
    uint64_t duration_ns; /**< from the start of the command to its handler */
    bool needs_start;     /**< answers SL_STATUS_NOT_INITIALIZED until the NWP has started */
    Handler handler;      /**< must answer the call with Nwp::respond, now or later */
};

class Nwp {
public:
    /** The chip's NWP, with every area installed (created on first use). */
    static Nwp& get();

    /* ---- The dispatch table ---- */
    void add_command(CommandSpec spec);
    /** Names an operation that is not a command (a frame, a scan's end) so that it can be failed too. */
    void add_operation(const std::string& name);

    /* ---- The link, core side ---- */
    sl_status_t from_core(const NwpMessageHeader& header, const void* payload);
    /** The next message for the core (a malloc'd block of header and payload), or null. */
    NwpMessageHeader* to_core();
    /** Frames from the core go to this (the Wi-Fi area sets it). */
    std::function<sl_status_t(const uint8_t* frame, size_t size)> frame_from_core;

    /* ---- For handlers ---- */
    void respond(const Call& call, sl_status_t status, const void* data = nullptr, size_t size = 0);
    template <class T>
    void respond_with(const Call& call, const T& value) {
        respond(call, 0, &value, sizeof(T));
    }
    void send_event(uint16_t id, sl_status_t status, const void* data = nullptr, size_t size = 0);
    /** Queues a received frame for the core; false (and counted) when the receive queue is full. */
    bool frame_to_core(const uint8_t* frame, size_t size);

    bool started() const { return started_; }
    void set_started(bool started);
    /** Called whenever the NWP stops (deinit), so that areas drop their state. */
    void on_stop(std::function<void()> callback) { stop_listeners_.push_back(std::move(callback)); }

    /* ---- Faults ---- */
    /** false with `error` for an unknown name; count 0 disarms. */
    bool arm_fault(const std::string& name, sl_status_t status, unsigned count, std::string* error);
    /** The status armed for `name` (consuming one count), if any. */
    std::optional<sl_status_t> take_fault(const std::string& name);
    std::vector<std::string> operation_names() const;
    std::vector<std::string> armed_faults() const;

    /* ---- Statistics ---- */
    uint64_t frames_dropped_to_core() const { return frames_dropped_to_core_; }
    size_t frames_waiting_for_core() const { return frames_to_core_; }

private:
    Nwp() = default;
    void start_next();
    void run(const Call& call);
    void push_to_core(NwpMessageHeader* message);

    struct Fault {
        sl_status_t status;
        unsigned count;
    };
    std::map<uint16_t, CommandSpec> commands_;
    std::set<std::string> operations_;
    std::map<std::string, Fault> faults_;
    std::deque<Call> waiting_;
    bool busy_ = false;
    uint32_t busy_token_ = 0;
    bool started_ = false;
    std::deque<NwpMessageHeader*> to_core_;
    size_t frames_to_core_ = 0;
    uint64_t frames_dropped_to_core_ = 0;
    std::vector<std::function<void()>> stop_listeners_;
};

/** Installs every area's commands (nwp_areas.cpp). */
void install_areas(Nwp& nwp);

}  // namespace sim::nwp
