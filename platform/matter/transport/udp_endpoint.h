/**
 * @file udp_endpoint.h
 * The datagram service under the message layer: an IPv6 address and port to
 * send to, and a sender the platform implements (lwIP on the chip, a model in
 * tests). Received datagrams are handed to the session manager by whoever
 * owns the socket, on the stack's thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "support/chip_error.h"

namespace chip::Transport {

struct PeerAddress {
    uint8_t ip[16] = {};
    uint16_t port = 0;
    uint32_t interfaceId = 0;

    bool operator==(const PeerAddress& o) const {
        return memcmp(ip, o.ip, sizeof(ip)) == 0 && port == o.port && interfaceId == o.interfaceId;
    }
    bool operator!=(const PeerAddress& o) const { return !(*this == o); }
};

class UdpEndpoint {
public:
    virtual CHIP_ERROR SendTo(const PeerAddress& peer, const uint8_t* data, size_t length) = 0;

protected:
    // Never deleted through the interface: no deleting destructor, so no operator delete.
    ~UdpEndpoint() = default;
};

/* The largest message: an IPv6 minimum-MTU datagram less the IPv6 and UDP headers. */
constexpr size_t kMaxMessageSize = 1280 - 40 - 8;

}  // namespace chip::Transport
