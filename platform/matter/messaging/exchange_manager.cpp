/**
 * @file exchange_manager.cpp
 * Exchange matching, acknowledgements and retransmission. One system-layer
 * timer serves every deadline (owed acknowledgements, retransmissions,
 * response timeouts): each pass handles what is due and re-arms for the next.
 */
#include "messaging/exchange_manager.h"

#include <string.h>

#include "crypto/chip_crypto.h"

namespace chip::Messaging {

namespace {

// Turns messages into conversations: incoming ones enter at OnMessageReceived, which matches them
// to an exchange or offers them to a protocol handler, and outgoing ones pass through Send. A
// reliable message links two pool entries, the exchange holding the slot's index and the slot
// pointing back at the exchange, so code that frees one must clear the other too. Release ends an
// exchange and tells its delegate. Code that sets a deadline finishes with Rearm, which picks the
// earliest one for HandleTimer. Delegates are called from inside these methods and may send or
// close there.
constexpr uint8_t kStandaloneAckOpcode = 0x10;
constexpr float kBackoffMargin = 1.1f;
constexpr float kBackoffBase = 1.6f;
constexpr float kBackoffJitter = 0.25f;

uint64_t Now() { return System::Clock::SystemClock().GetMonotonicMilliseconds64(); }

// Two random bytes give 0 to 65535; dividing by 65535 makes both 0.0 and 1.0 reachable.
float RandomUnit() {
    uint16_t r = 0;
    Crypto::DRBG_get_bytes((uint8_t*)&r, sizeof(r));
    return (float)r / 65535.0f;
}

}  // namespace

uint64_t Mrp::BackoffMs(uint32_t baseIntervalMs, uint8_t n, float jitter) {
    float t = (float)baseIntervalMs * kBackoffMargin;
    for(uint8_t i = 1; i < n; i++) t *= kBackoffBase;  // the first retransmission waits the plain interval
    return (uint64_t)(t * (1.0f + jitter * kBackoffJitter));
}

CHIP_ERROR ExchangeContext::SendMessage(uint16_t protocolId, uint8_t opcode, ByteSpan payload, uint8_t flags) {
    if(!mInUse || mManager == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    return mManager->Send(this, protocolId, opcode, payload, flags);
}

void ExchangeContext::Close() {
    if(!mInUse) return;
    // No later message will carry the owed acknowledgement once we close, so it goes out alone
    // now.
    if(mAckPending) mManager->SendStandaloneAck(mSession, mExchangeId, mInitiator, mPendingAckCounter);
    mAckPending = false;
    mResponseDeadlineMs = 0;
    // The retransmission slot still points at this context and HandleTimer reads the session
    // through it, so the context cannot be freed yet. OnExchangeClosing is likewise delayed until
    // Release runs.
    if(mRetransSlot != kNoSlot) {
        mClosing = true;  // freed when the message in flight is acknowledged or given up
        return;
    }
    mManager->Release(this);
}

// Frees the retransmission slot without sending an owed acknowledgement. The delegate still gets
// OnExchangeClosing unless it was detached first, as CASESession::Clear does.
void ExchangeContext::Abort() {
    if(!mInUse) return;
    mManager->Release(this);
}

CHIP_ERROR ExchangeManager::Init(SessionManager* sessions, System::Layer* layer) {
    mSessions = sessions;
    mLayer = layer;
    // Contexts are overwritten without telling delegates; exchanges that are still open must be
    // ended through Shutdown first.
    for(auto& ec : mExchanges) ec = ExchangeContext();
    for(auto& r : mRetrans) r.used = false;
    for(auto& h : mHandlers) h = Unsolicited{0, nullptr};
    Crypto::DRBG_get_bytes((uint8_t*)&mNextExchangeId, sizeof(mNextExchangeId));
    sessions->SetDelegate(this);
    return CHIP_NO_ERROR;
}

void ExchangeManager::Shutdown() {
    for(auto& ec : mExchanges) {
        if(ec.mInUse) Release(&ec);
    }
    if(mLayer != nullptr) mLayer->CancelTimer(OnTimer, this);
}

ExchangeContext* ExchangeManager::NewContext(SessionHandle session, ExchangeDelegate* delegate) {
    // A stale session handle is refused here, before a context is taken from the pool.
    if(mSessions->GetInfo(session) == nullptr) return nullptr;
    for(auto& ec : mExchanges) {
        if(!ec.mInUse) {
            // Assigning a fresh context wipes what the previous user left behind, such as its
            // response timeout, closing flag and slot index.
            ec = ExchangeContext();
            ec.mManager = this;
            ec.mDelegate = delegate;
            ec.mSession = session;
            ec.mExchangeId = mNextExchangeId++;
            ec.mInitiator = true;
            ec.mInUse = true;
            return &ec;
        }
    }
    return nullptr;
}

CHIP_ERROR ExchangeManager::RegisterUnsolicitedMessageHandlerForProtocol(uint16_t protocolId,
                                                                         UnsolicitedMessageHandler* handler) {
    // The first free entry is only remembered while the scan goes on, because the same protocol
    // may be registered further down. That keeps one handler per protocol: registering again
    // replaces it.
    Unsolicited* free = nullptr;
    for(auto& h : mHandlers) {
        if(h.handler != nullptr && h.protocolId == protocolId) {
            h.handler = handler;
            return CHIP_NO_ERROR;
        }
        if(h.handler == nullptr && free == nullptr) free = &h;
    }
    if(free == nullptr) return CHIP_ERROR_NO_MEMORY;
    *free = Unsolicited{protocolId, handler};
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExchangeManager::UnregisterUnsolicitedMessageHandlerForProtocol(uint16_t protocolId) {
    for(auto& h : mHandlers) {
        if(h.handler != nullptr && h.protocolId == protocolId) {
            // A null handler is what marks the entry free. Exchanges already open keep their
            // delegates and go on.
            h.handler = nullptr;
            return CHIP_NO_ERROR;
        }
    }
    return CHIP_ERROR_INCORRECT_STATE;
}

// Release sends nothing, so owed acknowledgements and messages in flight on this session are
// dropped.
void ExchangeManager::AbortExchangesForSession(SessionHandle session) {
    for(auto& ec : mExchanges) {
        if(ec.mInUse && ec.mSession == session) Release(&ec);
    }
}

size_t ExchangeManager::ActiveExchangeCount() const {
    size_t n = 0;
    // Adds 1 for each context in use, including closed ones that still wait for their last
    // acknowledgement.
    for(const auto& ec : mExchanges) n += ec.mInUse;
    return n;
}

void ExchangeManager::Release(ExchangeContext* ec) {
    if(!ec->mInUse) return;
    // The slot goes first: left in use, HandleTimer would keep retransmitting for a context that
    // may already serve another exchange.
    if(ec->mRetransSlot != ExchangeContext::kNoSlot) mRetrans[ec->mRetransSlot].used = false;
    ExchangeDelegate* delegate = ec->mDelegate;
    // Cleared before the callback, so a Close or Abort made from OnExchangeClosing returns at
    // once. The session and exchange ID stay readable there.
    ec->mInUse = false;
    ec->mRetransSlot = ExchangeContext::kNoSlot;
    if(delegate != nullptr) delegate->OnExchangeClosing(ec);
    ec->mDelegate = nullptr;
}

// Picks the base interval for back-off from how long the peer has been quiet. With a threshold of
// 4000 ms, a peer heard 3999 ms ago counts as active and one heard 4000 ms ago as idle. A vanished
// session falls back to 300 ms.
uint32_t ExchangeManager::PeerInterval(SessionHandle session) const {
    const SessionInfo* info = mSessions->GetInfo(session);
    if(info == nullptr) return 300;
    // A peer we heard from recently is awake: its active interval applies.
    bool active = Now() - info->lastActivityMs < info->peerMrp.activeThresholdMs;
    return active ? info->peerMrp.activeRetransTimeoutMs : info->peerMrp.idleRetransTimeoutMs;
}

CHIP_ERROR ExchangeManager::Send(ExchangeContext* ec, uint16_t protocolId, uint8_t opcode, ByteSpan payload,
                                 uint8_t flags) {
    bool reliable = !(flags & kSendFlagNoAutoRequestAck);
    // An exchange can record one slot index, so a second reliable message has to wait for the
    // first one's acknowledgement.
    if(reliable && ec->mRetransSlot != ExchangeContext::kNoSlot) return CHIP_ERROR_INCORRECT_STATE;
    Retransmission* slot = nullptr;
    if(reliable) {
        // The slot is found before anything is encoded; when the pool is full the exchange stays
        // as it was and still owes its acknowledgement.
        for(auto& r : mRetrans) {
            if(!r.used) {
                slot = &r;
                break;
            }
        }
        if(slot == nullptr) return CHIP_ERROR_NO_MEMORY;
    }
    PayloadHeader header;
    header.initiator = ec->mInitiator;
    header.exchangeId = ec->mExchangeId;
    header.protocolId = protocolId;
    header.opcode = opcode;
    header.needsAck = reliable;
    header.hasAck = ec->mAckPending;  // piggyback what we owe
    header.ackMessageCounter = ec->mPendingAckCounter;
    uint8_t local[Transport::kMaxMessageSize];
    // A reliable message is encoded straight into its slot, so each retransmission sends the same
    // bytes with the same counter and the peer can recognise a duplicate. An unreliable one needs
    // its buffer only during this call.
    uint8_t* buffer = slot != nullptr ? slot->bytes : local;
    size_t length = 0;
    uint32_t counter = 0;
    CHIP_ERROR err = mSessions->PrepareMessage(ec->mSession, header, payload, buffer, length, counter);
    // The slot is not marked used yet and the acknowledgement is still owed, so a failure here
    // needs no undoing.
    if(err != CHIP_NO_ERROR) return err;
    err = mSessions->SendPrepared(ec->mSession, buffer, length);
    // A datagram the network refused is retransmitted like a lost one.
    if(err != CHIP_NO_ERROR && !reliable) return err;
    // The acknowledgement now travels in this message. If the first datagram is lost, the
    // retransmitted bytes carry it again.
    ec->mAckPending = false;
    if(slot != nullptr) {
        // The message was prepared in the slot's buffer: only its bookkeeping is set here.
        slot->used = true;
        slot->exchange = ec;
        slot->counter = counter;
        slot->sends = 1;
        slot->nextMs = Now() + Mrp::BackoffMs(PeerInterval(ec->mSession), 0, RandomUnit());
        slot->length = length;
        // The pointer difference is the slot's index, 0 to 7, which cannot collide with kNoSlot
        // (0xFF).
        ec->mRetransSlot = (uint8_t)(slot - mRetrans);
    }
    // Each send replaces the earlier deadline: without kSendFlagExpectResponse, or with a timeout
    // of 0, the exchange stops waiting for a response.
    ec->mResponseDeadlineMs =
        (flags & kSendFlagExpectResponse) && ec->mResponseTimeoutMs > 0 ? Now() + ec->mResponseTimeoutMs : 0;
    Rearm();
    return CHIP_NO_ERROR;
}

// Takes plain values instead of a context so that messages without an exchange can be acknowledged
// too. A failed send is not retried: the peer retransmits, and OnMessageReceived acknowledges the
// duplicate.
void ExchangeManager::SendStandaloneAck(SessionHandle session, uint16_t exchangeId, bool initiator, uint32_t counter) {
    PayloadHeader header;
    header.initiator = initiator;
    header.exchangeId = exchangeId;
    header.protocolId = Protocols::kSecureChannel;
    header.opcode = kStandaloneAckOpcode;
    header.hasAck = true;
    header.ackMessageCounter = counter;
    uint8_t buffer[64];
    size_t length = 0;
    uint32_t sent = 0;
    if(mSessions->PrepareMessage(session, header, ByteSpan(), buffer, length, sent) == CHIP_NO_ERROR)
        mSessions->SendPrepared(session, buffer, length);
}

void ExchangeManager::OnMessageReceived(const PacketHeader& packet, const PayloadHeader& header, SessionHandle session,
                                        ByteSpan appPayload, bool duplicate) {
    // Our exchange answers to the opposite role: a message from an initiator is for a responder.
    ExchangeContext* ec = nullptr;
    for(auto& candidate : mExchanges) {
        if(candidate.mInUse && candidate.mSession == session && candidate.mExchangeId == header.exchangeId &&
           candidate.mInitiator != header.initiator) {
            ec = &candidate;
            break;
        }
    }
    // Handled before delivery, so a delegate that replies from its callback finds the exchange
    // free for a new reliable message. An acknowledgement for another counter is ignored.
    if(ec != nullptr && header.hasAck && ec->mRetransSlot != ExchangeContext::kNoSlot &&
       mRetrans[ec->mRetransSlot].counter == header.ackMessageCounter) {
        mRetrans[ec->mRetransSlot].used = false;
        ec->mRetransSlot = ExchangeContext::kNoSlot;
        // The closed exchange was waiting for just this acknowledgement.
        if(ec->mClosing) {
            Release(ec);
            ec = nullptr;
        }
    }
    bool ackOnly = header.HasMessageType(Protocols::kSecureChannel, kStandaloneAckOpcode);
    if(duplicate || ec == nullptr || ec->mClosing) {
        // Not for delivery. A reliable duplicate is acknowledged again: our first ack may be lost.
        if(ec == nullptr && !duplicate && !ackOnly && header.initiator) {
            for(auto& h : mHandlers) {
                ExchangeDelegate* delegate = nullptr;
                if(h.handler == nullptr || h.protocolId != header.protocolId || header.hasVendorId) continue;
                // A refusal leaves ec null; the message is then acknowledged below but not
                // delivered, which stops the peer's retransmissions.
                if(h.handler->OnUnsolicitedMessageReceived(header, session, delegate) != CHIP_NO_ERROR ||
                   delegate == nullptr)
                    break;
                for(auto& free : mExchanges) {
                    if(!free.mInUse) {
                        free = ExchangeContext();
                        free.mManager = this;
                        free.mDelegate = delegate;
                        free.mSession = session;
                        free.mExchangeId = header.exchangeId;
                        // The peer chose the exchange ID and is the initiator, so we take its ID
                        // and the responder role; later messages then match in the search above.
                        free.mInitiator = false;
                        free.mInUse = true;
                        ec = &free;
                        break;
                    }
                }
                break;
            }
        }
        if(ec == nullptr || duplicate) {
            if(header.needsAck) SendStandaloneAck(session, header.exchangeId, !header.initiator, packet.messageCounter);
            Rearm();
            return;
        }
    }
    if(header.needsAck) {
        // An older owed ack goes out alone before we owe the new one.
        if(ec->mAckPending && ec->mPendingAckCounter != packet.messageCounter)
            SendStandaloneAck(session, ec->mExchangeId, ec->mInitiator, ec->mPendingAckCounter);
        // Recorded before delivery, so a reply sent from the callback carries the acknowledgement
        // and no separate one is needed.
        ec->mAckPending = true;
        ec->mPendingAckCounter = packet.messageCounter;
        ec->mAckDeadlineMs = Now() + Mrp::kStandaloneAckTimeoutMs;
    }
    if(!ackOnly) {
        // Cleared before the callback, which may send again and start a new wait.
        ec->mResponseDeadlineMs = 0;
        ExchangeDelegate* delegate = ec->mDelegate;
        // The delegate may end the exchange in this call, so ec must not be used afterwards.
        if(delegate != nullptr) delegate->OnMessageReceived(ec, header, appPayload);
    }
    Rearm();
}

void ExchangeManager::Rearm() {
    uint64_t next = UINT64_MAX;
    for(const auto& ec : mExchanges) {
        if(!ec.mInUse) continue;
        if(ec.mAckPending && ec.mAckDeadlineMs < next) next = ec.mAckDeadlineMs;
        if(ec.mResponseDeadlineMs != 0 && ec.mResponseDeadlineMs < next) next = ec.mResponseDeadlineMs;
    }
    for(const auto& r : mRetrans) {
        if(r.used && r.nextMs < next) next = r.nextMs;
    }
    if(mLayer == nullptr) return;
    if(next == UINT64_MAX) {
        mLayer->CancelTimer(OnTimer, this);
        return;
    }
    uint64_t now = Now();
    // An overdue deadline gives a delay of 0; subtracting directly would wrap to a huge unsigned
    // value.
    mLayer->StartTimer(next > now ? next - now : 0, OnTimer, this);
}

void ExchangeManager::OnTimer(System::Layer*, void* appState) {
    static_cast<ExchangeManager*>(appState)->HandleTimer();
}

// Uses one reading of the clock for the whole pass: owed acknowledgements first, then
// retransmissions, then response timeouts.
void ExchangeManager::HandleTimer() {
    uint64_t now = Now();
    for(auto& ec : mExchanges) {
        if(ec.mInUse && ec.mAckPending && ec.mAckDeadlineMs <= now) {
            SendStandaloneAck(ec.mSession, ec.mExchangeId, ec.mInitiator, ec.mPendingAckCounter);
            ec.mAckPending = false;
        }
    }
    for(auto& r : mRetrans) {
        if(!r.used || r.nextMs > now) continue;
        ExchangeContext* ec = r.exchange;
        // The count includes the first send, so the limit of 5 means four retransmissions. At 300
        // ms without jitter they leave about 330, 660, 1188 and 2032 ms after the first send, and
        // the exchange fails near 3383 ms.
        if(r.sends >= Mrp::kMaxTransmissions || mSessions->GetInfo(ec->mSession) == nullptr) {
            // The peer never acknowledged: the exchange fails.
            r.used = false;
            ec->mRetransSlot = ExchangeContext::kNoSlot;
            if(!ec->mClosing && ec->mDelegate != nullptr) ec->mDelegate->OnResponseTimeout(ec);
            // The delegate may already have ended the exchange in its callback.
            if(ec->mInUse) Release(ec);
            continue;
        }
        mSessions->SendPrepared(ec->mSession, r.bytes, r.length);
        // The count is passed before it is incremented: the first retransmission passes 1 and so
        // sets the same wait as the original send.
        r.nextMs = now + Mrp::BackoffMs(PeerInterval(ec->mSession), r.sends, RandomUnit());
        r.sends++;
    }
    for(auto& ec : mExchanges) {
        if(ec.mInUse && ec.mResponseDeadlineMs != 0 && ec.mResponseDeadlineMs <= now) {
            // Cleared first, so the timeout is reported once and the delegate can start another
            // wait. The exchange stays open until its delegate ends it.
            ec.mResponseDeadlineMs = 0;
            if(ec.mDelegate != nullptr) ec.mDelegate->OnResponseTimeout(&ec);
        }
    }
    Rearm();
}

}  // namespace chip::Messaging
