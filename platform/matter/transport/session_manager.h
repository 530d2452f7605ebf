/**
 * @file session_manager.h
 * The message layer's sessions: unsecured sessions (session 0, one per peer
 * and ephemeral initiator node) and secure sessions (PASE or CASE, found by
 * our session ID), each with its counters, keys and peer address. Received
 * datagrams are decoded, authenticated, checked for duplicates and handed up
 * with their headers; bad ones are dropped with at most a log line and touch
 * no other session. Runs on the stack's thread only.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"
#include "transport/crypto_context.h"
#include "transport/message_counter.h"
#include "transport/message_header.h"
#include "transport/udp_endpoint.h"

namespace chip {

using FabricIndex = uint8_t;
constexpr FabricIndex kUndefinedFabricIndex = 0;

/* How long the peer waits before it retransmits to us, and we to it. */
struct ReliableMessageProtocolConfig {
    uint32_t idleRetransTimeoutMs = 500;
    uint32_t activeRetransTimeoutMs = 300;
    uint16_t activeThresholdMs = 4000;
};

enum class SecureSessionType : uint8_t { kPASE = 1, kCASE = 2 };

/* A reference to a session that stays safe after the session is gone: it then resolves to nothing. */
struct SessionHandle {
    uint8_t index = 0xFF;
    bool secure = false;
    uint16_t generation = 0;
    bool IsValid() const { return index != 0xFF; }
    bool operator==(const SessionHandle& o) const {
        return index == o.index && secure == o.secure && generation == o.generation;
    }
    bool operator!=(const SessionHandle& o) const { return !(*this == o); }
};

struct SessionInfo {
    bool secure;
    SecureSessionType type;
    uint16_t localSessionId;
    uint16_t peerSessionId;
    NodeId localNodeId;
    NodeId peerNodeId;
    FabricIndex fabricIndex;
    Transport::PeerAddress peerAddress;
    ReliableMessageProtocolConfig peerMrp;
    uint64_t lastActivityMs;
};

class SessionMessageDelegate {
public:
    /* A decoded, authenticated message. `duplicate`: its counter was seen before (only acknowledge it). */
    virtual void OnMessageReceived(const PacketHeader& packet, const PayloadHeader& payload, SessionHandle session,
                                   ByteSpan appPayload, bool duplicate) = 0;

protected:
    // Never deleted through the interface: no deleting destructor, so no operator delete.
    ~SessionMessageDelegate() = default;
};

class SessionManager {
public:
    static constexpr size_t kMaxSecureSessions = 16;
    static constexpr size_t kMaxUnsecuredSessions = 8;

    void Init(Transport::UdpEndpoint* udp, SessionMessageDelegate* delegate);
    void SetDelegate(SessionMessageDelegate* delegate) { mDelegate = delegate; }

    /* A datagram from `peer`. */
    void OnDatagram(const Transport::PeerAddress& peer, const uint8_t* data, size_t length);

    /* An unsecured session we start as initiator, under a random ephemeral node ID. */
    CHIP_ERROR CreateUnsecuredSession(const Transport::PeerAddress& peer, SessionHandle& out);

    /* Reserves a local session ID for a session being established (unique, never 0). */
    CHIP_ERROR AllocateSecureSession(SessionHandle& out);
    /* Completes it once the handshake gave keys; it then receives and sends. */
    CHIP_ERROR ActivateSecureSession(SessionHandle session, SecureSessionType type, uint16_t peerSessionId,
                                     NodeId localNodeId, NodeId peerNodeId, FabricIndex fabric,
                                     const Transport::PeerAddress& peer, const ReliableMessageProtocolConfig& peerMrp,
                                     const CryptoContext& keys);
    void ExpireSession(SessionHandle session);
    /* A PASE session joins the fabric its commissioner just added. */
    void SetFabricIndex(SessionHandle session, FabricIndex fabric);
    void ExpireAllSessionsForFabric(FabricIndex fabric);
    void ExpireAllPASESessions();
    const SessionInfo* GetInfo(SessionHandle session) const;
    /* The attestation challenge of a secure session (empty for others). */
    ByteSpan AttestationChallenge(SessionHandle session) const;
    size_t SecureSessionCount() const;

    /* Encodes and protects one message for `session` into `out` (at most kMaxMessageSize);
     * the counter it carries is given back for acknowledgement tracking. */
    CHIP_ERROR PrepareMessage(SessionHandle session, const PayloadHeader& payload, ByteSpan appPayload, uint8_t* out,
                              size_t& length, uint32_t& counter);
    CHIP_ERROR SendPrepared(SessionHandle session, const uint8_t* data, size_t length);

    /* Diagnostics: datagrams dropped, by cause. */
    struct Counters {
        uint32_t received, sent, malformed, unknownSession, authFailed, duplicates;
    };
    const Counters& GetCounters() const { return mCounters; }

private:
    struct Secure {
        bool used, active;
        uint16_t generation;
        SessionInfo info;
        CryptoContext keys;
        LocalMessageCounter sendCounter;
        PeerMessageCounter peerCounter;
    };
    struct Unsecured {
        bool used;
        uint16_t generation;
        bool weInitiated;
        NodeId ephemeralNodeId;  // the initiator's
        SessionInfo info;
        PeerMessageCounter peerCounter{PeerMessageCounter::Mode::kRolling};
    };

    Secure* FindSecure(SessionHandle h);
    const Secure* FindSecure(SessionHandle h) const;
    Unsecured* FindUnsecured(SessionHandle h);
    Unsecured& UnsecuredFor(const Transport::PeerAddress& peer, NodeId ephemeral, bool weInitiated, uint8_t& index);
    void ReceiveUnsecured(const Transport::PeerAddress& peer, const PacketHeader& header, uint8_t* payload,
                          size_t length);
    void ReceiveSecure(const Transport::PeerAddress& peer, const PacketHeader& header, ByteSpan headerBytes,
                       uint8_t* payload, size_t length);
    void Deliver(const PacketHeader& header, SessionHandle session, uint8_t* payload, size_t length, bool duplicate);

    Transport::UdpEndpoint* mUdp = nullptr;
    SessionMessageDelegate* mDelegate = nullptr;
    Secure mSecure[kMaxSecureSessions] = {};
    Unsecured mUnsecured[kMaxUnsecuredSessions] = {};
    LocalMessageCounter mUnsecuredCounter;
    uint16_t mNextSessionId = 1;
    uint8_t mRxBuffer[Transport::kMaxMessageSize];
    Counters mCounters = {};
};

}  // namespace chip
