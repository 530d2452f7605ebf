/**
 * @file air_tap.h
 * The access points' wired side joined to a Linux TAP device, so that real
 * programs (a DHCP server, a router, ping, a Matter controller) sit on the
 * simulated Wi-Fi network. Frames from the TAP enter the network as from a
 * wired port; frames for the wired side are written to the TAP. Real time only.
 */
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "air.h"

namespace sim::air {

class AirTap : public Port {
public:
    /** Runs `fn` on the simulation's thread, soon (the virtual device's inbox). */
    using Post = std::function<void(std::function<void()> fn)>;

    /** Creates (or attaches to) TAP `name` and brings it up; false with `error` when it cannot. */
    bool open(const std::string& name, Post post, std::string* error);
    ~AirTap() override;

    Mac mac() const override { return Mac{}; }
    /** A frame for the wired side (hardware context): written to the TAP, or dropped if it is full. */
    void receive(const Frame& frame) override;

    uint64_t frames_in() const { return frames_in_; }
    uint64_t frames_out() const { return frames_out_; }

private:
    void read_loop();

    int fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    Post post_;
    std::thread reader_;
    std::atomic<uint64_t> frames_in_{0};
    uint64_t frames_out_ = 0;
};

}  // namespace sim::air
