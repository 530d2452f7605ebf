/**
 * @file interaction_engine.h
 * The server side of the interaction model: reads (concrete and wildcard
 * paths, data version filters, reports cut into chunks that fit the IPv6
 * minimum MTU), subscriptions (a priming report, then reports of what changed
 * after the minimum interval and an empty one within the maximum interval),
 * writes and invocations with their timed forms, each checked against the
 * data model's existence, access and timing rules. Requests come as new
 * exchanges on secure sessions; everything runs on the stack's thread. Events
 * are not reported yet.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "im/data_model.h"
#include "im/im_messages.h"
#include "messaging/exchange_manager.h"
#include "system/system_layer.h"

namespace chip::app {

class InteractionModelEngine : public Messaging::UnsolicitedMessageHandler, public Messaging::ExchangeDelegate {
public:
    static constexpr size_t kMaxReportPayload = 1100;  // leaves room for the headers and MIC in 1232 bytes
    static constexpr size_t kMaxRequestLength = 1024;
    static constexpr size_t kMaxTransactions = 4;
    static constexpr size_t kMaxSubscriptions = 3;
    static constexpr size_t kMaxDirtyPaths = 8;
    // How long a report waits for the client's status before the client counts as gone.
    static constexpr uint32_t kReportResponseTimeoutMs = 10000;

    CHIP_ERROR Init(Messaging::ExchangeManager* exchanges, DataModelProvider* model, Access::AccessControl* access,
                    System::Layer* layer = nullptr);
    void Shutdown();
    /* An attribute changed: subscriptions that cover it report it after their minimum interval. */
    void OnAttributeChanged(const ConcreteAttributePath& path);
    size_t SubscriptionCount() const;

    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader& header, SessionHandle session,
                                            Messaging::ExchangeDelegate*& delegate) override;
    CHIP_ERROR OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                 ByteSpan payload) override;
    void OnResponseTimeout(Messaging::ExchangeContext* ec) override;
    void OnExchangeClosing(Messaging::ExchangeContext* ec) override;

    /* Statistics of what was answered (for tests and diagnostics). */
    struct Counters {
        uint32_t reads, writes, invokes, chunks, refused, subscriptions, liveReports;
    };
    const Counters& GetCounters() const { return mCounters; }

private:
    struct Subscription;
    struct Transaction {
        Messaging::ExchangeContext* exchange;
        bool timedArmed;
        uint64_t timedDeadlineMs;
        bool reading;  // a chunked report waits for the client's status between chunks
        size_t sent;   // concrete paths already reported
        RequestContext context;
        Subscription* subscription;  // a subscription's priming or live report
        bool primed;                 // the priming report is out: the subscribe response follows
        bool live;                   // a live report of changes (or a keep-alive)
        size_t requestLength;
        uint8_t request[kMaxRequestLength];
    };
    struct Subscription {
        bool active, live;
        uint32_t id;
        RequestContext context;
        uint16_t minInterval, maxInterval;  // seconds
        uint64_t lastReportMs;
        ConcreteAttributePath dirty[kMaxDirtyPaths];
        size_t dirtyCount;
        bool allDirty;
        Messaging::ExchangeContext* reporting;  // the exchange of a live report in flight
        size_t requestLength;
        uint8_t request[kMaxRequestLength];
    };
    struct ReportSource;

    Transaction* Find(Messaging::ExchangeContext* ec);
    Transaction* Take(Messaging::ExchangeContext* ec);
    void Release(Transaction* t);
    bool Context(Messaging::ExchangeContext* ec, RequestContext& out);
    CHIP_ERROR SendStatus(Messaging::ExchangeContext* ec, Status status, bool close = true);
    CHIP_ERROR HandleRead(Transaction* t, ByteSpan payload);
    CHIP_ERROR HandleSubscribe(Transaction* t, ByteSpan payload);
    CHIP_ERROR SendReportChunk(Transaction* t);
    /* Fills a report from the request's paths, skipping the first `sent` (only the dirty ones for
     * a live report); `more` when it had to stop. */
    CHIP_ERROR BuildReport(const uint8_t* request, size_t requestLength, bool subscribe, const RequestContext& context,
                           const Subscription* live, size_t& sent, size_t& length, bool& more);
    void EndSubscription(Subscription* s);
    void ScheduleSubscriptions();
    static void OnSubscriptionTimer(System::Layer* layer, void* appState);
    void ServiceSubscriptions();
    CHIP_ERROR HandleWrite(Messaging::ExchangeContext* ec, Transaction* t, ByteSpan payload);
    CHIP_ERROR HandleInvoke(Messaging::ExchangeContext* ec, Transaction* t, ByteSpan payload);
    CHIP_ERROR HandleTimed(Messaging::ExchangeContext* ec, ByteSpan payload);
    /* Checks a timed interaction's pairing; answers with a status and returns false if it fails. */
    bool CheckTimed(Messaging::ExchangeContext* ec, Transaction* t, bool requestSaysTimed);
    Status CheckExistence(EndpointId endpoint, ClusterId cluster, AttributeId attribute);

    Messaging::ExchangeManager* mExchanges = nullptr;
    DataModelProvider* mModel = nullptr;
    Access::AccessControl* mAccess = nullptr;
    System::Layer* mLayer = nullptr;
    Transaction mTransactions[kMaxTransactions] = {};
    Subscription mSubscriptions[kMaxSubscriptions] = {};
    uint32_t mNextSubscriptionId = 1;
    uint8_t mOut[kMaxReportPayload];
    Counters mCounters = {};
};

}  // namespace chip::app
