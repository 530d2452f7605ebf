// The packet bridge and the local IPv6 stack, whole system in virtual time:
// frames between the air and the host on channel 2, and lwIP answering an
// independent IPv6 peer on the air (echo, neighbour discovery, MLD).
#include <gtest/gtest.h>

#include <algorithm>

#include "intercom_wire_wifi_vectors.h"
#include "ipv6_test_support.h"
#include "kite_kernel.h"
#include "lwip/tcpip.h"
#include "lwip/udp.h"
#include "wifi_test_support.h"

using namespace wifi_test;
using namespace ipv6_test;

namespace {

const sim::air::Mac kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
const sim::air::Mac kBroadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// The device's link-local address, derived from its station MAC; the tests use it as echo target,
// as expected source and as the address a rival claims.
const Address kDevice = link_local(kStationMac);

// Builds a frame of `size` bytes, at least the 14 of the header: destination, source, big-endian
// type, then a byte pattern. The factor 13 is odd, so any 256 neighbouring payload bytes differ,
// and a lost, shifted or repeated piece shows in a comparison.
Bytes ethernet(const sim::air::Mac& to, const sim::air::Mac& from, uint16_t type, size_t size) {
    Bytes f(size, 0);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
    for(size_t i = 14; i < size; i++) f[i] = uint8_t(i * 13 + 1);
    return f;
}

// Counts over the whole log so far, so callers compare two counts instead of expecting an absolute
// number. The search resumes one character after each hit.
size_t count_in_log(const std::string& text) {
    size_t n = 0;
    for(size_t at = kite_test::log().find(text); at != std::string::npos; at = kite_test::log().find(text, at + 1)) n++;
    return n;
}

// Adds an independent IPv6 station to the system fixture. Tests that need the peer set up
// differently before the device joins create it themselves instead of calling join_with_peer().
class WifiNet : public WifiSystem {
protected:
    void join_with_peer(const std::vector<std::string>& world = {"ap add Home"}) {
        peer_ = new Peer(kPeerMac);  // lives for the process, like the air
        // The order matters: power-up creates the access point the peer joins, and the peer joins
        // before the device so that it hears what the device sends while it detects its address
        // and reports its groups.
        power_up_ready(world);
        peer_->station.join("Home");
        join_open("Home");
    }
    Peer& peer() { return *peer_; }
    // Copies the received packets with this next header. `icmp_type` is compared only for ICMPv6,
    // where it is the first byte of the upper layer; packets with an empty upper layer are skipped
    // before that byte is read. The list covers everything since the peer was made, so callers
    // compare sizes or wait for it to fill.
    std::vector<Packet> peer_got(uint8_t next, uint8_t icmp_type) const {
        std::vector<Packet> found;
        for(const Packet& p : peer_->received) {
            if(p.next == next && (next != kIcmp6 || (!p.upper.empty() && p.upper[0] == icmp_type))) found.push_back(p);
        }
        return found;
    }

    Peer* peer_ = nullptr;
};

/* ---- Between the air and the host ---- */

TEST_F(WifiNet, FramesFromTheAirReachTheHostPaddedOrCutAndIpv6NeverDoes) {
    struct Case {
        const char* what;
        Bytes frame;
        std::vector<size_t> host_frames;  // sizes of the channel-2 frames the host gets
    };
    // One channel-2 frame carries up to 1019 bytes here, so 1019 stays whole and 1514 becomes 1019
    // + 495. The last row is a bare 14-byte header, the shortest frame that is still forwarded,
    // and is padded like the ARP request.
    const Case cases[] = {
        {"ARP request", ethernet(kBroadcast, kPeerMac, 0x0806, 42), {60}},
        {"IPv4, 1019", ethernet(kStationMac, kPeerMac, 0x0800, 1019), {1019}},
        {"IPv4, 1514", ethernet(kStationMac, kPeerMac, 0x0800, 1514), {1019, 495}},
        {"other type", ethernet(kStationMac, kPeerMac, 0x88cc, 100), {100}},
        {"IPv6 to us", ethernet(kStationMac, kPeerMac, 0x86dd, 100), {}},
        {"IPv6 broadcast", ethernet(kBroadcast, kPeerMac, 0x86dd, 100), {}},
        {"IPv6 multicast", ethernet({0x33, 0x33, 0, 0, 0, 1}, kPeerMac, 0x86dd, 100), {}},
        {"runt", ethernet(kStationMac, kPeerMac, 0x0800, 14), {60}},
    };
    join_with_peer();
    for(const Case& c : cases) {
        // channel_frames() keeps growing over the test, so the frames of this case are those from
        // index `before` on.
        size_t before = channel_frames(IntercomChannelWifiData).size();
        peer().station.send(c.frame);
        run_ms(20);
        std::vector<Bytes> got = channel_frames(IntercomChannelWifiData);
        // Must stop the test on a mismatch, since the loop below indexes `got` by the expected
        // count.
        ASSERT_EQ(got.size() - before, c.host_frames.size()) << c.what;
        Bytes joined;
        for(size_t i = 0; i < c.host_frames.size(); i++) {
            EXPECT_EQ(got[before + i].size(), c.host_frames[i]) << c.what;
            joined.insert(joined.end(), got[before + i].begin(), got[before + i].end());
        }
        // An IPv6 case ends here: nothing reached the host, so there is no content to compare.
        if(c.host_frames.empty()) continue;
        Bytes expected = c.frame;
        // The maximum keeps long frames as they are: 42 becomes 60, 1514 stays 1514.
        expected.resize(std::max<size_t>(expected.size(), 60), 0);  // zero-padded to 60
        EXPECT_EQ(joined, expected) << c.what;
    }
}

TEST_F(WifiNet, FramesTravelToTheHostAsTheWireVectorsSay) {
    join_with_peer();
    // Each vector gives a frame size and the sizes of the channel payloads it must be cut into;
    // the content is compared in the test above.
    for(const IntercomWireWifiDataVector& v : INTERCOM_WIRE_WIFI_DATA_VECTORS) {
        size_t before = channel_frames(IntercomChannelWifiData).size();
        peer().station.send(ethernet(kStationMac, kPeerMac, 0x0800, v.frame_size));
        run_ms(20);
        std::vector<Bytes> got = channel_frames(IntercomChannelWifiData);
        ASSERT_EQ(got.size() - before, v.payload_count) << v.name;
        for(size_t i = 0; i < v.payload_count; i++) EXPECT_EQ(got[before + i].size(), v.payloads[i]) << v.name;
    }
}

TEST_F(WifiNet, HostFramesGoToTheAirWholeAndRuntsAreDropped) {
    join_with_peer();
    std::vector<Bytes> at_peer;
    peer().station.on_receive = [&](const sim::air::Frame& f) { at_peer.push_back(f); };
    const Bytes big = ethernet(kPeerMac, kStationMac, 0x0800, 1019);
    const Bytes smallest = ethernet(kPeerMac, kStationMac, 0x0806, 14);
    host().send(IntercomChannelWifiData, big);
    // One byte short of an Ethernet header. It is sent between two good frames, so their arrival
    // also shows that dropping it does not hold up the one behind.
    host().send(IntercomChannelWifiData, Bytes(13, 0xAB));
    host().send(IntercomChannelWifiData, smallest);
    run_ms(20);
    // Stops here on a wrong count, because both entries are read below.
    ASSERT_EQ(at_peer.size(), 2u);
    EXPECT_EQ(at_peer[0], big);
    EXPECT_EQ(at_peer[1], smallest);
    EXPECT_TRUE(kite_test::log_contains("Dropped a host frame of 13 bytes"));
}

TEST_F(WifiNet, OutOfSyncFramesForTheHostAreDroppedAndIpv6GoesOn) {
    join_with_peer();
    // The host asks for a sync and then does not answer: the link is out of sync for good.
    // A frame that comes while the sync runs waits for the link, and is dropped once it fails.
    host().set_answering(false);
    host().request_sync();
    // Gives the sync time to begin, so that the next frame arrives while it runs.
    run_ms(5);
    peer().station.send(ethernet(kBroadcast, kPeerMac, 0x0806, 42));
    ASSERT_TRUE(reached([&] { return kite_test::log_contains("Externally requested sync failed"); }));
    run_ms(150);  // the waiting frame gives up within one slice of its wait
    // Taken only after the waiting frame has given up, so any later growth would come from the
    // frames sent below.
    size_t before = channel_frames(IntercomChannelWifiData).size();
    // The echo request comes behind 40 frames meant for the host. Its reply shows that frames the
    // host cannot take do not block the way to the local stack.
    for(int i = 0; i < 40; i++) peer().station.send(ethernet(kBroadcast, kPeerMac, 0x0806, 42));
    peer().send(kStationMac, kDevice, kIcmp6, echo_request(7, 1, 16));
    ASSERT_TRUE(reached([&] { return !peer_got(kIcmp6, kEchoReply).empty(); }, 2 * kSecond));
    EXPECT_EQ(channel_frames(IntercomChannelWifiData).size(), before);
}

/* ---- Duplicate address detection ---- */

TEST_F(WifiNet, OwnReflectedSolicitationsAreDroppedOnlyWhileTheAddressIsTentative) {
    join_with_peer();
    // The access point reflected the device's own solicitation and reports during detection.
    const size_t dropped = count_in_log("Dropping packet");
    EXPECT_GE(dropped, 1u);
    // A frame with the device's own source address once its address is preferred: to the stack,
    // which answers it.
    peer().station.send(frame(kBroadcast, kStationMac, peer().address, kDevice, kIcmp6, echo_request(9, 9, 8)));
    ASSERT_TRUE(reached([&] { return !peer_got(kIcmp6, kEchoReply).empty(); }, kSecond));
    EXPECT_EQ(count_in_log("Dropping packet"), dropped);
}

TEST_F(WifiNet, AnAddressFromARouterAdvertisementSurvivesItsOwnReflectedDetection) {
    join_with_peer();
    const Address prefix = {0xfd, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Address all_nodes = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Already counts the drops of the link-local address's detection; only growth beyond it
    // belongs to the new address.
    const size_t dropped = count_in_log("Dropping packet");
    peer().send(multicast_mac(all_nodes), all_nodes, kIcmp6, router_advertisement(prefix, kPeerMac));
    run_ms(3000);  // detection of the new address: one or two of lwIP's 1-second timer periods
    // Its solicitation for the new address came back from the access point, and was dropped.
    EXPECT_GT(count_in_log("Dropping packet"), dropped);
    // The new address takes its first 8 bytes from the advertised prefix and keeps the interface
    // identifier, the last 8 bytes, of the link-local one.
    Address slaac = kDevice;
    std::copy(prefix.begin(), prefix.begin() + 8, slaac.begin());
    peer().send(kStationMac, slaac, kIcmp6, echo_request(5, 5, 8));
    ASSERT_TRUE(reached([&] { return !peer_got(kIcmp6, kEchoReply).empty(); }, kSecond));
    // The reply must come from the new address itself, which shows that the stack has accepted it.
    EXPECT_EQ(peer_got(kIcmp6, kEchoReply).back().src, slaac);
}

TEST_F(WifiNet, AJoinWhoseAddressNeverBecomesValidStillSucceedsAfterFiveSeconds) {
    // Set up by hand because the claim must be in place before the device joins, and because the
    // time of the Connect answer is needed.
    peer_ = new Peer(kPeerMac);
    peer_->claimed = kDevice;  // someone else holds our link-local address
    power_up_ready({"ap add Home"});
    peer_->station.join("Home");
    Answer answer = send(connect_request("Home"));
    EXPECT_EQ(answer.response.status, WifiStatusOk);
    // The join itself plus the full 5000 ms wait for the address, within 20 ms.
    EXPECT_NEAR(double(answer.at_ns) / kMs, double(timing::kJoinNs + 5000 * kMs) / kMs, 20);
    EXPECT_TRUE(kite_test::log_contains("IPv6 DAD resolution failed in 5000 ms"));
    EXPECT_FALSE(kite_test::log_contains("IPv6 link-local addr:"));
}

/* ---- The local stack against the peer ---- */

TEST_F(WifiNet, AnswersEchoesNeighbourSolicitationsAndReportsItsGroups) {
    join_with_peer();
    // Its multicast listener report for the solicited-node group of its address (after the
    // hop-by-hop header with the router alert).
    bool reported = false;
    for(const Packet& p : peer().received) {
        // Next header 0 is hop-by-hop. Its 8 bytes come first in `upper`, with the following
        // protocol in byte 0, so the ICMPv6 message starts at byte 8 and must hold at least 24
        // bytes.
        if(p.next != 0 || p.upper.size() < 8 + 24 || p.upper[0] != kIcmp6 || p.upper[8] != kMldReport) continue;
        Address group;
        // The group follows the 8-byte start of the report: 8 + 8 = 16, up to 32.
        std::copy(p.upper.begin() + 16, p.upper.begin() + 32, group.begin());
        if(group == solicited_node(kDevice)) reported = true;
    }
    EXPECT_TRUE(reported) << "no MLD report for the solicited-node group";

    struct Echo {
        uint16_t sequence;
        size_t data;
    };
    // 1452 bytes of data, 8 of ICMPv6 header and 40 of IPv6 header make 1500.
    for(const Echo e : {Echo{1, 56}, Echo{2, 1452}}) {  // 1452: a full 1500-byte packet each way
        size_t before = peer_got(kIcmp6, kEchoReply).size();
        Bytes request = echo_request(0x1234, e.sequence, e.data);
        peer().send(kStationMac, kDevice, kIcmp6, request);
        ASSERT_TRUE(reached([&] { return peer_got(kIcmp6, kEchoReply).size() > before; }, kSecond)) << e.data;
        Packet reply = peer_got(kIcmp6, kEchoReply).back();
        EXPECT_TRUE(checksum_ok(reply));
        EXPECT_EQ(reply.src, kDevice);
        EXPECT_EQ(reply.dst, peer().address);
        EXPECT_EQ(reply.from, kStationMac);
        Bytes expected = request;
        // A reply differs from its request in type and therefore in checksum, so the comparison
        // below starts at byte 4, and the checksum is verified on its own.
        expected[0] = kEchoReply;
        ASSERT_EQ(reply.upper.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin() + 4, expected.end(), reply.upper.begin() + 4)) << "id, seq, data";
    }

    size_t before = peer_got(kIcmp6, kNeighborAdvertisement).size();
    // Sent to the solicited-node group, as a neighbour that does not know the MAC yet would do;
    // this also exercises reception of that multicast.
    peer().send(multicast_mac(solicited_node(kDevice)), solicited_node(kDevice), kIcmp6,
                neighbor_solicitation(kDevice, kPeerMac));
    ASSERT_TRUE(reached([&] { return peer_got(kIcmp6, kNeighborAdvertisement).size() > before; }, kSecond));
    Packet na = peer_got(kIcmp6, kNeighborAdvertisement).back();
    EXPECT_TRUE(checksum_ok(na));
    EXPECT_EQ(na.upper[4] & 0x40, 0x40) << "solicited";
    EXPECT_TRUE(std::equal(kDevice.begin(), kDevice.end(), na.upper.begin() + 8)) << "target";
    ASSERT_GE(na.upper.size(), 32u);
    // The option follows the 16-byte target that starts at byte 8: type at 24, length at 25, MAC
    // at 26 to 31, which is why 32 bytes are required.
    EXPECT_EQ(na.upper[24], 2) << "target link-layer address option";
    EXPECT_TRUE(std::equal(kStationMac.begin(), kStationMac.end(), na.upper.begin() + 26));
}

/* ---- Chained packets from the stack ---- */

struct UdpSend {
    size_t size = 0;
    bool requested = false;
    bool done = false;
    err_t result = ERR_OK;
};
// Handshake between the test and the sender on the device: the test sets `size` and then
// `requested`; the sender stores `result` before it sets `done`.
UdpSend g_udp;
// Static, because the packet refers to these bytes instead of copying them; it must be at least as
// large as the largest case, 2000.
uint8_t g_udp_data[3000];

// Runs on the device for the whole test and polls once per millisecond, serving one send per
// request.
void device_udp_sender() {
    for(;;) {
        while(!g_udp.requested) kite_delay_ms(1);
        g_udp.requested = false;
        for(size_t i = 0; i < sizeof(g_udp_data); i++) g_udp_data[i] = uint8_t(i * 31 + 5);
        // The raw lwIP calls below run outside lwIP's own thread and therefore need the core lock,
        // up to and including the removal of the pcb.
        LOCK_TCPIP_CORE();
        struct udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V6);
        // The data by reference: lwIP puts its headers in a buffer of their own before it.
        struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, uint16_t(g_udp.size), PBUF_REF);
        p->payload = g_udp_data;
        ip_addr_t to;
        std::memcpy(&ip_2_ip6(&to)->addr, link_local(kPeerMac).data(), 16);
        IP_SET_TYPE_VAL(to, IPADDR_TYPE_V6);
        // A link-local destination is ambiguous without a zone, so it is tied to the default
        // interface before sending.
        ip6_addr_assign_zone(ip_2_ip6(&to), IP6_UNICAST, netif_default);
        g_udp.result = udp_sendto(pcb, p, &to, 5540);
        // udp_sendto() leaves the caller's reference to the packet in place, so it is released
        // here.
        pbuf_free(p);
        udp_remove(pcb);
        UNLOCK_TCPIP_CORE();
        g_udp.done = true;
    }
}

TEST_F(WifiNet, ChainedAndFragmentedPacketsLeaveWhole) {
    peer_ = new Peer(kPeerMac);
    power_up_ready({"ap add Home"}, device_udp_sender);
    peer_->station.join("Home");
    join_open("Home");

    struct Case {
        size_t size;
        size_t fragments;  // 0: not fragmented
    };
    // 2000 bytes and the 8-byte UDP header make 2008, more than the 1460 left in a 1500-byte
    // packet after the IPv6 header, so two fragments are needed.
    for(const Case c : {Case{100, 0}, Case{2000, 2}}) {
        const size_t before = peer().received.size();
        // Clears `done` and `result` of the previous case before the next request is raised.
        g_udp = UdpSend();
        g_udp.size = c.size;
        g_udp.requested = true;
        ASSERT_TRUE(reached([&] { return g_udp.done; }, 2 * kSecond));
        EXPECT_EQ(g_udp.result, ERR_OK);
        // `done` only says that the stack took the packet; this lets it cross the air.
        run_ms(50);
        std::vector<Packet> got(peer().received.begin() + long(before), peer().received.end());
        got.erase(std::remove_if(got.begin(), got.end(),
                                 [](const Packet& p) { return p.next != kUdp && p.next != kFragment; }),
                  got.end());  // neighbour discovery, listener reports
        Bytes data;
        if(c.fragments == 0) {
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(got[0].next, kUdp);
            EXPECT_TRUE(checksum_ok(got[0]));
            ASSERT_EQ(got[0].upper.size(), 8 + c.size);
            data.assign(got[0].upper.begin() + 8, got[0].upper.end());
        } else {
            ASSERT_EQ(got.size(), c.fragments);
            Bytes whole;
            for(const Packet& f : got) {
                ASSERT_EQ(f.next, kFragment);
                // Drops each 8-byte fragment header. The pieces are joined in arrival order, so
                // this also expects them in sequence.
                whole.insert(whole.end(), f.upper.begin() + 8, f.upper.end());
            }
            ASSERT_EQ(whole.size(), 8 + c.size);
            // Only the joined data starts with the UDP header, so its 8 bytes are cut once, after
            // joining.
            data.assign(whole.begin() + 8, whole.end());
        }
        EXPECT_TRUE(std::equal(data.begin(), data.end(), g_udp_data)) << c.size;
    }
}

}  // namespace
