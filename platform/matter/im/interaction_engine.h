/**
 * @file interaction_engine.h
 * The server side of the interaction model: reads (concrete and wildcard
 * paths, data version filters, reports cut into chunks that fit the IPv6
 * minimum MTU), writes and invocations with their timed forms, each checked
 * against the data model's existence, access and timing rules. Requests come
 * as new exchanges on secure sessions; everything runs on the stack's thread.
 * Subscriptions and events are not served yet (a subscribe request is
 * answered with a status).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "im/data_model.h"
#include "im/im_messages.h"
#include "messaging/exchange_manager.h"

namespace chip::app {

class InteractionModelEngine : public Messaging::UnsolicitedMessageHandler, public Messaging::ExchangeDelegate {
public:
    static constexpr size_t kMaxReportPayload = 1100;  // leaves room for the headers and MIC in 1232 bytes
    static constexpr size_t kMaxRequestLength = 1024;
    static constexpr size_t kMaxTransactions = 4;

    CHIP_ERROR Init(Messaging::ExchangeManager* exchanges, DataModelProvider* model, Access::AccessControl* access);
    void Shutdown();

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, SessionHandle session,
                                            Messaging::ExchangeDelegate*& delegate) override;
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

    /* Statistics of what was answered (for tests and diagnostics). */
    struct Counters {
        uint32_t reads, writes, invokes, chunks, refused;
    };
    const Counters& GetCounters() const { return mCounters; }

private:
    struct Transaction {
        Messaging::ExchangeContext* exchange;
        bool timedArmed;
        uint64_t timedDeadlineMs;
        bool reading;  // a chunked read waits for the client's status between reports
        size_t sent;   // concrete paths already reported
        RequestContext context;
        size_t requestLength;
        uint8_t request[kMaxRequestLength];
    };

    Transaction* Find(Messaging::ExchangeContext* ec);
    Transaction* Take(Messaging::ExchangeContext* ec);
    void Release(Transaction* t);
    bool Context(Messaging::ExchangeContext* ec, RequestContext& out);
    CHIP_ERROR SendStatus(Messaging::ExchangeContext* ec, Status status, bool close = true);
    CHIP_ERROR HandleRead(Transaction* t, ByteSpan payload);
    CHIP_ERROR SendReportChunk(Transaction* t);
    CHIP_ERROR HandleWrite(Messaging::ExchangeContext* ec, Transaction* t, ByteSpan payload);
    CHIP_ERROR HandleInvoke(Messaging::ExchangeContext* ec, Transaction* t, ByteSpan payload);
    CHIP_ERROR HandleTimed(Messaging::ExchangeContext* ec, ByteSpan payload);
    /* Checks a timed interaction's pairing; answers with a status and returns false if it fails. */
    bool CheckTimed(Messaging::ExchangeContext* ec, Transaction* t, bool requestSaysTimed);
    Status CheckExistence(EndpointId endpoint, ClusterId cluster, AttributeId attribute);

    Messaging::ExchangeManager* mExchanges = nullptr;
    DataModelProvider* mModel = nullptr;
    Access::AccessControl* mAccess = nullptr;
    Transaction mTransactions[kMaxTransactions] = {};
    uint8_t mOut[kMaxReportPayload];
    Counters mCounters = {};
};

}  // namespace chip::app
