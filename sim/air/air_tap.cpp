/**
 * @file air_tap.cpp
 * The wired side on a TAP device: a reader thread hands frames to the
 * simulation's thread; the simulation writes frames for the wired side.
 */
#include "air_tap.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::air {

bool AirTap::open(const std::string& name, Post post, std::string* error) {
    if(name.empty() || name.size() >= IFNAMSIZ) {
        *error = "a TAP name has 1 to 15 characters";
        return false;
    }
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if(fd_ < 0) {
        *error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    int s = -1;
    if(::ioctl(fd_, TUNSETIFF, &ifr) < 0 || (s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0 ||
       ::ioctl(s, SIOCGIFFLAGS, &ifr) < 0 || (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) < 0)) {
        *error = "TAP " + name + ": " + std::strerror(errno);
        if(s >= 0) ::close(s);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    ::close(s);
    // Writes from the simulation never wait: a full TAP queue drops, as a busy wire would.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if(::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    post_ = std::move(post);
    Air::get().attach_wired(this);
    reader_ = std::thread([this] { read_loop(); });
    return true;
}

AirTap::~AirTap() {
    if(reader_.joinable()) {
        const char stop = 1;
        (void)::write(stop_pipe_[1], &stop, 1);
        reader_.join();
    }
    for(int fd : {fd_, stop_pipe_[0], stop_pipe_[1]}) {
        if(fd >= 0) ::close(fd);
    }
}

void AirTap::read_loop() {
    uint8_t buffer[65536];
    for(;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if(::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if(fds[1].revents != 0) return;
        if((fds[0].revents & POLLIN) == 0) continue;
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if(n < 14) continue;  // not an Ethernet frame (or nothing now)
        frames_in_++;
        Frame frame(buffer, buffer + n);
        post_([this, frame = std::move(frame)]() mutable { Air::get().transmit(this, std::move(frame)); });
    }
}

void AirTap::receive(const Frame& frame) {
    if(::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())) frames_out_++;
}

}  // namespace sim::air
