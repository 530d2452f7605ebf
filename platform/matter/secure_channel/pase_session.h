/**
 * @file pase_session.h
 * Passcode-authenticated session establishment (PASE), both roles. The
 * responder waits with the node's SPAKE2+ verifier; the initiator (a
 * commissioner) knows the passcode. Messages travel on one exchange of an
 * unsecured session; on success the secure session is activated and the
 * delegate told. Any bad or out-of-order message fails the attempt with a
 * status report and leaves every other session alone.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/chip_crypto.h"
#include "messaging/exchange_manager.h"
#include "secure_channel/pairing_session.h"
#include "secure_channel/pase_messages.h"
#include "secure_channel/session_parameters.h"

namespace chip {

/* The node's passcode verifier: w0 (32 bytes) then L (65 bytes). */
struct Spake2pVerifier {
    uint8_t w0[Crypto::kP256_FE_Length];
    uint8_t L[Crypto::kP256_Point_Length];
    CHIP_ERROR Deserialize(ByteSpan serialized);
};

class PASESession : public PairingSession {
public:
    /* Responder: answers the next PBKDFParamRequest handed to it with OnMessageReceived. */
    CHIP_ERROR WaitForPairing(SessionManager& sessions, const Spake2pVerifier& verifier, uint32_t iterations,
                              ByteSpan salt, const SecureChannel::SessionParameters& local,
                              SessionEstablishmentDelegate* delegate);
    /* Initiator: starts on `exchange` (on an unsecured session to the node). */
    CHIP_ERROR Pair(SessionManager& sessions, Messaging::ExchangeContext* exchange, uint32_t passcode,
                    const SecureChannel::SessionParameters& local, SessionEstablishmentDelegate* delegate);
    /* Drops the attempt (no message is sent) and frees what it holds. */
    void Clear() override;
    bool IsIdle() const { return mState == State::kIdle; }
    /* Ready for a PBKDFParamRequest, no attempt under way. */
    bool IsWaitingForPairing() const { return mState == State::kResponderWaitRequest && mExchange == nullptr; }

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;

private:
    enum class State : uint8_t {
        kIdle,
        kResponderWaitRequest,
        kResponderWaitPake1,
        kResponderWaitPake3,
        kInitiatorWaitResponse,
        kInitiatorWaitPake2,
        kInitiatorWaitStatus,
    };

    CHIP_ERROR HandleRequest(ByteSpan payload);
    CHIP_ERROR HandlePake1(ByteSpan payload);
    CHIP_ERROR HandlePake3(ByteSpan payload);
    CHIP_ERROR HandleResponse(ByteSpan payload);
    CHIP_ERROR HandlePake2(ByteSpan payload);
    CHIP_ERROR HandleStatus(ByteSpan payload);
    CHIP_ERROR Activate(bool initiator);
    void AddToContext(ByteSpan message);

    State mState = State::kIdle;
    SecureChannel::SessionParameters mLocalParams;
    SecureChannel::SessionParameters mPeerParams;
    uint16_t mPeerSessionId = 0;
    Crypto::Spake2p_P256_SHA256_HKDF_HMAC mSpake;
    Crypto::Hash_SHA256_stream mContext;
    Spake2pVerifier mVerifier;
    uint32_t mPasscode = 0;
    uint32_t mIterations = 0;
    uint8_t mSalt[SecureChannel::kPBKDFMaxSaltLength];
    size_t mSaltLength = 0;
    uint8_t mW0[Crypto::kP256_FE_Length];
    uint8_t mW1[Crypto::kP256_FE_Length];
};

}  // namespace chip
