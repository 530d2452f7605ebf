/**
 * @file pairing_session.h
 * What PASE and CASE share: the handshake's exchange, the secure session it
 * prepares, the delegate it reports to, and how it ends (established, or
 * failed with an optional status report to the peer).
 */
#pragma once

#include "messaging/exchange_manager.h"
#include "secure_channel/status_report.h"
#include "transport/session_manager.h"

namespace chip {

class SessionEstablishmentDelegate {
public:
    virtual void OnSessionEstablished(SessionHandle session) = 0;
    virtual void OnSessionEstablishmentError(CHIP_ERROR error) = 0;

protected:
    ~SessionEstablishmentDelegate() = default;
};

/* One step of a handshake: in `state`, message `opcode` is handled by `handle`. */
template <typename Session, typename State>
struct HandshakeStep {
    State state;
    uint8_t opcode;
    CHIP_ERROR (Session::*handle)(ByteSpan);
};

/* Runs the step for `state`: the handler's result, CHIP_ERROR_INVALID_ARGUMENT for another
 * message than the one expected, CHIP_ERROR_INCORRECT_STATE when nothing is expected. */
template <typename Session, typename State, size_t N>
CHIP_ERROR RunHandshakeStep(Session* session, State state, const HandshakeStep<Session, State> (&steps)[N],
                            uint8_t opcode, ByteSpan payload) {
    for(const auto& step : steps) {
        if(step.state == state)
            return step.opcode == opcode ? (session->*step.handle)(payload) : CHIP_ERROR_INVALID_ARGUMENT;
    }
    return CHIP_ERROR_INCORRECT_STATE;
}

class PairingSession : public Messaging::ExchangeDelegate {
public:
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

protected:
    ~PairingSession() = default;
    /* Forgets the attempt: the prepared session is expired, the exchange aborted. */
    void ClearPairing(bool attemptOpen);
    void TakeExchange(Messaging::ExchangeContext* ec);
    /* Lets go of the exchange: closed (what is owed is sent) or aborted. */
    void ReleaseExchange(bool graceful);
    CHIP_ERROR SendHandshake(uint8_t opcode, ByteSpan payload);
    void SendStatus(SecureChannel::GeneralStatusCode general, SecureChannel::ProtocolCode code);
    /* The session is ready: it passes to its users, the attempt is cleared, the delegate told. */
    void Established();
    /* The attempt failed: an optional failure status to the peer, then cleared and told. */
    void Failed(CHIP_ERROR error, SecureChannel::ProtocolCode code, bool sendStatus);
    /* Clears the derived session's own state. */
    virtual void Clear() = 0;

    SessionManager* mSessions = nullptr;
    Messaging::ExchangeContext* mExchange = nullptr;
    SessionEstablishmentDelegate* mDelegate = nullptr;
    SessionHandle mSecureSession;
};

}  // namespace chip
