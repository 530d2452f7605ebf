/**
 * @file ipv6_test_support.h
 * An IPv6 node on the simulated air for tests of the device's local stack,
 * written independently of lwIP: it builds and reads Ethernet II frames with
 * ICMPv6 (echo, neighbour discovery, MLD) and UDP, and answers neighbour
 * solicitations for its own address. Runs in hardware context.
 */
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "air.h"

namespace ipv6_test {

using Bytes = std::vector<uint8_t>;
using Address = std::array<uint8_t, 16>;

// Builds and parses raw IPv6 frames, with a small peer on top that talks to the device under test.
// Going out, a builder returns an ICMPv6 message with a zero checksum, and frame() fills that in
// and adds the headers before the station sends it. Coming in, parse() splits a frame into a
// Packet, and the peer may answer it before storing it. Checksums are not checked on receipt; a
// test calls checksum_ok() on a stored packet for that.
constexpr uint8_t kIcmp6 = 58, kUdp = 17, kFragment = 44;
constexpr uint8_t kEchoRequest = 128, kEchoReply = 129, kMldReport = 131, kMld2Report = 143;
constexpr uint8_t kRouterAdvertisement = 134, kNeighborSolicitation = 135, kNeighborAdvertisement = 136;

// Forms the interface id from the MAC in the modified EUI-64 way: ff fe goes in the middle and the
// universal/local bit is flipped, so a first byte of 0x02 becomes 0x00.
inline Address link_local(const sim::air::Mac& mac) {
    return {0xfe, 0x80, 0, 0, 0, 0, 0, 0, uint8_t(mac[0] ^ 0x02), mac[1], mac[2], 0xff, 0xfe, mac[3], mac[4], mac[5]};
}
// Only the last three bytes of the address are kept, so addresses that share them also share this
// group.
inline Address solicited_node(const Address& a) {
    return {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, a[13], a[14], a[15]};
}
inline sim::air::Mac multicast_mac(const Address& a) { return {0x33, 0x33, a[12], a[13], a[14], a[15]}; }

// Internet checksum over the IPv6 pudo-header and the upper-layer data. Over data that already
// holds its correct checksum the result is 0, which checksum_ok() relies on.
inline uint16_t checksum(const Address& src, const Address& dst, uint8_t next, const Bytes& upper) {
    uint32_t sum = 0;
    auto add = [&](const uint8_t* p, size_t n) {
        for(size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
        // An odd last byte counts as the high half of a word padded with zero. Only the final
        // block may be odd, since an earlier one would shift the pairing of the bytes after it.
        if(n % 2) sum += uint32_t(p[n - 1] << 8);
    };
    add(src.data(), 16);
    add(dst.data(), 16);
    // The rest of the pseudo-header: a 32-bit length, three zero bytes and the next header value.
    const uint8_t pseudo[8] = {uint8_t(upper.size() >> 24),
                               uint8_t(upper.size() >> 16),
                               uint8_t(upper.size() >> 8),
                               uint8_t(upper.size()),
                               0,
                               0,
                               0,
                               next};
    add(pseudo, 8);
    add(upper.data(), upper.size());
    while(sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The loop above repeats because a fold can carry again: 0x2FFFF becomes 0x10001 and then
    // 0x0002.
    return uint16_t(~sum);
}

/** A whole frame: Ethernet header, IPv6 header, `upper` (checksum filled for ICMPv6 and UDP). */
inline Bytes frame(const sim::air::Mac& to, const sim::air::Mac& from, const Address& src, const Address& dst,
                   uint8_t next, Bytes upper, uint8_t hop_limit = 64) {
    // The checksum sits at offset 2 in ICMPv6 and 6 in UDP, so upper must hold at least the full
    // checksum field. Other protocols, such as a fragment, go out unchanged, so the caller must
    // fill in any checksum inside them.
    if(next == kIcmp6 || next == kUdp) {
        const size_t at = next == kIcmp6 ? 2 : 6;
        // The field is part of the summed data, so it has to be zero while the sum is taken.
        upper[at] = upper[at + 1] = 0;
        uint16_t sum = checksum(src, dst, next, upper);
        upper[at] = uint8_t(sum >> 8);
        upper[at + 1] = uint8_t(sum);
    }
    Bytes f(to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.push_back(0x86);
    f.push_back(0xdd);
    // Version 6 with zero traffic class and flow label. The length counts only upper, not this
    // 40-byte header.
    const uint8_t header[8] = {0x60, 0, 0, 0, uint8_t(upper.size() >> 8), uint8_t(upper.size()), next, hop_limit};
    f.insert(f.end(), header, header + 8);
    f.insert(f.end(), src.begin(), src.end());
    f.insert(f.end(), dst.begin(), dst.end());
    f.insert(f.end(), upper.begin(), upper.end());
    return f;
}

inline Bytes echo_request(uint16_t id, uint16_t sequence, size_t data_size) {
    Bytes icmp = {kEchoRequest, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(sequence >> 8), uint8_t(sequence)};
    // A predictable pattern that wraps at 256: byte 36 is 252 and byte 37 is 3. Because 7 is odd,
    // it repeats only after 256 bytes.
    for(size_t i = 0; i < data_size; i++) icmp.push_back(uint8_t(i * 7));
    return icmp;
}

inline Bytes neighbor_solicitation(const Address& target, const sim::air::Mac& own) {
    Bytes icmp = {kNeighborSolicitation, 0, 0, 0, 0, 0, 0, 0};
    icmp.insert(icmp.end(), target.begin(), target.end());
    // Type 1, then the length in units of 8 bytes: these two bytes and the 6-byte MAC make one
    // unit.
    icmp.insert(icmp.end(), {1, 1});  // source link-layer address option
    icmp.insert(icmp.end(), own.begin(), own.end());
    return icmp;
}

inline Bytes neighbor_advertisement(const Address& target, const sim::air::Mac& own, bool solicited) {
    // 0x20 is the override flag, which lets the receiver replace a cached MAC; 0x60 adds the
    // solicited flag.
    Bytes icmp = {kNeighborAdvertisement, 0, 0, 0, uint8_t(solicited ? 0x60 : 0x20), 0, 0, 0};
    icmp.insert(icmp.end(), target.begin(), target.end());
    icmp.insert(icmp.end(), {2, 1});  // target link-layer address option
    icmp.insert(icmp.end(), own.begin(), own.end());
    return icmp;
}

/** A router advertisement with one autonomous on-link /64 prefix (SLAAC). */
inline Bytes router_advertisement(const Address& prefix, const sim::air::Mac& own) {
    Bytes icmp = {kRouterAdvertisement, 0, 0, 0, 64, 0, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};    // lifetime 1800 s
    // Length 4 means 32 bytes. 0xc0 sets the on-link and autonomous flags, followed by a valid
    // lifetime of 3600 s, a preferred lifetime of 1800 s and four reserved bytes.
    icmp.insert(icmp.end(), {3, 4, 64, 0xc0, 0, 0, 0x0e, 0x10, 0, 0, 0x07, 0x08, 0, 0, 0, 0});  // prefix option
    icmp.insert(icmp.end(), prefix.begin(), prefix.end());
    icmp.insert(icmp.end(), {1, 1});  // source link-layer address option
    icmp.insert(icmp.end(), own.begin(), own.end());
    return icmp;
}

/** A received IPv6 frame, split up. */
struct Packet {
    sim::air::Mac to{}, from{};
    Address src{}, dst{};
    uint8_t next = 0;
    Bytes upper;
    // Check this first: a truncated frame can leave the MAC fields filled in while the rest is
    // still empty.
    bool valid = false;
};

inline Packet parse(const Bytes& f) {
    Packet p;
    // 54 is the 14-byte Ethernet header plus the 40-byte IPv6 header, so the fixed offsets below
    // stay within the frame.
    if(f.size() < 54 || f[12] != 0x86 || f[13] != 0xdd) return p;
    std::copy(f.begin(), f.begin() + 6, p.to.begin());
    std::copy(f.begin() + 6, f.begin() + 12, p.from.begin());
    const size_t length = size_t(f[18] << 8 | f[19]);
    if(f.size() < 54 + length) return p;
    p.next = f[20];
    std::copy(f.begin() + 22, f.begin() + 38, p.src.begin());
    std::copy(f.begin() + 38, f.begin() + 54, p.dst.begin());
    // Cut at the length from the header, so Ethernet padding after a short packet does not end up
    // in upper.
    p.upper.assign(f.begin() + 54, f.begin() + 54 + long(length));
    p.valid = true;
    return p;
}

inline bool checksum_ok(const Packet& p) {
    // Protocols other than ICMPv6 and UDP pass without any check.
    if(p.next != kIcmp6 && p.next != kUdp) return true;
    return checksum(p.src, p.dst, p.next, p.upper) == 0;
}

/** A station with a link-local address that answers neighbour solicitations for it and keeps the rest. */
class Peer {
public:
    explicit Peer(const sim::air::Mac& mac) : station(mac), mac(mac), address(link_local(mac)) {
        // The handler captures this, so a Peer must stay at the same address while its station can
        // still receive.
        station.on_receive = [this](const sim::air::Frame& f) { receive(f); };
    }

    /** Neighbour discovery goes out with hop limit 255, as receivers insist. */
    void send(const sim::air::Mac& to, const Address& dst, uint8_t next, Bytes upper) {
        // The range covers types 134 to 136, the three discovery messages this header builds.
        const bool discovery =
            next == kIcmp6 && !upper.empty() && upper[0] >= kRouterAdvertisement && upper[0] <= kNeighborAdvertisement;
        station.send(frame(to, mac, address, dst, next, std::move(upper), discovery ? 255 : 64));
    }

    sim::air::Station station;
    sim::air::Mac mac;
    Address address;
    std::vector<Packet> received;
    bool answer_solicitations = true;
    /** Also claims this address (answers its duplicate address detection). */
    Address claimed{};

private:
    void receive(const Bytes& f) {
        Packet p = parse(f);
        if(!p.valid) return;
        // 24 bytes are the 8-byte ICMPv6 header and the 16-byte target that is copied next.
        if(p.next == kIcmp6 && !p.upper.empty() && p.upper[0] == kNeighborSolicitation && p.upper.size() >= 24) {
            Address target;
            std::copy(p.upper.begin() + 8, p.upper.begin() + 24, target.begin());
            // Clearing answer_solicitations silences only the peer's own address; a claimed
            // address is still defended.
            if(target == address && answer_solicitations) {
                send(p.from, p.src, kIcmp6, neighbor_advertisement(address, mac, true));
            } else if(target == claimed && claimed != Address{}) {
                // A duplicate address probe has the unspecified address as its source, so there is
                // nobody to reply to directly and the answer goes to all nodes, unsolicited.
                const Address all_nodes = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
                send(multicast_mac(all_nodes), all_nodes, kIcmp6, neighbor_advertisement(claimed, mac, false));
            }
        }
        // Solicitations are stored too, answered or not. The packet is moved, so this has to come
        // after the replies that read it.
        received.push_back(std::move(p));
    }
};

}  // namespace ipv6_test
