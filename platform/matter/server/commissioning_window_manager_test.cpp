/*
 * Runs PASE attempts between two test nodes against a CommissioningWindowManager, and moves the
 * clock by hand to reach the time limits of the window and the fail-safe. World wires the window,
 * the fail-safe and a CASE provider without fabrics to the device side. One Events object serves
 * as delegate to both, so the tests read what happened from its counters. World's constructor also
 * computes the passcode verifier, which has to exist before a window can be opened. The last test
 * uses the same World but drives the fail-safe alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "secure_channel/pairing_test_support.h"
#include "server/commissioning_window_manager.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace matter_test;
using pairing_test::Outcome;

constexpr uint32_t kPasscode = 20202021;
const char kSalt[] = "SPAKE2P Key Salt";

struct Events : CommissioningWindowManager::Delegate, FailSafeContext::Delegate {
    int opened = 0, closed = 0, pase = 0, expired = 0;
    FabricIndex expiredFabric = 0;
    bool expiredAfterAddNoc = false;
    void OnCommissioningWindowOpened() override { opened++; }
    void OnCommissioningWindowClosed() override { closed++; }
    // Adds 1 for a PASE session and 0 for another type, so a CASE session would leave the count
    // unchanged.
    void OnSessionEstablished(SessionHandle, SecureSessionType type) override {
        pase += type == SecureSessionType::kPASE;
    }
    void OnFailSafeTimerExpired(FabricIndex fabric, bool addNoc, bool) override {
        expired++;
        expiredFabric = fabric;
        expiredAfterAddNoc = addNoc;
    }
};

struct NoFabrics : CASEFabricProvider {
    size_t FabricCount() override { return 0; }
    const CASEFabric* FabricAt(size_t) override { return nullptr; }
};

struct World : TwoNodes {
    Events events;
    NoFabrics fabrics;
    FailSafeContext failSafe;
    CommissioningWindowManager window;
    CommissioningWindowManager::PasscodeVerifier verifier;

    World() {
        failSafe.Init(&layer, &events);
        window.Init(&deviceSessions, &device, &layer, &failSafe, &fabrics, &events);
        // The device gets only this verifier; the passcode itself is used by the controller in
        // Attempt. The length 16 leaves out the terminating zero of kSalt. Salt and iteration
        // count must equal the ones stored below, or even the right passcode would fail.
        Crypto::Spake2p_P256_SHA256_HKDF_HMAC::ComputeVerifier(kPasscode, ByteSpan((const uint8_t*)kSalt, 16), 1000,
                                                               verifier.verifier.w0, verifier.verifier.L);
        verifier.iterations = 1000;
        memcpy(verifier.salt, kSalt, 16);
        verifier.saltLength = 16;
    }
    /* One commissioner's PASE attempt; true if it got a session. */
    bool Attempt(uint32_t passcode) {
        SessionHandle unsecured;
        controllerSessions.CreateUnsecuredSession(Address(1), unsecured);
        PASESession pase;
        Outcome outcome;
        pase.Pair(controllerSessions, controller.NewContext(unsecured, nullptr), passcode,
                  SecureChannel::SessionParameters(), &outcome);
        Settle(30);
        // Ends the controller's side only, and does so while outcome, the delegate given to Pair,
        // still exists. What the device remembers of the attempt stays.
        pase.Clear();
        Settle(5);
        return outcome.established == 1;
    }
};

TEST(CommissioningWindowTest, OneCommissionerGetsPaseWhileTheWindowIsOpen) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        EXPECT_FALSE(w.Attempt(kPasscode)) << "closed window";
        ASSERT_EQ(w.window.OpenBasicCommissioningWindow(w.verifier), CHIP_NO_ERROR);
        EXPECT_EQ(w.events.opened, 1);
        EXPECT_FALSE(w.Attempt(kPasscode + 1)) << "wrong passcode";
        EXPECT_TRUE(w.window.IsCommissioningWindowOpen()) << "a wrong passcode leaves the window open";
        EXPECT_TRUE(w.Attempt(kPasscode));
        EXPECT_EQ(w.events.pase, 1);
        EXPECT_FALSE(w.Attempt(kPasscode)) << "one commissioner at a time";
        w.window.OnCommissioningComplete();
        EXPECT_FALSE(w.window.IsCommissioningWindowOpen());
        EXPECT_EQ(w.events.closed, 1);
    });
}

TEST(CommissioningWindowTest, TooManyWrongPasscodesOrTheTimeoutCloseIt) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        ASSERT_EQ(w.window.OpenBasicCommissioningWindow(w.verifier), CHIP_NO_ERROR);
        // Passcode 1 is wrong, so this makes 20 failed attempts, the limit at which the window
        // closes itself.
        for(int i = 0; i < CommissioningWindowManager::kMaxFailedPaseAttempts; i++) EXPECT_FALSE(w.Attempt(1));
        EXPECT_FALSE(w.window.IsCommissioningWindowOpen());
        EXPECT_FALSE(w.Attempt(kPasscode)) << "even the right passcode, once closed";

        // Open again; the fail-safe armed meanwhile goes with the window when it times out.
        ASSERT_EQ(w.window.OpenBasicCommissioningWindow(w.verifier), CHIP_NO_ERROR);
        ASSERT_EQ(w.failSafe.ArmFailSafe(0, 60), CHIP_NO_ERROR);
        w.failSafe.DisarmFailSafe();
        ASSERT_EQ(w.failSafe.ArmFailSafe(0, 900), CHIP_NO_ERROR);
        // The window was opened for the default 900 s and no attempt has moved the clock since. At
        // 899 s it must still be open, and the next 1000 ms bring it to the limit.
        w.layer.Advance(899 * 1000);
        EXPECT_TRUE(w.window.IsCommissioningWindowOpen());
        w.layer.Advance(1000);
        EXPECT_FALSE(w.window.IsCommissioningWindowOpen());
        EXPECT_EQ(w.events.expired, 1);
    });
}

TEST(FailSafeTest, ExpiryUndoesDisarmKeepsAndOthersWait) {
    OnChip([] {
        auto world = std::make_unique<World>();
        World& w = *world;
        // The steps share one World, so each starts from the state and clock the step before it
        // left, and `expired` is the running total. Their order therefore matters.
        struct Step {
            const char* what;
            std::function<void(World&)> act;
            int expired;
        } steps[] = {
            {"armed for 60 s: nothing before",
             [](World& x) {
                 x.failSafe.ArmFailSafe(0, 60);
                 x.layer.Advance(59000);
             },
             0},
            {"re-armed, it runs on",
             [](World& x) {
                 // Comes at 59 s and moves the deadline from 60 s to 119 s. The clock then reaches
                 // 118 s, one second short of it.
                 x.failSafe.ArmFailSafe(0, 60);
                 x.layer.Advance(59000);
             },
             0},
            {"another fabric may not take it",
             [](World& x) { EXPECT_EQ(x.failSafe.ArmFailSafe(3, 60), CHIP_ERROR_INCORRECT_STATE); }, 0},
            {"AddNOC then expiry",
             [](World& x) {
                 // One second of the arming is left, so advancing by two passes the deadline.
                 x.failSafe.SetAddNocCommandInvoked(2);
                 x.layer.Advance(2000);
             },
             1},
            {"armed and disarmed: no expiry",
             [](World& x) {
                 x.failSafe.ArmFailSafe(1, 10);
                 x.failSafe.DisarmFailSafe();
                 x.layer.Advance(20000);
             },
             1},
            {"zero seconds expires at once",
             [](World& x) {
                 x.failSafe.ArmFailSafe(1, 10);
                 x.failSafe.ArmFailSafe(1, 0);
             },
             2},
            {"re-arming cannot keep it past 900 s",
             [](World& x) {
                 // Each round re-arms for 60 s and advances 50 s, so no single arming runs out and
                 // only the 900 s limit can end it. The 20 rounds cover 1000 s; what follows the
                 // expiry is a new arming, too short to expire again, hence one more expiry in
                 // total.
                 for(int i = 0; i < 20; i++) {
                     x.failSafe.ArmFailSafe(1, 60);
                     x.layer.Advance(50000);
                 }
             },
             3},
        };
        for(const auto& s : steps) {
            s.act(w);
            EXPECT_EQ(w.events.expired, s.expired) << s.what;
        }
        EXPECT_EQ(w.events.expiredFabric, 1);
    });
}

}  // namespace
