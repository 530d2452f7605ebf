/*
 * Two session managers, a device and a controller, talk over a model network, and the tests look
 * at what reaches each side's delegate. Sending puts a datagram in the network's queue, where a
 * test can copy it; DeliverAll then passes it to the other manager, whose Recorder stores the
 * result. Replays and forgeries skip the network and go straight into OnDatagram. A dropped
 * message shows as an unchanged number of recorded messages, in places backed by the drop
 * counters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/matter_test_support.h"
#include "transport/session_manager.h"

namespace {

using namespace chip;
using namespace matter_test;

struct Received {
    PacketHeader packet;
    PayloadHeader payload;
    SessionHandle session;
    std::string app;
    bool duplicate;
};

class Recorder : public SessionMessageDelegate {
public:
    void OnMessageReceived(const PacketHeader& packet, const PayloadHeader& payload, SessionHandle session,
                           ByteSpan app, bool duplicate) override {
        // The application bytes are copied into a string because the span points into the
        // manager's receive buffer, which the next datagram overwrites.
        got.push_back({packet, payload, session, std::string((const char*)app.data(), app.size()), duplicate});
    }
    std::vector<Received> got;
};

/* A device and a controller on one link, each with its session manager. */
struct Pair {
    Network net;
    // The endpoints refer to `net`, so it has to be declared before them: members are constructed
    // in declaration order.
    Network::Endpoint deviceUdp{net, Address(1)}, controllerUdp{net, Address(2, 50000)};
    SessionManager device, controller;
    Recorder deviceRx, controllerRx;
    Pair() {
        device.Init(&deviceUdp, &deviceRx);
        controller.Init(&controllerUdp, &controllerRx);
        net.Attach(Address(1), &device);
        net.Attach(Address(2, 50000), &controller);
    }
    // A failed ASSERT in this helper only returns from the helper; the calling test goes on and
    // fails later at its own checks.
    void Send(SessionManager& from, SessionHandle s, const std::string& text, uint8_t opcode = 0x20) {
        PayloadHeader p;
        p.opcode = opcode;
        p.exchangeId = 7;
        // The flag follows the sending side, which fits these tests because the controller starts
        // each exchange.
        p.initiator = &from == &controller;
        uint8_t buf[Transport::kMaxMessageSize];
        size_t len = 0;
        uint32_t counter = 0;
        ASSERT_EQ(from.PrepareMessage(s, p, ByteSpan((const uint8_t*)text.data(), text.size()), buf, len, counter),
                  CHIP_NO_ERROR);
        ASSERT_EQ(from.SendPrepared(s, buf, len), CHIP_NO_ERROR);
    }
    /* Secure sessions on both sides from one shared secret, as PASE would leave them. */
    void Secure(SessionHandle& onDevice, SessionHandle& onController,
                SecureSessionType type = SecureSessionType::kPASE) {
        // Both sides reserve first, because each activation below needs the local session ID the
        // other side was given.
        ASSERT_EQ(device.AllocateSecureSession(onDevice), CHIP_NO_ERROR);
        ASSERT_EQ(controller.AllocateSecureSession(onController), CHIP_NO_ERROR);
        const uint8_t secret[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        CryptoContext r, i;
        // The same secret with opposite roles gives matching keys, so what one side encrypts the
        // other can decrypt.
        ASSERT_EQ(r.InitFromSecret(ByteSpan(secret), ByteSpan(), CryptoContext::Role::kResponder), CHIP_NO_ERROR);
        ASSERT_EQ(i.InitFromSecret(ByteSpan(secret), ByteSpan(), CryptoContext::Role::kInitiator), CHIP_NO_ERROR);
        NodeId dn = type == SecureSessionType::kCASE ? 0x1111 : 0, cn = type == SecureSessionType::kCASE ? 0x2222 : 0;
        // The node IDs and addresses mirror each other in the two calls: local on one side is peer
        // on the other. For CASE the node ID enters the cipher, so giving both sides the same
        // order would make each message fail authentication.
        ASSERT_EQ(device.ActivateSecureSession(onDevice, type, controller.GetInfo(onController)->localSessionId, dn, cn,
                                               1, Address(2, 50000), {}, r),
                  CHIP_NO_ERROR);
        ASSERT_EQ(controller.ActivateSecureSession(onController, type, device.GetInfo(onDevice)->localSessionId, cn, dn,
                                                   1, Address(1), {}, i),
                  CHIP_NO_ERROR);
    }
};

TEST(SessionManagerTest, UnsecuredExchangeFindsItsWayBackAndFlagsDuplicates) {
    OnChip([] {
        Pair w;
        SessionHandle s;
        ASSERT_EQ(w.controller.CreateUnsecuredSession(Address(1), s), CHIP_NO_ERROR);
        w.Send(w.controller, s, "PBKDFParamRequest");
        // Taken while the datagram is still queued, so that exactly the same bytes can be replayed
        // below.
        Datagram first = w.net.queue.front();
        w.net.DeliverAll();
        ASSERT_EQ(w.deviceRx.got.size(), 1u);
        const Received& r = w.deviceRx.got[0];
        EXPECT_EQ(r.app, "PBKDFParamRequest");
        EXPECT_TRUE(r.packet.hasSourceNodeId) << "the initiator names its ephemeral node";
        EXPECT_FALSE(r.duplicate);
        w.Send(w.device, r.session, "PBKDFParamResponse");
        w.net.DeliverAll();
        ASSERT_EQ(w.controllerRx.got.size(), 1u);
        EXPECT_EQ(w.controllerRx.got[0].app, "PBKDFParamResponse");
        // Equal handles show that the reply found the existing session by address, ephemeral node
        // and role. Had a second one been created, the index would differ.
        EXPECT_EQ(w.controllerRx.got[0].session, s);
        EXPECT_EQ(w.controllerRx.got[0].packet.destinationNodeId, r.packet.sourceNodeId);

        // The same datagram again is delivered as a duplicate, so only an acknowledgement follows.
        w.device.OnDatagram(first.from, first.bytes.data(), first.bytes.size());
        ASSERT_EQ(w.deviceRx.got.size(), 2u);
        EXPECT_TRUE(w.deviceRx.got[1].duplicate);
        // A reply to an ephemeral node nobody started is dropped.
        Datagram reply = w.net.queue.empty() ? first : w.net.queue.front();
        PacketHeader h;
        h.messageCounter = 5;
        // With a destination and no source, the message counts as a reply, so the controller looks
        // for a session it started under that node ID. It finds none and counts an unknown
        // session, without creating one.
        h.hasDestinationNodeId = true;
        h.destinationNodeId = 0xDEAD;
        uint8_t buf[64];
        size_t n = 0;
        h.Encode(buf, sizeof(buf), n);
        const uint8_t payload[] = {0x05, 0x20, 0, 0, 0, 0};
        memcpy(buf + n, payload, sizeof(payload));
        w.controller.OnDatagram(Address(1), buf, n + sizeof(payload));
        EXPECT_EQ(w.controllerRx.got.size(), 1u);
        EXPECT_EQ(w.controller.GetCounters().unknownSession, 1u);
    });
}

TEST(SessionManagerTest, SecureSessionsCarryMessagesBothWaysAndDropForgeries) {
    OnChip([] {
        // Both types are run because they put different sender IDs into the cipher: CASE the node
        // ID, PASE the undefined one.
        for(SecureSessionType type : {SecureSessionType::kPASE, SecureSessionType::kCASE}) {
            Pair w;
            SessionHandle d, c;
            w.Secure(d, c, type);
            w.Send(w.controller, c, "invoke");
            Datagram sent = w.net.queue.front();
            EXPECT_EQ(std::string(sent.bytes.begin(), sent.bytes.end()).find("invoke"), std::string::npos)
                << "the payload is encrypted";
            w.net.DeliverAll();
            ASSERT_EQ(w.deviceRx.got.size(), 1u);
            EXPECT_EQ(w.deviceRx.got[0].app, "invoke");
            EXPECT_EQ(w.deviceRx.got[0].session, d);
            w.Send(w.device, d, "response");
            w.net.DeliverAll();
            ASSERT_EQ(w.controllerRx.got.size(), 1u);
            EXPECT_EQ(w.controllerRx.got[0].app, "response");

            // The offsets follow from the 8-byte packet header: byte 1 is in the session ID, byte
            // 3 holds the security flags, byte 4 is in the counter, and byte 10 is already
            // ciphertext. Cutting to 8 + 15 leaves 15 bytes of payload, one short of the 16-byte
            // MIC. The first three cases reach decryption and fail there; the others are dropped
            // before it.
            struct Case {
                const char* what;
                std::function<void(std::vector<uint8_t>&)> spoil;
            } cases[] = {
                {"flipped payload byte", [](std::vector<uint8_t>& b) { b[10] ^= 1; }},
                {"flipped MIC byte", [](std::vector<uint8_t>& b) { b.back() ^= 1; }},
                {"changed counter (authenticated)", [](std::vector<uint8_t>& b) { b[4] ^= 1; }},
                {"unknown session", [](std::vector<uint8_t>& b) { b[1] ^= 0xFF; }},
                {"shorter than a MIC", [](std::vector<uint8_t>& b) { b.resize(8 + 15); }},
                {"truncated header", [](std::vector<uint8_t>& b) { b.resize(5); }},
                {"privacy flag", [](std::vector<uint8_t>& b) { b[3] |= 0x80; }},
            };
            for(const auto& cs : cases) {
                // Each case starts from the genuine bytes, so it has a single defect and cannot be
                // dropped because of an earlier one.
                std::vector<uint8_t> bytes = sent.bytes;
                cs.spoil(bytes);
                w.device.OnDatagram(sent.from, bytes.data(), bytes.size());
                EXPECT_EQ(w.deviceRx.got.size(), 1u) << cs.what;
            }
            // One byte over the limit, 1233 instead of 1232, which must be refused before the copy
            // into the receive buffer.
            std::vector<uint8_t> huge(Transport::kMaxMessageSize + 1, 0);
            w.device.OnDatagram(sent.from, huge.data(), huge.size());
            EXPECT_EQ(w.deviceRx.got.size(), 1u) << "oversized";
            // The genuine message replayed: a duplicate.
            w.device.OnDatagram(sent.from, sent.bytes.data(), sent.bytes.size());
            ASSERT_EQ(w.deviceRx.got.size(), 2u);
            EXPECT_TRUE(w.deviceRx.got[1].duplicate);
            // The session still works after all that.
            w.Send(w.controller, c, "again");
            w.net.DeliverAll();
            ASSERT_EQ(w.deviceRx.got.size(), 3u);
            // This also shows that the forged counter was not committed. Flipping the lowest bit
            // of an even counter gives the next higher value, the one this message carries if the
            // count goes up by one; a commit would have flagged it as a duplicate.
            EXPECT_FALSE(w.deviceRx.got[2].duplicate);
        }
    });
}

TEST(SessionManagerTest, ExpiredSessionsResolveToNothingAndIdsStayUnique) {
    OnChip([] {
        Pair w;
        SessionHandle d, c;
        w.Secure(d, c);
        w.device.ExpireSession(d);
        EXPECT_EQ(w.device.GetInfo(d), nullptr);
        // Only the device has dropped the session. The controller still holds its own, so
        // preparing and sending succeed, and the message is lost on arrival.
        w.Send(w.controller, c, "late");
        w.net.DeliverAll();
        EXPECT_TRUE(w.deviceRx.got.empty());
        EXPECT_EQ(w.device.SecureSessionCount(), 0u);

        std::vector<uint16_t> ids;
        SessionHandle h;
        // Filling all 16 slots works only if the expired session gave its slot back.
        for(size_t i = 0; i < SessionManager::kMaxSecureSessions; i++) {
            ASSERT_EQ(w.device.AllocateSecureSession(h), CHIP_NO_ERROR);
            ids.push_back(w.device.GetInfo(h)->localSessionId);
        }
        // The failed call leaves `h` alone, so it still names the last session reserved, which is
        // expired below.
        EXPECT_EQ(w.device.AllocateSecureSession(h), CHIP_ERROR_NO_MEMORY);
        for(size_t i = 0; i < ids.size(); i++) {
            EXPECT_NE(ids[i], 0u);
            for(size_t j = 0; j < i; j++) EXPECT_NE(ids[i], ids[j]);
        }
        // A reused slot gives a new handle: the old one no longer resolves.
        w.device.ExpireSession(h);
        SessionHandle again;
        ASSERT_EQ(w.device.AllocateSecureSession(again), CHIP_NO_ERROR);
        // The table was full, so the one free slot is the one just released. The index is
        // therefore the same, and only the generation tells the two handles apart.
        EXPECT_NE(again, h);
        EXPECT_EQ(w.device.GetInfo(h), nullptr);
    });
}

}  // namespace
