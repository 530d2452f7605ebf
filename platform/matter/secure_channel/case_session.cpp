/**
 * @file case_session.cpp
 * The CASE handshake: ephemeral ECDH, the responder's and initiator's signed
 * and encrypted identities (TBSData and TBEData 2 and 3), the transcript hash
 * and the session keys.
 */
#include "secure_channel/case_session.h"

#include <string.h>

#include "secure_channel/status_report.h"
#include "secure_channel/tlv_fields.h"
#include "tlv/tlv_writer.h"

namespace chip {

using namespace SecureChannel;
using namespace TLV;

namespace {

// Runs both sides of the handshake. The initiator goes from EstablishSession through HandleSigma2
// to HandleStatus, the responder from PrepareForSessionEstablishment through HandleSigma1 to
// HandleSigma3, and both finish in Activate. OnMessageReceived chooses the handler by mState and
// turns errors into a failed handshake. Both sides must feed identical message bytes to
// mTranscript in the same order, and take each digest before adding the next message, or their
// keys differ. mScratch holds signed or encrypted data and is reused between steps; mBuffer holds
// the outgoing message and later the peer's rebuilt signed data.
constexpr size_t kRandomLength = 32;
constexpr size_t kResumptionIdLength = 16;
constexpr size_t kTagLength = 16;
// The array has a terminating zero that kNonceLength leaves out: 13 characters are used. A
// constant nonce is acceptable because its key is derived anew from each handshake's secret and
// transcript.
const uint8_t kSigma2Nonce[] = "NCASE_Sigma2N";
const uint8_t kSigma3Nonce[] = "NCASE_Sigma3N";
constexpr size_t kNonceLength = 13;

/* TBSData2 and TBSData3: the sender's certificates and both ephemeral keys, as signed. */
CHIP_ERROR EncodeTBSData(ByteSpan noc, ByteSpan icac, const uint8_t* senderKey, const uint8_t* receiverKey,
                         MutableByteSpan& out) {
    // Signer and verifier both call this and must get identical bytes, so a change to tags, order
    // or optional fields breaks verification against peers.
    TLVWriter w;
    w.Init(out);
    TLVType outer;
    CHIP_ERROR err = w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(1), noc);
    // An absent intermediate certificate is left out altogether, not written as an empty field.
    if(err == CHIP_NO_ERROR && !icac.empty()) err = w.Put(ContextTag(2), icac);
    // The sender's key comes first. The verifier therefore passes the peer's key here and its own
    // key second.
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(3), senderKey, Crypto::kP256_PublicKey_Length);
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(4), receiverKey, Crypto::kP256_PublicKey_Length);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    // Shrinks the caller's span from buffer capacity to encoded length; callers sign or encrypt
    // out.size() bytes.
    if(err == CHIP_NO_ERROR) out.reduce_size(w.GetLengthWritten());
    return err;
}

/* TBEData2 and TBEData3: the certificates, the signature and (in Sigma2) a resumption ID. */
CHIP_ERROR EncodeTBEData(ByteSpan noc, ByteSpan icac, const Crypto::P256ECDSASignature& signature,
                         const uint8_t* resumptionId, MutableByteSpan& out) {
    TLVWriter w;
    w.Init(out);
    TLVType outer;
    CHIP_ERROR err = w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(1), noc);
    if(err == CHIP_NO_ERROR && !icac.empty()) err = w.Put(ContextTag(2), icac);
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(3), signature.bytes, sizeof(signature.bytes));
    // HandleSigma1 passes an ID; HandleSigma2 passes null when it builds Sigma3, and the field is
    // omitted.
    if(err == CHIP_NO_ERROR && resumptionId != nullptr)
        err = w.PutBytes(ContextTag(4), resumptionId, kResumptionIdLength);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    if(err == CHIP_NO_ERROR) out.reduce_size(w.GetLengthWritten());
    return err;
}

// The certificates are views that own no bytes, so the decrypted data in mScratch must stay
// untouched while they are in use. The signature is a copy.
struct TBEData {
    ByteSpan noc, icac;
    Crypto::P256ECDSASignature signature;
};

CHIP_ERROR DecodeTBEData(ByteSpan in, TBEData& out) {
    // The mask has bits 1 and 3 set but not 2, as the intermediate certificate may be missing;
    // icac then stays empty. Unknown tags are skipped.
    return ForEachField(in, (1u << 1) | (1u << 3), [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 1: return r.Get(out.noc);
            case 2: return r.Get(out.icac);
            case 3: return GetFixedBytes(r, out.signature.bytes, sizeof(out.signature.bytes));
            default: return CHIP_NO_ERROR;
        }
    });
}

}  // namespace

// Both entry points call this first, so an object can be reused after a finished or abandoned
// handshake.
void CASESession::Clear() {
    // A handshake that is still under way has a secure session reserved for it, which is given
    // back. In kIdle the session is left alone.
    if(mSessions != nullptr && mSecureSession.IsValid() && mState != State::kIdle)
        mSessions->ExpireSession(mSecureSession);
    if(mExchange != nullptr) {
        Messaging::ExchangeContext* ec = mExchange;
        // Our pointer and the delegate are cleared before Abort, because Release would otherwise
        // call OnExchangeClosing on this object in the middle of the cleanup.
        mExchange = nullptr;
        ec->SetDelegate(nullptr);
        ec->Abort();
    }
    // The private key, shared secret and IPK are needed no longer than the handshake.
    mEphemeral.Clear();
    memset(mSharedSecret, 0, sizeof(mSharedSecret));
    memset(mFabric.ipk, 0, sizeof(mFabric.ipk));
    mTranscript.Clear();
    mState = State::kIdle;
}

CHIP_ERROR CASESession::PrepareForSessionEstablishment(SessionManager& sessions, CASEFabricProvider* fabrics,
                                                       const SessionParameters& local,
                                                       SessionEstablishmentDelegate* delegate) {
    Clear();
    mSessions = &sessions;
    mFabrics = fabrics;
    mLocalParams = local;
    mDelegate = delegate;
    // No exchange is known yet; OnMessageReceived adopts the one on which the first message
    // arrives.
    mState = State::kResponderWaitSigma1;
    return CHIP_NO_ERROR;
}

/* The key of TBEData2 or TBEData3: HKDF of the shared secret with the IPK and `saltTail` as salt. */
CHIP_ERROR CASESession::DeriveKey(const char* info, ByteSpan saltTail, uint8_t key[16]) {
    // Sized for the longer of the two salts. Sigma2 uses the IPK, a random value, a public key and
    // a hash: 16 + 32 + 65 + 32 = 145 bytes. Sigma3 uses the IPK and a hash, 48 bytes.
    uint8_t
        salt[Credentials::kIPKLength + kRandomLength + Crypto::kP256_PublicKey_Length + Crypto::kSHA256_Hash_Length];
    // Checked before copying, so a longer tail fails instead of overrunning the stack buffer.
    if(Credentials::kIPKLength + saltTail.size() > sizeof(salt)) return CHIP_ERROR_INTERNAL;
    memcpy(salt, mFabric.ipk, Credentials::kIPKLength);
    memcpy(salt + Credentials::kIPKLength, saltTail.data(), saltTail.size());
    // The info label separates the Sigma2 key from the Sigma3 key; strlen leaves its terminating
    // zero out of the derivation.
    return Crypto::HKDF_sha().HKDF_SHA256(mSharedSecret, sizeof(mSharedSecret), salt,
                                          Credentials::kIPKLength + saltTail.size(), (const uint8_t*)info, strlen(info),
                                          key, 16);
}

// Encrypts the first `length` bytes of mScratch in place and writes the tag right behind them, so
// length + 16 must fit in mScratch. Callers ensure this by encoding into a span that is 16 bytes
// shorter.
CHIP_ERROR CASESession::Seal(const char* info, ByteSpan saltTail, const uint8_t* nonce, size_t length) {
    uint8_t key[16];
    CHIP_ERROR err = DeriveKey(info, saltTail, key);
    if(err == CHIP_NO_ERROR)
        err = Crypto::AES_CCM_encrypt(mScratch, length, nullptr, 0, key, sizeof(key), nonce, kNonceLength, mScratch,
                                      mScratch + length, kTagLength);
    // Reached on success and on failure alike, so the key does not stay on the stack.
    memset(key, 0, sizeof(key));
    return err;
}

CHIP_ERROR CASESession::Open(const char* info, ByteSpan saltTail, const uint8_t* nonce, ByteSpan encrypted) {
    uint8_t key[16];
    // The last 16 bytes are the tag: 300 bytes received means 284 of ciphertext. Callers must have
    // checked that the input is longer than the tag, or this subtraction wraps, and that it fits
    // in mScratch, which receives the plaintext.
    size_t length = encrypted.size() - kTagLength;
    CHIP_ERROR err = DeriveKey(info, saltTail, key);
    if(err == CHIP_NO_ERROR)
        err = Crypto::AES_CCM_decrypt(encrypted.data(), length, nullptr, 0, encrypted.data() + length, kTagLength, key,
                                      sizeof(key), nonce, kNonceLength, mScratch);
    memset(key, 0, sizeof(key));
    return err;
}

// Validates the peer's certificates up to our fabric's root and returns the node ID and public key
// they prove. It does not show that the peer holds the private key; the callers' signature check
// does that.
CHIP_ERROR CASESession::CheckPeerChain(ByteSpan noc, ByteSpan icac, uint64_t& nodeId, Crypto::P256PublicKey& key) {
    Credentials::ChainCheckResult result;
    uint32_t now = mFabrics != nullptr ? mFabrics->CertificateCheckTime() : 0;
    CHIP_ERROR err = Credentials::ValidateChipCertChain(mFabric.rcac, icac, noc, now, result);
    if(err != CHIP_NO_ERROR) return err;
    // One root can serve several fabrics, so a valid chain alone does not prove membership of
    // ours.
    if(result.fabricId != mFabric.fabricId) return CHIP_ERROR_INVALID_ARGUMENT;
    nodeId = result.nodeId;
    return Credentials::ExtractPublicKeyFromChipCert(noc, key);
}

CHIP_ERROR CASESession::EstablishSession(SessionManager& sessions, Messaging::ExchangeContext* exchange,
                                         const CASEFabric& fabric, uint64_t peerNodeId, const SessionParameters& local,
                                         SessionEstablishmentDelegate* delegate) {
    Clear();
    mSessions = &sessions;
    mFabrics = nullptr;
    mFabric = fabric;
    mPeerNodeId = peerNodeId;
    mLocalParams = local;
    mDelegate = delegate;
    // Taken before the steps that can fail, so after an error the exchange still belongs to this
    // object and Clear ends it.
    TakeExchange(exchange);
    // The session is reserved up front because Sigma1 has to announce its local ID.
    CHIP_ERROR err = sessions.AllocateSecureSession(mSecureSession);
    if(err == CHIP_NO_ERROR) err = mEphemeral.Initialize();
    if(err != CHIP_NO_ERROR) return err;
    Crypto::DRBG_get_bytes(mInitiatorRandom, sizeof(mInitiatorRandom));
    // Names the wanted fabric and node through a value computed from the IPK, our random, the root
    // key and both IDs. The responder repeats the computation for its own fabrics to find the
    // match.
    uint8_t destination[Credentials::kDestinationIdLength];
    err = Credentials::GenerateCaseDestinationId(ByteSpan(fabric.ipk), ByteSpan(mInitiatorRandom), fabric.rootKey,
                                                 fabric.fabricId, peerNodeId, destination);
    TLVWriter w;
    w.Init(mBuffer, sizeof(mBuffer));
    TLVType outer;
    if(err == CHIP_NO_ERROR) err = w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(1), mInitiatorRandom, sizeof(mInitiatorRandom));
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(2), sessions.GetInfo(mSecureSession)->localSessionId);
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(3), destination, sizeof(destination));
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(4), mEphemeral.Pubkey().Span());
    if(err == CHIP_NO_ERROR) err = EncodeSessionParameters(w, ContextTag(5), local);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    if(err != CHIP_NO_ERROR) return err;
    ByteSpan sigma1(mBuffer, w.GetLengthWritten());
    // The transcript starts with the exact bytes that are sent; the responder hashes the payload
    // it receives.
    mTranscript.Begin();
    mTranscript.AddData(sigma1);
    // Set before sending, so that the answer finds the state that accepts it.
    mState = State::kInitiatorWaitSigma2;
    return SendHandshake(Opcode::kCASE_Sigma1, sigma1);
}

CHIP_ERROR CASESession::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                          ByteSpan payload) {
    if(mState == State::kResponderWaitSigma1 && mExchange == nullptr) TakeExchange(ec);
    // Once an exchange is adopted, messages on another one are refused without disturbing the
    // handshake in progress.
    if(ec != mExchange || header.protocolId != Protocols::kSecureChannel) return CHIP_ERROR_INCORRECT_STATE;
    // While waiting for the final status, a report is the expected message and goes to
    // HandleStatus. In other states it means the peer has ended the handshake.
    if(header.opcode == Opcode::kStatusReport && mState != State::kInitiatorWaitStatus) {
        Failed(CHIP_ERROR_INTERNAL, ProtocolCode::kInvalidParameter, false);  // the peer gave up
        return CHIP_NO_ERROR;
    }
    // Each row ties a state to the one opcode it accepts and to its handler; a new handshake
    // message needs a row here.
    static const HandshakeStep<CASESession, State> kSteps[] = {
        {State::kResponderWaitSigma1, Opcode::kCASE_Sigma1, &CASESession::HandleSigma1},
        {State::kResponderWaitSigma3, Opcode::kCASE_Sigma3, &CASESession::HandleSigma3},
        {State::kInitiatorWaitSigma2, Opcode::kCASE_Sigma2, &CASESession::HandleSigma2},
        {State::kInitiatorWaitStatus, Opcode::kStatusReport, &CASESession::HandleStatus},
    };
    // Copied because handlers advance mState. If HandleSigma2 fails while sending Sigma3, mState
    // is already kInitiatorWaitStatus, but the error must be judged by the state in which the
    // message arrived.
    State state = mState;
    CHIP_ERROR err = RunHandshakeStep(this, state, kSteps, header.opcode, payload);
    if(err == CHIP_ERROR_INCORRECT_STATE && state == State::kIdle) return err;
    // No fabric of ours is the one the initiator named.
    if(err == CHIP_ERROR_INVALID_DISCRIMINATOR) {
        // Given its own code so that the initiator can tell a missing fabric from a malformed
        // message.
        Failed(err, ProtocolCode::kNoSharedTrustRoots, true);
    } else if(err != CHIP_NO_ERROR) {
        Failed(err, ProtocolCode::kInvalidParameter, state != State::kInitiatorWaitStatus);
    }
    // The failure has been dealt with above, so the exchange layer is not told of an error.
    return CHIP_NO_ERROR;
}

CHIP_ERROR CASESession::HandleSigma1(ByteSpan payload) {
    uint8_t destination[Credentials::kDestinationIdLength];
    // The mask 0x1E has bits 1 to 4 set; the session parameters in tag 5 are not among them and
    // may be absent.
    CHIP_ERROR err = ForEachField(payload, 0x1E, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 1: return GetFixedBytes(r, mInitiatorRandom, sizeof(mInitiatorRandom));
            case 2: return r.Get(mPeerSessionId);
            case 3: return GetFixedBytes(r, destination, sizeof(destination));
            case 4: return GetFixedBytes(r, mPeerEphemeral, sizeof(mPeerEphemeral));
            case 5: return DecodeSessionParameters(r, mPeerParams);
            default: return CHIP_NO_ERROR;  // resumption fields: resumption is declined
        }
    });
    if(err != CHIP_NO_ERROR) return err;
    // Which fabric does the initiator mean? Each candidate's identifier is computed and compared.
    const CASEFabric* found = nullptr;
    for(size_t i = 0; mFabrics != nullptr && i < mFabrics->FabricCount() && found == nullptr; i++) {
        const CASEFabric* f = mFabrics->FabricAt(i);
        uint8_t candidate[Credentials::kDestinationIdLength];
        // A fabric without an operational key could not sign Sigma2, so it is passed over even if
        // its identifier would match.
        if(f == nullptr || f->operationalKey == nullptr ||
           Credentials::GenerateCaseDestinationId(ByteSpan(f->ipk), ByteSpan(mInitiatorRandom), f->rootKey, f->fabricId,
                                                  f->nodeId, candidate) != CHIP_NO_ERROR)
            continue;
        // Differences are collected over the whole identifier instead of stopping at the first, so
        // the time taken does not reveal how many leading bytes matched. The result is 0 only if
        // all bytes are equal.
        uint8_t diff = 0;
        for(size_t k = 0; k < sizeof(candidate); k++) diff |= (uint8_t)(candidate[k] ^ destination[k]);
        if(diff == 0) found = f;
    }
    if(found == nullptr) return CHIP_ERROR_INVALID_DISCRIMINATOR;
    // Copied, so later steps do not depend on the provider's table staying unchanged.
    mFabric = *found;
    mTranscript.Begin();
    // Added after a fabric is found and before any digest: the Sigma2 key depends on the hash of
    // this message.
    mTranscript.AddData(payload);

    err = mSessions->AllocateSecureSession(mSecureSession);
    if(err == CHIP_NO_ERROR) err = mEphemeral.Initialize();
    if(err == CHIP_NO_ERROR)
        err = mEphemeral.ECDH_derive_secret(Crypto::P256PublicKey(ByteSpan(mPeerEphemeral)), mSharedSecret);
    if(err != CHIP_NO_ERROR) return err;

    // Signed: our certificates and both ephemeral keys.
    MutableByteSpan tbs(mScratch);
    // Our ephemeral key goes first because we are the sender here; HandleSigma2 passes the same
    // two keys in this order when it verifies.
    err = EncodeTBSData(mFabric.noc, mFabric.icac, mEphemeral.Pubkey().ConstBytes(), mPeerEphemeral, tbs);
    Crypto::P256ECDSASignature signature;
    if(err == CHIP_NO_ERROR) err = mFabric.operationalKey->ECDSA_sign_msg(tbs.data(), tbs.size(), signature);
    uint8_t resumptionId[kResumptionIdLength];
    // Encoded into Sigma2 but not stored, as this responder declines resumption.
    Crypto::DRBG_get_bytes(resumptionId, sizeof(resumptionId));
    // Overwrites the signed data in mScratch, which is finished with once the signature exists.
    // The 16 bytes held back are for the tag that Seal appends.
    MutableByteSpan tbe(mScratch, sizeof(mScratch) - kTagLength);
    if(err == CHIP_NO_ERROR) err = EncodeTBEData(mFabric.noc, mFabric.icac, signature, resumptionId, tbe);
    if(err != CHIP_NO_ERROR) return err;

    uint8_t responderRandom[kRandomLength];
    Crypto::DRBG_get_bytes(responderRandom, sizeof(responderRandom));
    // Laid out as our random, our ephemeral public key, then the hash of Sigma1. HandleSigma2 must
    // build the same bytes or decryption fails there.
    uint8_t saltTail[kRandomLength + Crypto::kP256_PublicKey_Length + Crypto::kSHA256_Hash_Length];
    memcpy(saltTail, responderRandom, kRandomLength);
    memcpy(saltTail + kRandomLength, mEphemeral.Pubkey().ConstBytes(), Crypto::kP256_PublicKey_Length);
    MutableByteSpan sigma1Hash(saltTail + kRandomLength + Crypto::kP256_PublicKey_Length, Crypto::kSHA256_Hash_Length);
    // Taken while the transcript holds just Sigma1, since Sigma2 cannot be part of the salt for
    // its own key.
    err = mTranscript.GetDigest(sigma1Hash);
    size_t tbeLength = tbe.size();
    if(err == CHIP_NO_ERROR) err = Seal("Sigma2", ByteSpan(saltTail), kSigma2Nonce, tbeLength);
    if(err != CHIP_NO_ERROR) return err;

    TLVWriter w;
    w.Init(mBuffer, sizeof(mBuffer));
    TLVType outer;
    err = w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(1), responderRandom, sizeof(responderRandom));
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(2), mSessions->GetInfo(mSecureSession)->localSessionId);
    if(err == CHIP_NO_ERROR) err = w.Put(ContextTag(3), mEphemeral.Pubkey().Span());
    // Sends ciphertext and tag as one field, which Open splits again.
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(4), mScratch, tbeLength + kTagLength);
    if(err == CHIP_NO_ERROR) err = EncodeSessionParameters(w, ContextTag(5), mLocalParams);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    if(err != CHIP_NO_ERROR) return err;
    ByteSpan sigma2(mBuffer, w.GetLengthWritten());
    // Added after the digest above. The Sigma3 key and the session keys both cover it.
    mTranscript.AddData(sigma2);
    mState = State::kResponderWaitSigma3;
    return SendHandshake(Opcode::kCASE_Sigma2, sigma2);
}

CHIP_ERROR CASESession::HandleSigma2(ByteSpan payload) {
    uint8_t responderRandom[kRandomLength];
    ByteSpan encrypted;
    CHIP_ERROR err = ForEachField(payload, 0x1E, [&](uint8_t tag, TLVReader& r) -> CHIP_ERROR {
        switch(tag) {
            case 1: return GetFixedBytes(r, responderRandom, sizeof(responderRandom));
            case 2: return r.Get(mPeerSessionId);
            case 3: return GetFixedBytes(r, mPeerEphemeral, sizeof(mPeerEphemeral));
            case 4: return r.Get(encrypted);
            case 5: return DecodeSessionParameters(r, mPeerParams);
            default: return CHIP_NO_ERROR;
        }
    });
    if(err != CHIP_NO_ERROR) return err;
    // With 16 bytes or fewer there is no ciphertext in front of the tag, and a field larger than
    // mScratch would not fit when decrypted. Open relies on both limits.
    if(encrypted.size() <= kTagLength || encrypted.size() > sizeof(mScratch)) return CHIP_ERROR_INVALID_ARGUMENT;
    err = mEphemeral.ECDH_derive_secret(Crypto::P256PublicKey(ByteSpan(mPeerEphemeral)), mSharedSecret);
    uint8_t saltTail[kRandomLength + Crypto::kP256_PublicKey_Length + Crypto::kSHA256_Hash_Length];
    memcpy(saltTail, responderRandom, kRandomLength);
    memcpy(saltTail + kRandomLength, mPeerEphemeral, Crypto::kP256_PublicKey_Length);
    MutableByteSpan sigma1Hash(saltTail + kRandomLength + Crypto::kP256_PublicKey_Length, Crypto::kSHA256_Hash_Length);
    // Our transcript still contains Sigma1 alone, the same content the responder hashed for this
    // key.
    if(err == CHIP_NO_ERROR) err = mTranscript.GetDigest(sigma1Hash);
    size_t tbeLength = encrypted.size() - kTagLength;
    if(err == CHIP_NO_ERROR) err = Open("Sigma2", ByteSpan(saltTail), kSigma2Nonce, encrypted);
    TBEData tbe;
    if(err == CHIP_NO_ERROR) err = DecodeTBEData(ByteSpan(mScratch, tbeLength), tbe);
    uint64_t responderNode = 0;
    Crypto::P256PublicKey responderKey;
    if(err == CHIP_NO_ERROR) err = CheckPeerChain(tbe.noc, tbe.icac, responderNode, responderKey);
    // Membership of the fabric is not enough: the certificate must name the node we set out to
    // reach, or another member could answer in its place.
    if(err == CHIP_NO_ERROR && responderNode != mPeerNodeId) err = CHIP_ERROR_INVALID_ARGUMENT;
    // The responder signed its certificates and both ephemeral keys.
    // What the peer signed is rebuilt in the message buffer: what we sent is hashed already.
    MutableByteSpan tbs(mBuffer);
    // The roles are swapped against our own signature: the peer is the sender, so its ephemeral
    // key comes first. tbe still points into mScratch, which is why the result goes to another
    // buffer.
    if(err == CHIP_NO_ERROR)
        err = EncodeTBSData(tbe.noc, tbe.icac, mPeerEphemeral, mEphemeral.Pubkey().ConstBytes(), tbs);
    if(err == CHIP_NO_ERROR) err = responderKey.ECDSA_validate_msg_signature(tbs.data(), tbs.size(), tbe.signature);
    if(err != CHIP_NO_ERROR) return err;
    // Sigma2 joins the transcript once it is verified and before the Sigma3 digest, which has to
    // cover both messages.
    mTranscript.AddData(payload);

    // Sigma3: our certificates, signed likewise, under S3K.
    MutableByteSpan ourTbs(mScratch);
    // From here mScratch is overwritten, so the peer's certificates in tbe are no longer valid.
    // Their checks must stay above this line.
    err = EncodeTBSData(mFabric.noc, mFabric.icac, mEphemeral.Pubkey().ConstBytes(), mPeerEphemeral, ourTbs);
    Crypto::P256ECDSASignature signature;
    if(err == CHIP_NO_ERROR) err = mFabric.operationalKey->ECDSA_sign_msg(ourTbs.data(), ourTbs.size(), signature);
    MutableByteSpan ourTbe(mScratch, sizeof(mScratch) - kTagLength);
    if(err == CHIP_NO_ERROR) err = EncodeTBEData(mFabric.noc, mFabric.icac, signature, nullptr, ourTbe);
    uint8_t transcriptHash[Crypto::kSHA256_Hash_Length];
    MutableByteSpan hashSpan(transcriptHash);
    // Hashes Sigma1 and Sigma2; HandleSigma3 takes its digest at the same point.
    if(err == CHIP_NO_ERROR) err = mTranscript.GetDigest(hashSpan);
    size_t ourLength = ourTbe.size();
    if(err == CHIP_NO_ERROR) err = Seal("Sigma3", ByteSpan(transcriptHash), kSigma3Nonce, ourLength);
    TLVWriter w;
    w.Init(mBuffer, sizeof(mBuffer));
    TLVType outer;
    if(err == CHIP_NO_ERROR) err = w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    if(err == CHIP_NO_ERROR) err = w.PutBytes(ContextTag(1), mScratch, ourLength + kTagLength);
    if(err == CHIP_NO_ERROR) err = w.EndContainer(outer);
    if(err != CHIP_NO_ERROR) return err;
    ByteSpan sigma3(mBuffer, w.GetLengthWritten());
    mTranscript.AddData(sigma3);
    // Changed before sending, since the responder's status may be the next message to arrive.
    mState = State::kInitiatorWaitStatus;
    return SendHandshake(Opcode::kCASE_Sigma3, sigma3);
}

CHIP_ERROR CASESession::HandleSigma3(ByteSpan payload) {
    ByteSpan encrypted;
    CHIP_ERROR err = ForEachField(
        payload, 0x02, [&](uint8_t tag, TLVReader& r) { return tag == 1 ? r.Get(encrypted) : CHIP_NO_ERROR; });
    if(err != CHIP_NO_ERROR) return err;
    // The same limits as in HandleSigma2, needed by Open for its subtraction and its output
    // buffer.
    if(encrypted.size() <= kTagLength || encrypted.size() > sizeof(mScratch)) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t transcriptHash[Crypto::kSHA256_Hash_Length];
    MutableByteSpan hashSpan(transcriptHash);
    // Taken before Sigma3 is added, to match the digest the initiator used when it encrypted.
    err = mTranscript.GetDigest(hashSpan);
    size_t tbeLength = encrypted.size() - kTagLength;
    if(err == CHIP_NO_ERROR) err = Open("Sigma3", ByteSpan(transcriptHash), kSigma3Nonce, encrypted);
    TBEData tbe;
    if(err == CHIP_NO_ERROR) err = DecodeTBEData(ByteSpan(mScratch, tbeLength), tbe);
    Crypto::P256PublicKey initiatorKey;
    // The responder learns here who is calling. Any node that chains to our root and belongs to
    // this fabric is accepted, so there is no expected ID to compare.
    if(err == CHIP_NO_ERROR) err = CheckPeerChain(tbe.noc, tbe.icac, mPeerNodeId, initiatorKey);
    // What the peer signed is rebuilt in the message buffer: what we sent is hashed already.
    MutableByteSpan tbs(mBuffer);
    if(err == CHIP_NO_ERROR)
        err = EncodeTBSData(tbe.noc, tbe.icac, mPeerEphemeral, mEphemeral.Pubkey().ConstBytes(), tbs);
    // Proves that the peer holds the private key of its certificate. The signed data includes our
    // fresh ephemeral key, so a signature from an earlier handshake would not match.
    if(err == CHIP_NO_ERROR) err = initiatorKey.ECDSA_validate_msg_signature(tbs.data(), tbs.size(), tbe.signature);
    if(err != CHIP_NO_ERROR) return err;
    // Completes the transcript on this side; the initiator added the same bytes before sending
    // them.
    mTranscript.AddData(payload);
    return Activate(false);
}

CHIP_ERROR CASESession::HandleStatus(ByteSpan payload) {
    StatusReport status;
    CHIP_ERROR err = status.Decode(payload);
    if(err != CHIP_NO_ERROR) return err;
    // A refusal by the responder arrives as a well-formed report, so successful decoding alone
    // must not lead to activation.
    if(!status.IsSuccess()) return CHIP_ERROR_INVALID_ARGUMENT;
    return Activate(true);
}

// Derives the session keys and turns the reserved session into a usable one. The salt is the IPK
// followed by the hash of all three Sigma messages, so a difference in any of them gives the two
// sides different keys.
CHIP_ERROR CASESession::Activate(bool initiator) {
    uint8_t salt[Credentials::kIPKLength + Crypto::kSHA256_Hash_Length];
    memcpy(salt, mFabric.ipk, Credentials::kIPKLength);
    MutableByteSpan hashSpan(salt + Credentials::kIPKLength, Crypto::kSHA256_Hash_Length);
    CHIP_ERROR err = mTranscript.Finish(hashSpan);
    CryptoContext keys;
    // Both sides derive from the same secret and salt; the role tells them which key is for
    // sending and which for receiving.
    if(err == CHIP_NO_ERROR)
        err = keys.InitFromSecret(ByteSpan(mSharedSecret), ByteSpan(salt),
                                  initiator ? CryptoContext::Role::kInitiator : CryptoContext::Role::kResponder);
    // The peer's address is taken from the session that carried the handshake. If that session is
    // gone the result is null, and the check below stops before it is used.
    const SessionInfo* unsecured = mSessions->GetInfo(mExchange->GetSession());
    if(err == CHIP_NO_ERROR && unsecured == nullptr) err = CHIP_ERROR_INCORRECT_STATE;
    if(err == CHIP_NO_ERROR)
        err = mSessions->ActivateSecureSession(mSecureSession, SecureSessionType::kCASE, mPeerSessionId, mFabric.nodeId,
                                               mPeerNodeId, mFabric.fabricIndex, unsecured->peerAddress,
                                               mPeerParams.mrp, keys);
    // Clears the local copy of the keys whether or not activation succeeded.
    keys.Clear();
    if(err != CHIP_NO_ERROR) return err;
    // The responder reports success after its session is active, so the initiator, which activates
    // on this report, can use the session straight away.
    if(!initiator) SendStatus(GeneralStatusCode::kSuccess, ProtocolCode::kSessionEstablishmentSuccess);
    Established();
    return CHIP_NO_ERROR;
}

// The exchange layer calls this when no answer came or our message was never acknowledged; the
// handshake is not resumed after either.
void CASESession::OnResponseTimeout(Messaging::ExchangeContext*) {
    Failed(CHIP_ERROR_INTERNAL, ProtocolCode::kInvalidParameter, false);
}

}  // namespace chip
