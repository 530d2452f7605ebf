/**
 * @file commissioning_window_manager.h
 * The commissioning window and the secure channel's entry point. While the
 * window is open, a PBKDFParamRequest starts PASE with the node's verifier;
 * one commissioner at a time, and after too many failed attempts the window
 * closes. Sigma1 always goes to the CASE responder. The window closes when it
 * times out or commissioning completes. Runs on the stack's thread.
 */
#pragma once

#include <stdint.h>

#include "secure_channel/case_session.h"
#include "secure_channel/pase_session.h"
#include "server/fail_safe_context.h"

namespace chip {

class CommissioningWindowManager : public Messaging::UnsolicitedMessageHandler, public SessionEstablishmentDelegate {
public:
    static constexpr uint32_t kDefaultWindowSeconds = 900;
    static constexpr uint8_t kMaxFailedPaseAttempts = 20;

    /* What the node does when the window opens or closes, and when a session is established. */
    class Delegate {
    public:
        virtual void OnCommissioningWindowOpened() {}
        virtual void OnCommissioningWindowClosed() {}
        virtual void OnSessionEstablished(SessionHandle session, SecureSessionType type) = 0;

    protected:
        ~Delegate() = default;
    };

    struct PasscodeVerifier {
        Spake2pVerifier verifier;
        uint32_t iterations = 0;
        uint8_t salt[SecureChannel::kPBKDFMaxSaltLength];
        size_t saltLength = 0;
    };

    CHIP_ERROR Init(SessionManager* sessions, Messaging::ExchangeManager* exchanges, System::Layer* layer,
                    app::FailSafeContext* failSafe, CASEFabricProvider* fabrics, Delegate* delegate);
    void Shutdown();
    /* Opens (or keeps open, restarting its timer) the window for `seconds`. */
    CHIP_ERROR OpenBasicCommissioningWindow(const PasscodeVerifier& verifier, uint32_t seconds = kDefaultWindowSeconds);
    void CloseCommissioningWindow();
    /* CommissioningComplete was accepted: the window's work is done. */
    void OnCommissioningComplete() { CloseCommissioningWindow(); }
    bool IsCommissioningWindowOpen() const { return mOpen; }
    uint8_t FailedPaseAttempts() const { return mFailedAttempts; }

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, SessionHandle session,
                                            Messaging::ExchangeDelegate*& delegate) override;
    void OnSessionEstablished(SessionHandle session) override;
    void OnSessionEstablishmentError(CHIP_ERROR error) override;

private:
    /* CASE outcomes come here, apart from PASE's. */
    struct CaseOutcome : SessionEstablishmentDelegate {
        CommissioningWindowManager* owner = nullptr;
        void OnSessionEstablished(SessionHandle session) override;
        void OnSessionEstablishmentError(CHIP_ERROR) override;
    };
    static void OnWindowTimeout(System::Layer* layer, void* appState);
    void ArmPase();
    void ArmCase();

    SessionManager* mSessions = nullptr;
    Messaging::ExchangeManager* mExchanges = nullptr;
    System::Layer* mLayer = nullptr;
    app::FailSafeContext* mFailSafe = nullptr;
    CASEFabricProvider* mFabrics = nullptr;
    Delegate* mDelegate = nullptr;
    PASESession mPase;
    CASESession mCase;
    CaseOutcome mCaseOutcome;
    PasscodeVerifier mVerifier;
    bool mOpen = false;
    bool mPaseBusy = false;  // a PASE session was established: no second commissioner
    uint8_t mFailedAttempts = 0;
};

}  // namespace chip
