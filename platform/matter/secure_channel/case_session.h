/**
 * @file case_session.h
 * Certificate-authenticated session establishment (CASE, Sigma1 to Sigma3),
 * both roles. The responder finds which of its fabrics the initiator means
 * through the destination identifier, proves itself with that fabric's NOC
 * and checks the initiator's chain against the same root. Session resumption
 * is declined: every Sigma1 gets a full Sigma2. A bad or out-of-order message
 * fails the attempt with a status report; no other session is touched.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "credentials/chip_cert.h"
#include "credentials/operational_identity.h"
#include "crypto/chip_crypto.h"
#include "messaging/exchange_manager.h"
#include "secure_channel/pairing_session.h"
#include "secure_channel/session_parameters.h"
#include "secure_channel/status_report.h"

namespace chip {

/* What CASE needs to know of one fabric of this node. */
struct CASEFabric {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    uint64_t fabricId = 0;
    uint64_t nodeId = 0;
    Crypto::P256PublicKey rootKey;
    uint8_t ipk[Credentials::kIPKLength] = {};
    ByteSpan rcac, icac, noc;
    const Crypto::P256Keypair* operationalKey = nullptr;
};

class CASEFabricProvider {
public:
    virtual size_t FabricCount() = 0;
    virtual const CASEFabric* FabricAt(size_t index) = 0;
    /* Seconds since 2000 for certificate validity checks; 0 skips them. */
    virtual uint32_t CertificateCheckTime() { return 0; }

protected:
    ~CASEFabricProvider() = default;
};

class CASESession : public PairingSession {
public:
    static constexpr size_t kMaxSigmaMessage = 1200;

    /* Responder: answers the next Sigma1 handed to it with OnMessageReceived. */
    CHIP_ERROR PrepareForSessionEstablishment(SessionManager& sessions, CASEFabricProvider* fabrics,
                                              const SecureChannel::SessionParameters& local,
                                              SessionEstablishmentDelegate* delegate);
    /* Initiator: to node `peerNodeId` of `fabric`, on `exchange` (an unsecured session to it). */
    CHIP_ERROR EstablishSession(SessionManager& sessions, Messaging::ExchangeContext* exchange,
                                const CASEFabric& fabric, uint64_t peerNodeId,
                                const SecureChannel::SessionParameters& local, SessionEstablishmentDelegate* delegate);
    void Clear() override;
    bool IsIdle() const { return mState == State::kIdle; }
    /* Ready for a Sigma1, no handshake under way. */
    bool IsWaitingForSigma1() const { return mState == State::kResponderWaitSigma1 && mExchange == nullptr; }

    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;

private:
    enum class State : uint8_t {
        kIdle,
        kResponderWaitSigma1,
        kResponderWaitSigma3,
        kInitiatorWaitSigma2,
        kInitiatorWaitStatus
    };

    CHIP_ERROR HandleSigma1(ByteSpan payload);
    CHIP_ERROR HandleSigma2(ByteSpan payload);
    CHIP_ERROR HandleSigma3(ByteSpan payload);
    CHIP_ERROR HandleStatus(ByteSpan payload);
    CHIP_ERROR Activate(bool initiator);
    /* Checks a peer's NOC chain against our fabric's root and returns its node ID and key. */
    CHIP_ERROR CheckPeerChain(ByteSpan noc, ByteSpan icac, uint64_t& nodeId, Crypto::P256PublicKey& key);
    CHIP_ERROR DeriveKey(const char* info, ByteSpan saltTail, uint8_t key[16]);
    /* Encrypts `length` bytes of the scratch buffer in place and appends the tag. */
    CHIP_ERROR Seal(const char* info, ByteSpan saltTail, const uint8_t* nonce, size_t length);
    /* Decrypts `encrypted` (ciphertext, then tag; longer than the tag) into the scratch buffer. */
    CHIP_ERROR Open(const char* info, ByteSpan saltTail, const uint8_t* nonce, ByteSpan encrypted);

    State mState = State::kIdle;
    CASEFabricProvider* mFabrics = nullptr;
    SecureChannel::SessionParameters mLocalParams, mPeerParams;
    CASEFabric mFabric;  // the fabric of this handshake
    uint16_t mPeerSessionId = 0;
    uint64_t mPeerNodeId = 0;
    Crypto::P256Keypair mEphemeral;
    uint8_t mPeerEphemeral[Crypto::kP256_PublicKey_Length];
    uint8_t mSharedSecret[Crypto::kP256_ECDH_Secret_Length];
    uint8_t mInitiatorRandom[32];
    Crypto::Hash_SHA256_stream mTranscript;  // Sigma1, Sigma2, Sigma3 as sent
    uint8_t mBuffer[kMaxSigmaMessage];
    uint8_t mScratch[kMaxSigmaMessage];
};

}  // namespace chip
