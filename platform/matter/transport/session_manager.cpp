/**
 * @file session_manager.cpp
 * Receive path (decode, find the session, authenticate, check the counter,
 * deliver) and send path (encode, count, protect) of the message layer.
 */
#include "transport/session_manager.h"

#include <string.h>

#include "crypto/chip_crypto.h"
#include "system/system_layer.h"

namespace chip {

namespace {

// Messages come in through OnDatagram, which sorts them by session ID into an unsecured and a
// secure branch; both end in Deliver, which calls the delegate. They go out in two steps,
// PrepareMessage and then SendPrepared, so a caller can keep the protected bytes and send them
// again unchanged. Sessions live in two fixed tables, and a handle names a slot plus the
// generation it had, which is how a handle to a replaced session stops resolving. A secure session
// is first reserved under a local ID, then activated with keys, and carries messages only after
// that. Init must run before either path is used.
uint64_t Now() { return System::Clock::SystemClock().GetMonotonicMilliseconds64(); }

uint32_t Random32() {
    uint32_t v = 0;
    Crypto::DRBG_get_bytes((uint8_t*)&v, sizeof(v));
    return v;
}

}  // namespace

// The generations in the slots are left as they are. The next user of a slot counts on from there,
// so a handle taken before a second Init does not match the session that follows it.
void SessionManager::Init(Transport::UdpEndpoint* udp, SessionMessageDelegate* delegate) {
    mUdp = udp;
    mDelegate = delegate;
    for(auto& s : mSecure) {
        s.keys.Clear();
        s.used = s.active = false;
    }
    for(auto& u : mUnsecured) u.used = false;
    mUnsecuredCounter.Init(Random32());
    // Setting the low bit makes the first ID odd and therefore non-zero; 0 is the ID that
    // OnDatagram sends down the unsecured branch.
    mNextSessionId = (uint16_t)(Random32() | 1);
    mCounters = {};
}

// The session may be merely reserved, since `active` is not tested here. Callers that need keys
// must check it themselves, as PrepareMessage and AttestationChallenge do.
SessionManager::Secure* SessionManager::FindSecure(SessionHandle h) {
    if(!h.secure || h.index >= kMaxSecureSessions) return nullptr;
    Secure& s = mSecure[h.index];
    return s.used && s.generation == h.generation ? &s : nullptr;
}

const SessionManager::Secure* SessionManager::FindSecure(SessionHandle h) const {
    return const_cast<SessionManager*>(this)->FindSecure(h);
}

SessionManager::Unsecured* SessionManager::FindUnsecured(SessionHandle h) {
    if(h.secure || h.index >= kMaxUnsecuredSessions) return nullptr;
    Unsecured& u = mUnsecured[h.index];
    return u.used && u.generation == h.generation ? &u : nullptr;
}

// The pointer leads into the session table, so use it at once. After the session expires and its
// slot is taken again, the same address describes another session.
const SessionInfo* SessionManager::GetInfo(SessionHandle h) const {
    if(h.secure) {
        const Secure* s = FindSecure(h);
        return s != nullptr ? &s->info : nullptr;
    }
    const Unsecured* u = const_cast<SessionManager*>(this)->FindUnsecured(h);
    return u != nullptr ? &u->info : nullptr;
}

ByteSpan SessionManager::AttestationChallenge(SessionHandle h) const {
    const Secure* s = FindSecure(h);
    return s != nullptr && s->active ? s->keys.AttestationChallenge() : ByteSpan();
}

size_t SessionManager::SecureSessionCount() const {
    size_t n = 0;
    // Reserved sessions whose handshake is still running are left out, although they occupy slots
    // and can make AllocateSecureSession fail.
    for(const auto& s : mSecure) n += s.used && s.active;
    return n;
}

SessionManager::Unsecured& SessionManager::UnsecuredFor(const Transport::PeerAddress& peer, NodeId ephemeral,
                                                        bool weInitiated, uint8_t& index) {
    Unsecured* oldest = &mUnsecured[0];
    for(auto& u : mUnsecured) {
        if(u.used && u.ephemeralNodeId == ephemeral && u.weInitiated == weInitiated && u.info.peerAddress == peer) {
            index = (uint8_t)(&u - mUnsecured);
            return u;
        }
        // A free slot beats a used one, and once a free slot is held only another free one
        // replaces it. With slot 0 active at 500, slot 1 at 200, slot 2 free and slot 3 at 100,
        // the choice goes 0, 1, 2 and stays at 2. The loop runs to the end even so, because a
        // matching session may sit in a later slot.
        if(!u.used || (oldest->used && u.info.lastActivityMs < oldest->info.lastActivityMs)) oldest = &u;
    }
    // A new peer takes a free slot or the one idle longest: unsecured sessions hold nothing worth keeping.
    uint16_t generation = (uint16_t)(oldest->generation + 1);
    *oldest = Unsecured();
    oldest->used = true;
    // The old generation had to be read before the slot was reset. Stepping it by one makes
    // handles to the displaced session resolve to nothing.
    oldest->generation = generation;
    oldest->weInitiated = weInitiated;
    oldest->ephemeralNodeId = ephemeral;
    oldest->info.peerAddress = peer;
    oldest->info.lastActivityMs = Now();
    index = (uint8_t)(oldest - mUnsecured);
    return *oldest;
}

// A full table is no error here: the session idle longest gives way, and its owner notices when
// its handle no longer resolves.
CHIP_ERROR SessionManager::CreateUnsecuredSession(const Transport::PeerAddress& peer, SessionHandle& out) {
    uint64_t ephemeral = 0;
    while(ephemeral == 0) Crypto::DRBG_get_bytes((uint8_t*)&ephemeral, sizeof(ephemeral));
    uint8_t index = 0;
    Unsecured& u = UnsecuredFor(peer, ephemeral, true, index);
    out = SessionHandle{index, false, u.generation};
    return CHIP_NO_ERROR;
}

CHIP_ERROR SessionManager::AllocateSecureSession(SessionHandle& out) {
    Secure* slot = nullptr;
    for(auto& s : mSecure) {
        if(!s.used) {
            slot = &s;
            break;
        }
    }
    if(slot == nullptr) return CHIP_ERROR_NO_MEMORY;
    // The next free ID: never 0 (the unsecured session), never one in use.
    for(;;) {
        // The counter wraps by itself: after 65535 it yields 0, which is skipped, and then 1. The
        // search ends because at most 15 other slots can hold an ID.
        uint16_t id = mNextSessionId++;
        if(id == 0) continue;
        bool taken = false;
        // Reserved sessions count as taken too, so that two handshakes running at once cannot end
        // up with the same local ID.
        for(const auto& s : mSecure) taken |= s.used && s.info.localSessionId == id;
        if(!taken) {
            uint16_t generation = (uint16_t)(slot->generation + 1);
            *slot = Secure();
            slot->used = true;
            slot->generation = generation;
            slot->info.secure = true;
            slot->info.localSessionId = id;
            break;
        }
    }
    out = SessionHandle{(uint8_t)(slot - mSecure), true, slot->generation};
    return CHIP_NO_ERROR;
}

CHIP_ERROR SessionManager::ActivateSecureSession(SessionHandle h, SecureSessionType type, uint16_t peerSessionId,
                                                 NodeId localNodeId, NodeId peerNodeId, FabricIndex fabric,
                                                 const Transport::PeerAddress& peer,
                                                 const ReliableMessageProtocolConfig& peerMrp,
                                                 const CryptoContext& keys) {
    Secure* s = FindSecure(h);
    // Activation works once per reservation. A second call fails and leaves the running session's
    // keys and counters untouched.
    if(s == nullptr || s->active || !keys.IsInitialized()) return CHIP_ERROR_INCORRECT_STATE;
    s->info.type = type;
    s->info.peerSessionId = peerSessionId;
    s->info.localNodeId = localNodeId;
    s->info.peerNodeId = peerNodeId;
    s->info.fabricIndex = fabric;
    s->info.peerAddress = peer;
    s->info.peerMrp = peerMrp;
    s->info.lastActivityMs = Now();
    s->keys = keys;
    s->sendCounter.Init(Random32());
    s->peerCounter.Reset();
    s->active = true;
    return CHIP_NO_ERROR;
}

// At most one of the two lookups can succeed, because each refuses handles of the other kind. A
// stale handle does nothing, and a session that is only reserved can be released this way as well.
void SessionManager::ExpireSession(SessionHandle h) {
    Secure* s = FindSecure(h);
    if(s != nullptr) {
        s->keys.Clear();
        s->used = s->active = false;
        return;
    }
    Unsecured* u = FindUnsecured(h);
    if(u != nullptr) u->used = false;
}

void SessionManager::SetFabricIndex(SessionHandle h, FabricIndex fabric) {
    Secure* s = FindSecure(h);
    if(s != nullptr) s->info.fabricIndex = fabric;
}

void SessionManager::ExpireAllSessionsForFabric(FabricIndex fabric) {
    for(auto& s : mSecure) {
        // Sessions without a fabric carry the undefined index, among them those still being set
        // up. Without the last test, a call with that index would end all of them.
        if(s.used && s.info.fabricIndex == fabric && fabric != kUndefinedFabricIndex) {
            s.keys.Clear();
            s.used = s.active = false;
        }
    }
}

void SessionManager::ExpireAllPASESessions() {
    for(auto& s : mSecure) {
        // The type is set at activation, so a PASE session still being established is not touched.
        if(s.used && s.active && s.info.type == SecureSessionType::kPASE) {
            s.keys.Clear();
            s.used = s.active = false;
        }
    }
}

void SessionManager::OnDatagram(const Transport::PeerAddress& peer, const uint8_t* data, size_t length) {
    mCounters.received++;
    if(length > sizeof(mRxBuffer)) {
        mCounters.malformed++;
        return;
    }
    // The copy is needed because decryption works in place and the input is const. The application
    // payload handed to the delegate points into this buffer, so it holds only until the next
    // datagram arrives.
    memcpy(mRxBuffer, data, length);
    PacketHeader header;
    size_t headerSize = 0;
    // Privacy-obfuscated and group messages need group keys, which this node does not hold.
    if(header.Decode(mRxBuffer, length, headerSize) != CHIP_NO_ERROR || header.privacy ||
       header.sessionType != SessionType::kUnicast) {
        mCounters.malformed++;
        return;
    }
    uint8_t* payload = mRxBuffer + headerSize;
    size_t payloadLength = length - headerSize;
    if(header.sessionId == 0) {
        ReceiveUnsecured(peer, header, payload, payloadLength);
    } else {
        ReceiveSecure(peer, header, ByteSpan(mRxBuffer, headerSize), payload, payloadLength);
    }
}

void SessionManager::ReceiveUnsecured(const Transport::PeerAddress& peer, const PacketHeader& header, uint8_t* payload,
                                      size_t length) {
    // From an initiator the ephemeral node ID is the source; in a reply, the destination.
    bool fromInitiator = header.hasSourceNodeId;
    NodeId ephemeral = fromInitiator ? header.sourceNodeId : header.destinationNodeId;
    // Exactly one of the two node IDs must be present: it tells both the direction and which
    // ephemeral node is meant.
    if((fromInitiator && header.hasDestinationNodeId) || (!fromInitiator && !header.hasDestinationNodeId) ||
       ephemeral == kUndefinedNodeId) {
        mCounters.malformed++;
        return;
    }
    // UnsecuredFor creates what it does not find. Without this check, a reply to an ephemeral node
    // we never started would get a session and could push out a live one.
    if(!fromInitiator) {
        bool known = false;
        for(const auto& u : mUnsecured) known |= u.used && u.weInitiated && u.ephemeralNodeId == ephemeral;
        if(!known) {
            mCounters.unknownSession++;
            return;
        }
    }
    uint8_t index = 0;
    Unsecured& u = UnsecuredFor(peer, ephemeral, !fromInitiator, index);
    u.info.lastActivityMs = Now();
    // A duplicate is still delivered, flagged, because the peer may have missed our
    // acknowledgement and needs another.
    bool duplicate = u.peerCounter.VerifyOrCommit(header.messageCounter) != CHIP_NO_ERROR;
    if(duplicate) mCounters.duplicates++;
    Deliver(header, SessionHandle{index, false, u.generation}, payload, length, duplicate);
}

void SessionManager::ReceiveSecure(const Transport::PeerAddress& peer, const PacketHeader& header, ByteSpan headerBytes,
                                   uint8_t* payload, size_t length) {
    Secure* s = nullptr;
    for(auto& candidate : mSecure) {
        if(candidate.used && candidate.active && candidate.info.localSessionId == header.sessionId) s = &candidate;
    }
    if(s == nullptr) {
        mCounters.unknownSession++;
        return;
    }
    // This must come before the subtraction below, which would otherwise wrap around to a huge
    // length.
    if(length < kMessageIntegrityCheckLength) {
        mCounters.malformed++;
        return;
    }
    size_t cipherLength = length - kMessageIntegrityCheckLength;
    // Both ends must feed the same sender ID into the cipher. Our peer's node ID here is what the
    // peer uses as its local node ID in PrepareMessage; if the two differ, decryption fails.
    NodeId sender = s->info.type == SecureSessionType::kCASE ? s->info.peerNodeId : kUndefinedNodeId;
    if(s->keys.Decrypt(headerBytes, header.SecurityFlags(), header.messageCounter, sender, payload, cipherLength,
                       payload + cipherLength) != CHIP_NO_ERROR) {
        mCounters.authFailed++;
        return;
    }
    // The counter is checked only after decryption succeeded. Otherwise a forged message could use
    // up a counter value and make the genuine one look like a duplicate.
    bool duplicate = s->peerCounter.VerifyOrCommit(header.messageCounter) != CHIP_NO_ERROR;
    if(duplicate) {
        mCounters.duplicates++;
    } else {
        // Only an authentic, new message may move the peer's address.
        s->info.peerAddress = peer;
        s->info.lastActivityMs = Now();
    }
    Deliver(header, SessionHandle{(uint8_t)(s - mSecure), true, s->generation}, payload, cipherLength, duplicate);
}

void SessionManager::Deliver(const PacketHeader& header, SessionHandle session, uint8_t* payload, size_t length,
                             bool duplicate) {
    PayloadHeader payloadHeader;
    size_t used = 0;
    // The message counter is already committed at this point, so a bad payload header drops the
    // message without undoing that.
    if(payloadHeader.Decode(payload, length, used) != CHIP_NO_ERROR) {
        mCounters.malformed++;
        return;
    }
    if(mDelegate != nullptr)
        mDelegate->OnMessageReceived(header, payloadHeader, session, ByteSpan(payload + used, length - used),
                                     duplicate);
}

// `out` must have room for kMaxMessageSize bytes, the limit the encoders are given. `length` is
// set only on success.
CHIP_ERROR SessionManager::PrepareMessage(SessionHandle h, const PayloadHeader& payload, ByteSpan appPayload,
                                          uint8_t* out, size_t& length, uint32_t& counter) {
    PacketHeader header;
    Secure* s = FindSecure(h);
    Unsecured* u = s == nullptr ? FindUnsecured(h) : nullptr;
    if((s == nullptr || !s->active) && u == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    CHIP_ERROR err;
    if(s != nullptr) {
        // The receiver looks the session up by its own local ID, which is our peer session ID.
        header.sessionId = s->info.peerSessionId;
        err = s->sendCounter.Advance(counter, false);
    } else {
        header.hasSourceNodeId = u->weInitiated;
        header.sourceNodeId = u->weInitiated ? u->ephemeralNodeId : 0;
        header.hasDestinationNodeId = !u->weInitiated;
        header.destinationNodeId = u->weInitiated ? 0 : u->ephemeralNodeId;
        // All unsecured sessions draw from this one counter, so replacing a session does not
        // restart the numbering.
        err = mUnsecuredCounter.Advance(counter, true);
    }
    if(err != CHIP_NO_ERROR) return err;
    header.messageCounter = counter;
    size_t headerLength = 0, payloadHeaderLength = 0;
    size_t mic = s != nullptr ? kMessageIntegrityCheckLength : 0;
    // The sum is checked before anything is written, which is why the encoders' results are not
    // looked at. With an 8-byte packet header, a 6-byte payload header and a 16-byte MIC, 1232 -
    // 30 = 1202 bytes remain for the application.
    if(header.EncodedSize() + payload.EncodedSize() + appPayload.size() + mic > Transport::kMaxMessageSize)
        return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    header.Encode(out, Transport::kMaxMessageSize, headerLength);
    payload.Encode(out + headerLength, Transport::kMaxMessageSize - headerLength, payloadHeaderLength);
    if(!appPayload.empty()) memcpy(out + headerLength + payloadHeaderLength, appPayload.data(), appPayload.size());
    size_t plainLength = payloadHeaderLength + appPayload.size();
    if(s != nullptr) {
        NodeId sender = s->info.type == SecureSessionType::kCASE ? s->info.localNodeId : kUndefinedNodeId;
        // The packet header must be encoded by now, since its bytes are authenticated along with
        // the payload. Encryption is in place, and the MIC goes right behind the ciphertext.
        err = s->keys.Encrypt(ByteSpan(out, headerLength), header.SecurityFlags(), counter, sender, out + headerLength,
                              plainLength, out + headerLength + plainLength);
        if(err != CHIP_NO_ERROR) return err;
    }
    length = headerLength + plainLength + mic;
    return CHIP_NO_ERROR;
}

// The address is looked up at each send, so a retransmission follows a peer that has moved since
// the message was prepared. `sent` counts attempts, including those where SendTo fails.
CHIP_ERROR SessionManager::SendPrepared(SessionHandle h, const uint8_t* data, size_t length) {
    const SessionInfo* info = GetInfo(h);
    if(info == nullptr || mUdp == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    mCounters.sent++;
    return mUdp->SendTo(info->peerAddress, data, length);
}

}  // namespace chip
