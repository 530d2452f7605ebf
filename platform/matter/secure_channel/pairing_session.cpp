/**
 * @file pairing_session.cpp
 * The common ending of PASE and CASE.
 */
#include "secure_channel/pairing_session.h"

namespace chip {

using namespace SecureChannel;

// With `attemptOpen` false the prepared session is not expired, but its handle is still dropped
// and the exchange aborted.
void PairingSession::ClearPairing(bool attemptOpen) {
    if(mSessions != nullptr && mSecureSession.IsValid() && attemptOpen) mSessions->ExpireSession(mSecureSession);
    mSecureSession = SessionHandle();
    ReleaseExchange(false);
}

void PairingSession::TakeExchange(Messaging::ExchangeContext* ec) {
    mExchange = ec;
    ec->SetDelegate(this);
}

void PairingSession::ReleaseExchange(bool graceful) {
    if(mExchange == nullptr) return;
    Messaging::ExchangeContext* ec = mExchange;
    // The member and the delegate are cleared before the exchange is ended, so ending it cannot
    // call back into this object or release it twice.
    mExchange = nullptr;
    ec->SetDelegate(nullptr);
    if(graceful) {
        ec->Close();
    } else {
        ec->Abort();
    }
}

CHIP_ERROR PairingSession::SendHandshake(uint8_t opcode, ByteSpan payload) {
    if(mExchange == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    return mExchange->SendMessage(Protocols::kSecureChannel, opcode, payload, Messaging::kSendFlagExpectResponse);
}

void PairingSession::SendStatus(GeneralStatusCode general, ProtocolCode code) {
    if(mExchange == nullptr) return;
    uint8_t status[StatusReport::kLength];
    SessionStatus(general, code).Encode(status);
    // Unlike SendHandshake, no response is requested, as a status ends the conversation. The send
    // result is ignored.
    mExchange->SendMessage(Protocols::kSecureChannel, Opcode::kStatusReport, ByteSpan(status));
}

void PairingSession::Established() {
    // Copied first because Clear wipes the attempt's state. The delegate is called last, when this
    // object is already free for another attempt.
    SessionHandle established = mSecureSession;
    SessionEstablishmentDelegate* delegate = mDelegate;
    mSecureSession = SessionHandle();  // it belongs to its users now: clearing must not expire it
    ReleaseExchange(true);
    Clear();
    if(delegate != nullptr) delegate->OnSessionEstablished(established);
}

void PairingSession::Failed(CHIP_ERROR error, ProtocolCode code, bool sendStatus) {
    if(sendStatus) {
        SendStatus(GeneralStatusCode::kFailure, code);
        // Closing must precede Clear: ClearPairing aborts an exchange that is still held, which
        // could drop the status just queued.
        ReleaseExchange(true);
    }
    SessionEstablishmentDelegate* delegate = mDelegate;
    Clear();
    if(delegate != nullptr) delegate->OnSessionEstablishmentError(error);
}

void PairingSession::OnExchangeClosing(Messaging::ExchangeContext* ec) {
    // A notice about some other exchange leaves the current one in place.
    if(ec == mExchange) mExchange = nullptr;
}

}  // namespace chip
