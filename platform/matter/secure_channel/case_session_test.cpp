/*
 * Runs CASE handshakes between a device and a controller in one process and checks which side ends
 * up with a session, for whom and on which fabric. FabricSetup creates a root and joins one Member
 * per node to it; World arms the device as responder, and Connect starts the controller as
 * initiator and lets the exchange settle. Results come back through the two Outcome objects, which
 * count sessions and errors. A test must fill the device's fabric list after building World and
 * before calling Connect, and the Members must outlive the handshake because the fabrics only
 * point into them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "credentials/cert_builder_test_support.h"
#include "secure_channel/case_session.h"
#include "secure_channel/pairing_test_support.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using namespace chip::SecureChannel;
using namespace matter_test;
using cert_test::Bytes;
using pairing_test::Outcome;
using pairing_test::Responder;

constexpr uint64_t kFabricId = 0xFAB;
constexpr uint64_t kDeviceNode = 0x1111, kControllerNode = 0x2222;

// Borrows the bytes without copying, so the vector must stay alive and unchanged while the span is
// in use.
ByteSpan Span(const Bytes& b) { return ByteSpan(b.data(), b.size()); }

/* One node's view of a fabric: its certificates, key and IPK. */
struct Member {
    Crypto::P256Keypair key;
    Bytes rcac, icac, noc;
    // Holds spans into the three certificates above and a pointer to `key`. Copying or moving a
    // Member after Join would leave the new fabric referring to the old object.
    CASEFabric fabric;
    void Join(const Bytes& root, const Bytes& intermediate, const Crypto::P256Keypair& issuer, uint64_t node,
              uint64_t fabricId, FabricIndex index) {
        key.Initialize();
        rcac = root;
        icac = intermediate;
        // The certificate passed as issuer must belong to the `issuer` key: the root itself when
        // there is no intermediate, otherwise the intermediate.
        noc = cert_test::MakeNoc(key.Pubkey(), node, fabricId, intermediate.empty() ? root : intermediate, issuer);
        fabric.fabricIndex = index;
        fabric.fabricId = fabricId;
        fabric.nodeId = node;
        // Has to come before the compressed fabric ID, which is computed from this key and the
        // fabric ID, and the IPK in turn depends on that ID.
        Credentials::ExtractPublicKeyFromChipCert(Span(rcac), fabric.rootKey);
        uint64_t compressed = 0;
        Credentials::GenerateCompressedFabricId(fabric.rootKey, fabricId, compressed);
        // The same epoch key serves every Member, so two nodes with the same root and fabric ID
        // derive the same IPK, while a different root gives a different one.
        const uint8_t epoch[16] = {0x4a, 0x71, 0xcd, 0x6a, 0x42, 0xa0, 0xb1, 0xb1,
                                   0xe3, 0xe8, 0xc4, 0xb1, 0x4b, 0xd1, 0xa0, 0xe2};
        Credentials::DeriveGroupOperationalKey(ByteSpan(epoch), compressed, fabric.ipk);
        fabric.rcac = Span(rcac);
        fabric.icac = Span(icac);
        fabric.noc = Span(noc);
        fabric.operationalKey = &key;
    }
};

struct Fabrics : CASEFabricProvider {
    // The pointers are not owned, and FabricAt does no range check: an index must be below
    // FabricCount.
    std::vector<const CASEFabric*> list;
    size_t FabricCount() override { return list.size(); }
    const CASEFabric* FabricAt(size_t i) override { return list[i]; }
};

struct World : TwoNodes {
    CASESession deviceCase, controllerCase;
    Responder responder;
    Fabrics deviceFabrics;
    Outcome deviceOutcome, controllerOutcome;
    SessionHandle unsecured;

    World() {
        responder.session = &deviceCase;
        device.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel, &responder);
        // The list is still empty here. The responder is given the provider's address, so fabrics
        // a test adds later are the ones it finds.
        deviceCase.PrepareForSessionEstablishment(deviceSessions, &deviceFabrics, SessionParameters(), &deviceOutcome);
        controllerSessions.CreateUnsecuredSession(Address(1), unsecured);
    }
    void Connect(const CASEFabric& fabric, uint64_t peer) {
        // Created without a delegate, since a pairing session installs itself as the delegate when
        // it takes the exchange over.
        ExchangeContext* ec = controller.NewContext(unsecured, nullptr);
        // A failed ASSERT leaves only Connect, not the calling test, so the tests judge the result
        // by the outcome counters.
        ASSERT_EQ(controllerCase.EstablishSession(controllerSessions, ec, fabric, peer, SessionParameters(),
                                                  &controllerOutcome),
                  CHIP_NO_ERROR);
        Settle();
    }
};

/* A fabric with a root (and optionally an intermediate) and both nodes in it. */
struct FabricSetup {
    Crypto::P256Keypair rootKey, icaKey;
    Bytes root, ica;
    Member device, controller;
    explicit FabricSetup(bool withIntermediate, uint64_t fabricId = kFabricId) {
        rootKey.Initialize();
        root = cert_test::MakeRoot(rootKey, 1);
        // Points at whichever key signs the NOCs: the root's by default, the intermediate's once
        // one has been made.
        const Crypto::P256Keypair* issuer = &rootKey;
        if(withIntermediate) {
            icaKey.Initialize();
            ica = cert_test::MakeIntermediate(icaKey.Pubkey(), 2, root, rootKey);
            issuer = &icaKey;
        }
        // Both nodes use index 1 without conflict, because a fabric index has meaning only within
        // its own node.
        device.Join(root, ica, *issuer, kDeviceNode, fabricId, 1);
        controller.Join(root, ica, *issuer, kControllerNode, fabricId, 1);
    }
};

TEST(CASESessionTest, BothNodesOfAFabricGetACaseSessionNamingEachOther) {
    OnChip([] {
        // Covers both chain shapes: NOC through an intermediate to the root, and NOC signed
        // directly by the root with an empty ICAC.
        for(bool withIntermediate : {true, false}) {
            FabricSetup f(withIntermediate);
            auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
            World& w = *world;
            w.deviceFabrics.list = {&f.device.fabric};
            w.Connect(f.controller.fabric, kDeviceNode);
            ASSERT_EQ(w.deviceOutcome.established, 1) << withIntermediate;
            ASSERT_EQ(w.controllerOutcome.established, 1) << withIntermediate;
            const SessionInfo* d = w.deviceSessions.GetInfo(w.deviceOutcome.session);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->type, SecureSessionType::kCASE);
            EXPECT_EQ(d->peerNodeId, kControllerNode);
            EXPECT_EQ(d->localNodeId, kDeviceNode);
            EXPECT_EQ(d->fabricIndex, 1);
            EXPECT_EQ(w.controllerSessions.GetInfo(w.controllerOutcome.session)->peerNodeId, kDeviceNode);

            // The keys agree: a message goes through.
            struct Catch : ExchangeDelegate, UnsolicitedMessageHandler {
                int got = 0;
                CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader&, ByteSpan) override {
                    got++;
                    return CHIP_NO_ERROR;
                }
                void OnResponseTimeout(ExchangeContext*) override {}
                CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, SessionHandle,
                                                        ExchangeDelegate*& x) override {
                    // Makes this same object the delegate of the new exchange, so the message
                    // arrives at OnMessageReceived above and is counted.
                    x = this;
                    return CHIP_NO_ERROR;
                }
            } app;
            w.device.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, &app);
            ExchangeContext* ec = w.controller.NewContext(w.controllerOutcome.session, nullptr);
            ASSERT_EQ(ec->SendMessage(Protocols::kInteractionModel, 0x02, ByteSpan((const uint8_t*)"r", 1)),
                      CHIP_NO_ERROR);
            for(int i = 0; i < 10; i++) w.net.DeliverAll();
            // Exactly one: the message was neither lost nor handed over twice.
            EXPECT_EQ(app.got, 1);
        }
    });
}

TEST(CASESessionTest, StrangersAndForgersAreRefused) {
    OnChip([] {
        struct Case {
            const char* what;
            int deviceErrors;
        };
        {
            // The controller asks for a fabric the device is not on: no shared trust root.
            FabricSetup ours(false), theirs(false);
            auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
            World& w = *world;
            w.deviceFabrics.list = {&ours.device.fabric};
            w.Connect(theirs.controller.fabric, kDeviceNode);
            // The counters do not go below zero, so a zero sum means neither side established a
            // session.
            EXPECT_EQ(w.deviceOutcome.established + w.controllerOutcome.established, 0);
            EXPECT_EQ(w.deviceOutcome.errors, 1);
            EXPECT_EQ(w.controllerOutcome.errors, 1);
            EXPECT_EQ(w.deviceSessions.SecureSessionCount(), 0u);
        }
        {
            // The controller knows the device's fabric (root, IPK) but its NOC comes from another root.
            FabricSetup ours(false), theirs(false);
            Member forger;
            forger.Join(theirs.root, Bytes(), theirs.rootKey, kControllerNode, kFabricId, 1);
            // Root key, IPK and RCAC are replaced with those of the device's fabric so the request
            // names a fabric the device knows. The NOC and operational key stay as Join made them,
            // issued under the other root, which leaves the chain check to refuse the controller.
            forger.fabric.rootKey = ours.device.fabric.rootKey;
            memcpy(forger.fabric.ipk, ours.device.fabric.ipk, sizeof(forger.fabric.ipk));
            forger.fabric.rcac = ours.device.fabric.rcac;
            auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
            World& w = *world;
            w.deviceFabrics.list = {&ours.device.fabric};
            w.Connect(forger.fabric, kDeviceNode);
            EXPECT_EQ(w.deviceOutcome.established, 0);
            EXPECT_EQ(w.deviceOutcome.errors, 1);
            // The session prepared for the attempt must be gone too, not just unreported.
            EXPECT_EQ(w.deviceSessions.SecureSessionCount(), 0u);
        }
        {
            // Two fabrics on the device: the destination identifier picks the right one.
            FabricSetup a(false, 0xA), b(true, 0xB);
            // Join gave both fabrics index 1; a distinct index lets the last check tell which one
            // was chosen.
            b.device.fabric.fabricIndex = 2;
            auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
            World& w = *world;
            // The wanted fabric is second, so a responder that simply took the first entry would
            // fail this test.
            w.deviceFabrics.list = {&a.device.fabric, &b.device.fabric};
            w.Connect(b.controller.fabric, kDeviceNode);
            ASSERT_EQ(w.deviceOutcome.established, 1);
            EXPECT_EQ(w.deviceSessions.GetInfo(w.deviceOutcome.session)->fabricIndex, 2);
        }
    });
}

}  // namespace
