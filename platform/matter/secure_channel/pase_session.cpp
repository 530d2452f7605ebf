/**
 * @file pase_session.cpp
 * The PASE handshake: PBKDF parameters, SPAKE2+ shares and confirmations,
 * then the session keys from the shared secret.
 */
#include "secure_channel/pase_session.h"

#include <string.h>

#include "secure_channel/status_report.h"

namespace chip {

using namespace SecureChannel;

namespace {

// First input of the transcript hash in both roles. It is hashed without the terminating zero; if
// the two nodes differed here, their digests and then their confirmations would not match.
const char kContextPrefix[] = "CHIP PAKE V1 Commissioning";
// Size of the stack buffer for each outgoing message. Pake2, for example, carries 65 + 32 = 97
// bytes of values plus their TLV framing.
constexpr size_t kMaxPaseMessage = 256;

}  // namespace

CHIP_ERROR Spake2pVerifier::Deserialize(ByteSpan serialized) {
    // Exactly 32 + 65 = 97 bytes are accepted. The test comes before the copies, so a wrong length
    // leaves the old verifier untouched.
    if(serialized.size() != sizeof(w0) + sizeof(L)) return CHIP_ERROR_INVALID_ARGUMENT;
    memcpy(w0, serialized.data(), sizeof(w0));
    memcpy(L, serialized.data() + sizeof(w0), sizeof(L));
    return CHIP_NO_ERROR;
}

void PASESession::Clear() {
    // Expires the reserved session only while an attempt is under way. In kIdle the handle is left
    // alone, so calling Clear again does not expire it a second time.
    if(mSessions != nullptr && mSecureSession.IsValid() && mState != State::kIdle)
        mSessions->ExpireSession(mSecureSession);
    if(mExchange != nullptr) {
        Messaging::ExchangeContext* ec = mExchange;
        // The member is emptied and the delegate detached before Abort, so that nothing the abort
        // sets off comes back to this object through the exchange.
        mExchange = nullptr;
        ec->SetDelegate(nullptr);
        ec->Abort();
    }
    mSpake.Clear();
    mContext.Clear();
    // Wipes the passcode and what was derived from it. The verifier goes too, so a responder needs
    // a new WaitForPairing before it can answer again.
    memset(mW0, 0, sizeof(mW0));
    memset(mW1, 0, sizeof(mW1));
    memset(&mVerifier, 0, sizeof(mVerifier));
    mPasscode = 0;
    mState = State::kIdle;
}

CHIP_ERROR PASESession::WaitForPairing(SessionManager& sessions, const Spake2pVerifier& verifier, uint32_t iterations,
                                       ByteSpan salt, const SessionParameters& local,
                                       SessionEstablishmentDelegate* delegate) {
    // Refused before Clear, so bad arguments do not disturb an attempt already running. The upper
    // limit also keeps the copy into mSalt within its 32 bytes.
    if(salt.size() < kPBKDFMinSaltLength || salt.size() > kPBKDFMaxSaltLength || iterations == 0)
        return CHIP_ERROR_INVALID_ARGUMENT;
    // Has to come before the assignments: Clear wipes mVerifier and would destroy the value just
    // stored.
    Clear();
    mSessions = &sessions;
    mDelegate = delegate;
    mVerifier = verifier;
    mIterations = iterations;
    memcpy(mSalt, salt.data(), salt.size());
    mSaltLength = salt.size();
    mLocalParams = local;
    // No exchange or secure session is held yet; both are acquired when the first request arrives.
    mState = State::kResponderWaitRequest;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PASESession::Pair(SessionManager& sessions, Messaging::ExchangeContext* exchange, uint32_t passcode,
                             const SessionParameters& local, SessionEstablishmentDelegate* delegate) {
    Clear();
    mSessions = &sessions;
    mDelegate = delegate;
    mPasscode = passcode;
    mLocalParams = local;
    TakeExchange(exchange);
    CHIP_ERROR err = sessions.AllocateSecureSession(mSecureSession);
    if(err != CHIP_NO_ERROR) return err;
    // hasPbkdfParameters keeps its default of false, which makes the responder send the salt and
    // iteration count that HandleResponse insists on.
    PbkdfParamRequest request;
    Crypto::DRBG_get_bytes(request.initiatorRandom, sizeof(request.initiatorRandom));
    request.initiatorSessionId = sessions.GetInfo(mSecureSession)->localSessionId;
    request.hasSessionParameters = true;
    request.sessionParameters = local;
    uint8_t buf[kMaxPaseMessage];
    MutableByteSpan out(buf);
    err = Encode(request, out);
    if(err != CHIP_NO_ERROR) return err;
    // The transcript is the prefix, the request and then the response, as encoded bytes. Encode
    // has already shrunk `out`, so no unused buffer space is hashed.
    mContext.Begin();
    mContext.AddData(ByteSpan((const uint8_t*)kContextPrefix, sizeof(kContextPrefix) - 1));
    AddToContext(out);
    // Set before sending, so that the answer is matched against the state that expects it.
    mState = State::kInitiatorWaitResponse;
    return SendHandshake(Opcode::kPBKDFParamRequest, out);
}

void PASESession::AddToContext(ByteSpan message) { mContext.AddData(message); }

CHIP_ERROR PASESession::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                          ByteSpan payload) {
    // A waiting responder has no exchange of its own and adopts the one its first message came on.
    // Later messages must arrive on that same exchange.
    if(mState == State::kResponderWaitRequest && mExchange == nullptr) TakeExchange(ec);
    if(ec != mExchange || header.protocolId != Protocols::kSecureChannel) return CHIP_ERROR_INCORRECT_STATE;
    if(header.opcode == Opcode::kStatusReport && mState != State::kInitiatorWaitStatus) {
        Failed(CHIP_ERROR_INTERNAL, ProtocolCode::kInvalidParameter, false);  // the peer gave up
        return CHIP_NO_ERROR;
    }
    // Each state except kIdle has one row, with the one opcode it accepts; a new step needs its
    // own row. A Pake1 that arrives in kResponderWaitRequest matches none, and the attempt fails.
    static const HandshakeStep<PASESession, State> kSteps[] = {
        {State::kResponderWaitRequest, Opcode::kPBKDFParamRequest, &PASESession::HandleRequest},
        {State::kResponderWaitPake1, Opcode::kPASE_Pake1, &PASESession::HandlePake1},
        {State::kResponderWaitPake3, Opcode::kPASE_Pake3, &PASESession::HandlePake3},
        {State::kInitiatorWaitResponse, Opcode::kPBKDFParamResponse, &PASESession::HandleResponse},
        {State::kInitiatorWaitPake2, Opcode::kPASE_Pake2, &PASESession::HandlePake2},
        {State::kInitiatorWaitStatus, Opcode::kStatusReport, &PASESession::HandleStatus},
    };
    // Copied because the handlers change mState. The error handling below needs the state in which
    // the message arrived.
    State state = mState;
    CHIP_ERROR err = RunHandshakeStep(this, state, kSteps, header.opcode, payload);
    if(err == CHIP_ERROR_INCORRECT_STATE && state == State::kIdle) return err;
    // The failure is dealt with here, so the exchange layer gets success. A failure while waiting
    // for the final status passes false, as for a status report or a timeout.
    if(err != CHIP_NO_ERROR) Failed(err, ProtocolCode::kInvalidParameter, state != State::kInitiatorWaitStatus);
    return CHIP_NO_ERROR;
}

CHIP_ERROR PASESession::HandleRequest(ByteSpan payload) {
    PbkdfParamRequest request;
    CHIP_ERROR err = Decode(payload, request);
    if(err != CHIP_NO_ERROR) return err;
    // Only passcode id 0 is served; the one verifier held here belongs to it.
    if(request.passcodeId != 0) return CHIP_ERROR_INVALID_ARGUMENT;
    mPeerSessionId = request.initiatorSessionId;
    if(request.hasSessionParameters) mPeerParams = request.sessionParameters;
    // Reserved before the answer is built, because the answer carries the new session's local id.
    err = mSessions->AllocateSecureSession(mSecureSession);
    if(err != CHIP_NO_ERROR) return err;
    PbkdfParamResponse response;
    memcpy(response.initiatorRandom, request.initiatorRandom, sizeof(response.initiatorRandom));
    Crypto::DRBG_get_bytes(response.responderRandom, sizeof(response.responderRandom));
    response.responderSessionId = mSessions->GetInfo(mSecureSession)->localSessionId;
    // The parameters are sent only if the initiator lacks them. Iterations and salt are filled in
    // either way, and Encode leaves them out when this is false.
    response.hasPbkdfParameters = !request.hasPbkdfParameters;
    response.iterations = mIterations;
    memcpy(response.salt, mSalt, mSaltLength);
    response.saltLength = mSaltLength;
    response.hasSessionParameters = true;
    response.sessionParameters = mLocalParams;
    uint8_t buf[kMaxPaseMessage];
    MutableByteSpan out(buf);
    err = Encode(response, out);
    if(err != CHIP_NO_ERROR) return err;
    mContext.Begin();
    mContext.AddData(ByteSpan((const uint8_t*)kContextPrefix, sizeof(kContextPrefix) - 1));
    // The payload is hashed as received, not encoded again, so that unknown fields or another
    // encoding still give the initiator's digest.
    AddToContext(payload);
    AddToContext(out);
    uint8_t context[Crypto::kSHA256_Hash_Length];
    MutableByteSpan contextSpan(context);
    err = mContext.GetDigest(contextSpan);
    // Seeding SPAKE2+ with the digest ties the confirmations to both parameter messages: if one
    // was changed on the way, the two sides disagree later.
    if(err == CHIP_NO_ERROR) err = mSpake.Init(context, sizeof(context));
    if(err == CHIP_NO_ERROR) err = mSpake.BeginVerifier(mVerifier.w0, mVerifier.L);
    if(err != CHIP_NO_ERROR) return err;
    mState = State::kResponderWaitPake1;
    return SendHandshake(Opcode::kPBKDFParamResponse, out);
}

CHIP_ERROR PASESession::HandlePake1(ByteSpan payload) {
    Pake1 pake1;
    CHIP_ERROR err = Decode(payload, pake1);
    if(err != CHIP_NO_ERROR) return err;
    Pake2 pake2;
    // Yields both the responder's share and its confirmation, so the responder confirms first and
    // the initiator's proof follows in Pake3.
    err = mSpake.ComputeRoundTwo(pake1.pA, pake2.pB, pake2.cB);
    if(err != CHIP_NO_ERROR) return err;
    uint8_t buf[kMaxPaseMessage];
    MutableByteSpan out(buf);
    err = Encode(pake2, out);
    if(err != CHIP_NO_ERROR) return err;
    mState = State::kResponderWaitPake3;
    return SendHandshake(Opcode::kPASE_Pake2, out);
}

CHIP_ERROR PASESession::HandlePake3(ByteSpan payload) {
    Pake3 pake3;
    CHIP_ERROR err = Decode(payload, pake3);
    // The initiator's proof must hold before any keys are activated on this side.
    if(err == CHIP_NO_ERROR) err = mSpake.KeyConfirm(pake3.cA);
    if(err != CHIP_NO_ERROR) return err;
    return Activate(false);
}

CHIP_ERROR PASESession::HandleResponse(ByteSpan payload) {
    PbkdfParamResponse response;
    CHIP_ERROR err = Decode(payload, response);
    if(err != CHIP_NO_ERROR) return err;
    // Pair never claims to have the parameters already, and without them w0 and w1 cannot be
    // computed.
    if(!response.hasPbkdfParameters) return CHIP_ERROR_INVALID_ARGUMENT;
    mPeerSessionId = response.responderSessionId;
    if(response.hasSessionParameters) mPeerParams = response.sessionParameters;
    // Must follow the request that Pair hashed; HandleRequest adds the two in the same order.
    AddToContext(payload);
    uint8_t context[Crypto::kSHA256_Hash_Length];
    MutableByteSpan contextSpan(context);
    err = mContext.GetDigest(contextSpan);
    // Turns the passcode into the two SPAKE2+ scalars with the salt and iteration count the
    // responder sent. The steps after it run only while err is still success.
    if(err == CHIP_NO_ERROR)
        err = Crypto::Spake2p_P256_SHA256_HKDF_HMAC::ComputeW0W1(
            mPasscode, ByteSpan(response.salt, response.saltLength), response.iterations, mW0, mW1);
    if(err == CHIP_NO_ERROR) err = mSpake.Init(context, sizeof(context));
    if(err == CHIP_NO_ERROR) err = mSpake.BeginProver(mW0, mW1);
    Pake1 pake1;
    if(err == CHIP_NO_ERROR) err = mSpake.ComputeRoundOne(pake1.pA);
    if(err != CHIP_NO_ERROR) return err;
    uint8_t buf[kMaxPaseMessage];
    MutableByteSpan out(buf);
    err = Encode(pake1, out);
    if(err != CHIP_NO_ERROR) return err;
    mState = State::kInitiatorWaitPake2;
    return SendHandshake(Opcode::kPASE_Pake1, out);
}

CHIP_ERROR PASESession::HandlePake2(ByteSpan payload) {
    Pake2 pake2;
    CHIP_ERROR err = Decode(payload, pake2);
    if(err != CHIP_NO_ERROR) return err;
    Pake3 pake3;
    err = mSpake.ComputeRoundTwo(pake2.pB, nullptr, pake3.cA);
    // A wrong passcode shows up here. cA is already computed by then, but it is sent only if the
    // responder's confirmation checks out.
    if(err == CHIP_NO_ERROR) err = mSpake.KeyConfirm(pake2.cB);
    if(err != CHIP_NO_ERROR) return err;
    uint8_t buf[kMaxPaseMessage];
    MutableByteSpan out(buf);
    err = Encode(pake3, out);
    if(err != CHIP_NO_ERROR) return err;
    mState = State::kInitiatorWaitStatus;
    return SendHandshake(Opcode::kPASE_Pake3, out);
}

CHIP_ERROR PASESession::HandleStatus(ByteSpan payload) {
    StatusReport status;
    CHIP_ERROR err = status.Decode(payload);
    if(err != CHIP_NO_ERROR) return err;
    if(!status.IsSuccess()) return CHIP_ERROR_INVALID_ARGUMENT;
    // The initiator activates only after the responder reports success, and the responder does
    // that once its own session is active.
    return Activate(true);
}

CHIP_ERROR PASESession::Activate(bool initiator) {
    uint8_t ke[16];
    size_t keLength = sizeof(ke);
    CHIP_ERROR err = mSpake.GetKeys(ke, keLength);
    CryptoContext keys;
    if(err == CHIP_NO_ERROR)
        err = keys.InitFromSecret(ByteSpan(ke, keLength), ByteSpan(),
                                  initiator ? CryptoContext::Role::kInitiator : CryptoContext::Role::kResponder);
    // Wiped whether or not the key setup worked, and before any early return.
    memset(ke, 0, sizeof(ke));
    // The secure session takes over the peer address of the unsecured one, so the exchange must
    // still be held at this point.
    const SessionInfo* unsecured = mSessions->GetInfo(mExchange->GetSession());
    if(err == CHIP_NO_ERROR && unsecured == nullptr) err = CHIP_ERROR_INCORRECT_STATE;
    if(err == CHIP_NO_ERROR)
        err = mSessions->ActivateSecureSession(mSecureSession, SecureSessionType::kPASE, mPeerSessionId,
                                               kUndefinedNodeId, kUndefinedNodeId, kUndefinedFabricIndex,
                                               unsecured->peerAddress, mPeerParams.mrp, keys);
    keys.Clear();
    if(err != CHIP_NO_ERROR) return err;
    // The initiator activates its side when it reads this.
    if(!initiator) SendStatus(GeneralStatusCode::kSuccess, ProtocolCode::kSessionEstablishmentSuccess);
    // Comes last, when the session is active and the status has been handed over, so the delegate
    // is told about a session that is ready.
    Established();
    return CHIP_NO_ERROR;
}

void PASESession::OnResponseTimeout(Messaging::ExchangeContext*) {
    // Ends the attempt as for a status report from the peer: the last argument is false, and the
    // delegate hears of an error.
    Failed(CHIP_ERROR_INTERNAL, ProtocolCode::kInvalidParameter, false);
}

}  // namespace chip
