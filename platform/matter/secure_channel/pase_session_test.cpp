/*
 * Runs whole PASE handshakes between a controller and a device that share one fixture, and checks
 * what each side is left with. World prepares the device as a waiting responder and gives the
 * controller an unsecured session; its Pair starts the initiator and lets the messages settle, so
 * results may be read only afterwards. The first two tests pair with a right and a wrong passcode
 * and compare both outcomes. The last one leaves out the controller's PASE object and sends single
 * bad messages on a bare exchange, to see the status the device answers with.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "secure_channel/pairing_test_support.h"
#include "secure_channel/pase_session.h"
#include "secure_channel/status_report.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using namespace chip::Messaging;
using namespace chip::SecureChannel;
using namespace matter_test;
using pairing_test::Outcome;
using pairing_test::Responder;

// 16 characters, exactly the shortest salt WaitForPairing accepts. The terminator would make it
// 17, hence the sizeof - 1 wherever it is used.
const char kSalt[] = "SPAKE2P Key Salt";
// Goes into both the verifier and WaitForPairing. The two must agree, because the controller
// derives its values from the count the device sends.
constexpr uint32_t kIterations = 1000;
constexpr uint32_t kPasscode = 20202021;

/* Hands secure-channel exchanges that start a handshake to the device's PASE responder. */

struct Recorder : ExchangeDelegate, UnsolicitedMessageHandler {
    // Payloads in order of arrival, copied into strings because the span belongs to the caller.
    std::vector<std::string> got;
    CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader&, ByteSpan p) override {
        got.emplace_back((const char*)p.data(), p.size());
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, SessionHandle, ExchangeDelegate*& d) override {
        // Takes each new exchange itself, so the message that opened it is recorded too.
        d = this;
        return CHIP_NO_ERROR;
    }
};

// The nodes are a base class, so both PASE sessions are destroyed before the session managers they
// point to.
struct World : TwoNodes {
    PASESession devicePase, controllerPase;
    Responder responder;
    Outcome deviceOutcome, controllerOutcome;
    SessionHandle unsecured;

    World() {
        responder.session = &devicePase;
        device.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel, &responder);
        // Computed from the same salt and iteration count that the responder then hands out; only
        // the passcode given to Pair can make the two sides differ.
        Spake2pVerifier verifier;
        EXPECT_EQ(
            Crypto::Spake2p_P256_SHA256_HKDF_HMAC::ComputeVerifier(
                kPasscode, ByteSpan((const uint8_t*)kSalt, sizeof(kSalt) - 1), kIterations, verifier.w0, verifier.L),
            CHIP_NO_ERROR);
        EXPECT_EQ(devicePase.WaitForPairing(deviceSessions, verifier, kIterations,
                                            ByteSpan((const uint8_t*)kSalt, sizeof(kSalt) - 1), SessionParameters(),
                                            &deviceOutcome),
                  CHIP_NO_ERROR);
        controllerSessions.CreateUnsecuredSession(Address(1), unsecured);
    }
    void Pair(uint32_t passcode) {
        // Created without a delegate, since the PASE session takes the exchange over.
        ExchangeContext* ec = controller.NewContext(unsecured, nullptr);
        // A failed ASSERT leaves only this function, not the test that called it; Settle is then
        // skipped.
        ASSERT_EQ(controllerPase.Pair(controllerSessions, ec, passcode, SessionParameters(), &controllerOutcome),
                  CHIP_NO_ERROR);
        Settle();
    }
};

TEST(PASESessionTest, TheRightPasscodeGivesOneSecureSessionOnEachSide) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        w.Pair(kPasscode);
        ASSERT_EQ(w.deviceOutcome.established, 1);
        ASSERT_EQ(w.controllerOutcome.established, 1);
        EXPECT_EQ(w.deviceOutcome.errors + w.controllerOutcome.errors, 0);
        const SessionInfo* d = w.deviceSessions.GetInfo(w.deviceOutcome.session);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type, SecureSessionType::kPASE);
        // The ids cross over: what the device stores as the peer's id must be the id the
        // controller allocated for itself.
        EXPECT_EQ(d->peerSessionId, w.controllerSessions.GetInfo(w.controllerOutcome.session)->localSessionId);
        // Equal challenges show that both sides derived their keys from the same secret.
        EXPECT_TRUE(w.deviceSessions.AttestationChallenge(w.deviceOutcome.session)
                        .data_equal(w.controllerSessions.AttestationChallenge(w.controllerOutcome.session)));

        // The new session carries messages both ways.
        Recorder deviceApp;
        // Registered for another protocol, so the PASE responder keeps the secure-channel
        // messages.
        w.device.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, &deviceApp);
        ExchangeContext* ec = w.controller.NewContext(w.controllerOutcome.session, nullptr);
        ASSERT_EQ(ec->SendMessage(Protocols::kInteractionModel, 0x08, ByteSpan((const uint8_t*)"invoke", 6)),
                  CHIP_NO_ERROR);
        w.Settle();
        EXPECT_EQ(deviceApp.got, std::vector<std::string>{"invoke"});
        EXPECT_EQ(w.device.ActiveExchangeCount(), 1u) << "only the application's exchange is left";
    });
}

TEST(PASESessionTest, AWrongPasscodeFailsBothSidesAndLeavesNoSession) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        // 20202022 instead of 20202021. The controller finds the mismatch when it checks Pake2 and
        // never sends Pake3; the device fails on the status report it gets instead.
        w.Pair(kPasscode + 1);
        EXPECT_EQ(w.deviceOutcome.established, 0);
        EXPECT_EQ(w.controllerOutcome.established, 0);
        // Exactly one on each side: neither the failure nor the report of it may be counted twice.
        EXPECT_EQ(w.deviceOutcome.errors, 1);
        EXPECT_EQ(w.controllerOutcome.errors, 1);
        EXPECT_EQ(w.deviceSessions.SecureSessionCount(), 0u);
        // The responder does not go back to waiting by itself; another attempt needs a new
        // WaitForPairing.
        EXPECT_TRUE(w.devicePase.IsIdle());
        EXPECT_EQ(w.device.ActiveExchangeCount(), 0u);
    });
}

TEST(PASESessionTest, MessagesOutOfOrderOrDamagedFailTheAttemptWithAStatus) {
    OnChip([] {
        // The first case fails on its opcode, whatever its payload holds. The other two have the
        // expected opcode and fail when the request is decoded.
        struct Case {
            const char* what;
            uint8_t opcode;
            std::vector<uint8_t> payload;
        } cases[] = {
            {"Pake1 first", Opcode::kPASE_Pake1, {0x15, 0x30, 0x01, 0x41}},
            {"truncated request", Opcode::kPBKDFParamRequest, {0x15, 0x30, 0x01, 0x20, 1, 2}},
            {"request without its random", Opcode::kPBKDFParamRequest, {0x15, 0x25, 0x02, 0x01, 0x00, 0x18}},
        };
        for(const auto& c : cases) {
            // A fresh fixture for each case, because a failed attempt leaves the responder idle
            // and its verifier wiped.
            auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
            World& w = *world;
            struct StatusCatcher : ExchangeDelegate {
                StatusReport last;
                int statuses = 0;
                CHIP_ERROR OnMessageReceived(ExchangeContext*, const PayloadHeader& h, ByteSpan p) override {
                    // Counts only reports that decode, so the checks on `last` below look at a
                    // complete report.
                    if(h.opcode == Opcode::kStatusReport && last.Decode(p) == CHIP_NO_ERROR) statuses++;
                    return CHIP_NO_ERROR;
                }
                void OnResponseTimeout(ExchangeContext*) override {}
            } catcher;
            ExchangeContext* ec = w.controller.NewContext(w.unsecured, &catcher);
            ASSERT_EQ(
                ec->SendMessage(Protocols::kSecureChannel, c.opcode, ByteSpan(c.payload.data(), c.payload.size())),
                CHIP_NO_ERROR);
            w.Settle();
            EXPECT_EQ(catcher.statuses, 1) << c.what;
            EXPECT_EQ(catcher.last.general, GeneralStatusCode::kFailure) << c.what;
            EXPECT_EQ(catcher.last.protocolCode, (uint16_t)ProtocolCode::kInvalidParameter) << c.what;
            EXPECT_EQ(w.deviceOutcome.errors, 1) << c.what;
            // HandleRequest decodes before it allocates, so a damaged request never gets as far as
            // reserving a session.
            EXPECT_EQ(w.deviceSessions.SecureSessionCount(), 0u) << c.what;
        }
    });
}

}  // namespace
