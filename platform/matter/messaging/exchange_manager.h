/**
 * @file exchange_manager.h
 * Exchanges and reliable messaging over the session manager. An exchange is
 * one request/response conversation on a session; each may have one reliable
 * message in flight, retransmitted with back-off until acknowledged, and owes
 * an acknowledgement for each reliable message it received (piggybacked on the
 * next message, or sent alone after a short wait). Fixed pools, no
 * allocation. Runs on the stack's thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"
#include "system/system_layer.h"
#include "transport/session_manager.h"

namespace chip::Messaging {

class ExchangeContext;

class ExchangeDelegate {
public:
    /* A message for this exchange (acknowledgements and duplicates are handled below it). */
    virtual CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader& header, ByteSpan payload) = 0;
    /* No response within the exchange's response timeout, or the peer never acknowledged. */
    virtual void OnResponseTimeout(ExchangeContext* ec) = 0;
    /* The exchange is going away; the delegate must forget it. */
    virtual void OnExchangeClosing(ExchangeContext*) {}

protected:
    ~ExchangeDelegate() = default;
};

class UnsolicitedMessageHandler {
public:
    /* A message that starts a new exchange; give the delegate that takes it, or an error to refuse it. */
    virtual CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, SessionHandle session,
                                                    ExchangeDelegate*& delegate) = 0;

protected:
    ~UnsolicitedMessageHandler() = default;
};

enum SendFlags : uint8_t {
    kSendFlagNone = 0,
    kSendFlagExpectResponse = 1 << 0,    // start the response timeout
    kSendFlagNoAutoRequestAck = 1 << 1,  // send unreliably (a standalone status, for example)
};

namespace Mrp {
constexpr uint32_t kStandaloneAckTimeoutMs = 200;
constexpr uint8_t kMaxTransmissions = 5;
/* Wait before transmission `n` (0 = the first retransmission's wait) of a message; `jitter` in [0, 1]. */
uint64_t BackoffMs(uint32_t baseIntervalMs, uint8_t n, float jitter);
}  // namespace Mrp

class ExchangeManager;

class ExchangeContext {
public:
    CHIP_ERROR SendMessage(uint16_t protocolId, uint8_t opcode, ByteSpan payload, uint8_t flags = kSendFlagNone);
    /* Ends the exchange gracefully: an owed acknowledgement goes out, a message in flight finishes. */
    void Close();
    /* Ends it at once, dropping what is pending. */
    void Abort();
    SessionHandle GetSession() const { return mSession; }
    uint16_t GetExchangeId() const { return mExchangeId; }
    bool IsInitiator() const { return mInitiator; }
    void SetDelegate(ExchangeDelegate* delegate) { mDelegate = delegate; }
    ExchangeDelegate* GetDelegate() const { return mDelegate; }
    void SetResponseTimeout(uint32_t ms) { mResponseTimeoutMs = ms; }
    ExchangeManager* GetExchangeMgr() const { return mManager; }
    bool IsRetransmitPending() const { return mRetransSlot != kNoSlot; }

private:
    friend class ExchangeManager;
    static constexpr uint8_t kNoSlot = 0xFF;

    ExchangeManager* mManager = nullptr;
    ExchangeDelegate* mDelegate = nullptr;
    SessionHandle mSession;
    uint16_t mExchangeId = 0;
    bool mInitiator = false;
    bool mInUse = false;
    bool mClosing = false;
    bool mAckPending = false;
    uint32_t mPendingAckCounter = 0;
    uint64_t mAckDeadlineMs = 0;
    uint8_t mRetransSlot = kNoSlot;
    uint32_t mResponseTimeoutMs = 0;
    uint64_t mResponseDeadlineMs = 0;  // 0: no response awaited
};

class ExchangeManager : public SessionMessageDelegate {
public:
    static constexpr size_t kMaxExchanges = 16;
    static constexpr size_t kMaxRetransmissions = 8;
    static constexpr size_t kMaxUnsolicitedHandlers = 4;

    CHIP_ERROR Init(SessionManager* sessions, System::Layer* layer);
    void Shutdown();
    /* A new exchange that we initiate. nullptr when none is free or the session is gone. */
    ExchangeContext* NewContext(SessionHandle session, ExchangeDelegate* delegate);
    CHIP_ERROR RegisterUnsolicitedMessageHandlerForProtocol(uint16_t protocolId, UnsolicitedMessageHandler* handler);
    CHIP_ERROR UnregisterUnsolicitedMessageHandlerForProtocol(uint16_t protocolId);
    /* Aborts every exchange on `session` (it is being removed). */
    void AbortExchangesForSession(SessionHandle session);
    size_t ActiveExchangeCount() const;
    SessionManager* GetSessionManager() const { return mSessions; }

    void OnMessageReceived(const PacketHeader& packet, const PayloadHeader& payload, SessionHandle session,
                           ByteSpan appPayload, bool duplicate) override;

private:
    friend class ExchangeContext;
    struct Retransmission {
        bool used;
        ExchangeContext* exchange;
        uint32_t counter;
        uint8_t sends;
        uint64_t nextMs;
        size_t length;
        uint8_t bytes[Transport::kMaxMessageSize];
    };
    struct Unsolicited {
        uint16_t protocolId;
        UnsolicitedMessageHandler* handler;
    };

    CHIP_ERROR Send(ExchangeContext* ec, uint16_t protocolId, uint8_t opcode, ByteSpan payload, uint8_t flags);
    void SendStandaloneAck(SessionHandle session, uint16_t exchangeId, bool initiator, uint32_t counter);
    void Release(ExchangeContext* ec);
    void Rearm();
    uint32_t PeerInterval(SessionHandle session) const;
    static void OnTimer(System::Layer* layer, void* appState);
    void HandleTimer();

    SessionManager* mSessions = nullptr;
    System::Layer* mLayer = nullptr;
    ExchangeContext mExchanges[kMaxExchanges];
    Retransmission mRetrans[kMaxRetransmissions] = {};
    Unsolicited mHandlers[kMaxUnsolicitedHandlers] = {};
    uint16_t mNextExchangeId = 0;
};

}  // namespace chip::Messaging
