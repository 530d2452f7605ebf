/**
 * @file commissioning_window_manager.cpp
 * Window timer, PASE attempts and the routing of handshakes.
 */
#include "server/commissioning_window_manager.h"

#include <string.h>

namespace chip {

using namespace SecureChannel;

// Decides which incoming handshakes this node answers: PASE while a commissioning window is open,
// CASE at other times too. Init prepares the CASE responder and registers for secure channel
// messages; OnUnsolicitedMessageReceived then hands a first message to mPase or mCase if that
// responder is waiting. Results come back by separate callbacks, PASE to this object and CASE to
// mCaseOutcome, and they re-arm the responder or close the window. The window ends by timer, by
// too many failed attempts or by an explicit close.
CHIP_ERROR CommissioningWindowManager::Init(SessionManager* sessions, Messaging::ExchangeManager* exchanges,
                                            System::Layer* layer, app::FailSafeContext* failSafe,
                                            CASEFabricProvider* fabrics, Delegate* delegate) {
    mSessions = sessions;
    mExchanges = exchanges;
    mLayer = layer;
    mFailSafe = failSafe;
    mFabrics = fabrics;
    mDelegate = delegate;
    mCaseOutcome.owner = this;
    mOpen = false;
    ArmCase();
    return exchanges->RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel, this);
}

void CommissioningWindowManager::Shutdown() {
    CloseCommissioningWindow();
    mCase.Clear();
    if(mExchanges != nullptr) mExchanges->UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kSecureChannel);
}

void CommissioningWindowManager::ArmPase() {
    mPase.WaitForPairing(*mSessions, mVerifier.verifier, mVerifier.iterations,
                         ByteSpan(mVerifier.salt, mVerifier.saltLength), SessionParameters(), this);
}

void CommissioningWindowManager::ArmCase() {
    if(mSessions != nullptr)
        mCase.PrepareForSessionEstablishment(*mSessions, mFabrics, SessionParameters(), &mCaseOutcome);
}

CHIP_ERROR CommissioningWindowManager::OpenBasicCommissioningWindow(const PasscodeVerifier& verifier,
                                                                    uint32_t seconds) {
    if(mLayer == nullptr || seconds == 0) return CHIP_ERROR_INCORRECT_STATE;
    if(verifier.iterations == 0 || verifier.saltLength < kPBKDFMinSaltLength) return CHIP_ERROR_INVALID_ARGUMENT;
    mVerifier = verifier;
    // Widened before multiplying: in 32 bits, 4294968 seconds times 1000 would wrap to 704
    // milliseconds.
    CHIP_ERROR err = mLayer->StartTimer((uint64_t)seconds * 1000, OnWindowTimeout, this);
    if(err != CHIP_NO_ERROR) return err;
    bool wasOpen = mOpen;
    mOpen = true;
    // The failure count is reset only when a closed window opens, so repeating the call on an open
    // one does not grant more passcode guesses.
    if(!wasOpen) {
        mFailedAttempts = 0;
        mPaseBusy = false;
        ArmPase();
        if(mDelegate != nullptr) mDelegate->OnCommissioningWindowOpened();
    }
    return CHIP_NO_ERROR;
}

void CommissioningWindowManager::CloseCommissioningWindow() {
    if(!mOpen) return;
    // Cleared first, so an establishment error reported from here on is ignored and cannot re-arm
    // PASE, and a nested close returns at once.
    mOpen = false;
    if(mLayer != nullptr) mLayer->CancelTimer(OnWindowTimeout, this);
    mPase.Clear();
    if(mDelegate != nullptr) mDelegate->OnCommissioningWindowClosed();
}

// Static because the layer takes a plain function; appState is the `this` given to StartTimer.
void CommissioningWindowManager::OnWindowTimeout(System::Layer*, void* appState) {
    CommissioningWindowManager* self = static_cast<CommissioningWindowManager*>(appState);
    self->CloseCommissioningWindow();
    // What a commissioner left half done goes with the window.
    if(self->mFailSafe != nullptr && self->mFailSafe->IsFailSafeArmed()) self->mFailSafe->ForceFailSafeTimerExpiry();
}

CHIP_ERROR CommissioningWindowManager::OnUnsolicitedMessageReceived(const PayloadHeader& header, SessionHandle,
                                                                    Messaging::ExchangeDelegate*& delegate) {
    if(header.opcode == Opcode::kPBKDFParamRequest) {
        // Only an open window with no commissioner yet takes a new PASE attempt, one at a time.
        if(!mOpen || mPaseBusy || !mPase.IsWaitingForPairing()) return CHIP_ERROR_INCORRECT_STATE;
        delegate = &mPase;
        return CHIP_NO_ERROR;
    }
    if(header.opcode == Opcode::kCASE_Sigma1) {
        // A responder left idle is armed again here. If it is still not waiting afterwards, a
        // handshake is under way or arming failed, and the message is refused.
        if(mCase.IsIdle()) ArmCase();
        if(!mCase.IsWaitingForSigma1()) return CHIP_ERROR_INCORRECT_STATE;  // one handshake at a time
        delegate = &mCase;
        return CHIP_NO_ERROR;
    }
    return CHIP_ERROR_INVALID_ARGUMENT;  // acknowledged, otherwise ignored
}

void CommissioningWindowManager::OnSessionEstablished(SessionHandle session) {
    // Stays set until a closed window is opened again, so no second commissioner can start PASE
    // beside the first.
    mPaseBusy = true;
    mFailedAttempts = 0;
    if(mDelegate != nullptr) mDelegate->OnSessionEstablished(session, SecureSessionType::kPASE);
}

void CommissioningWindowManager::OnSessionEstablishmentError(CHIP_ERROR) {
    if(!mOpen) return;
    // Guessing passcodes gets a commissioner only so far.
    if(++mFailedAttempts >= kMaxFailedPaseAttempts) {
        CloseCommissioningWindow();
        return;
    }
    ArmPase();
}

// CASE results have their own receiver, so failed CASE handshakes do not count as passcode
// attempts. The responder is ready again before the delegate is told.
void CommissioningWindowManager::CaseOutcome::OnSessionEstablished(SessionHandle session) {
    owner->ArmCase();
    if(owner->mDelegate != nullptr) owner->mDelegate->OnSessionEstablished(session, SecureSessionType::kCASE);
}

void CommissioningWindowManager::CaseOutcome::OnSessionEstablishmentError(CHIP_ERROR) { owner->ArmCase(); }

}  // namespace chip
