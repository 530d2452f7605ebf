/**
 * @file interaction_engine.cpp
 * Request handling of the interaction model server. A read is expanded anew
 * for each chunk and the paths already reported are skipped, so a chunk can
 * end at any path without keeping an expansion state.
 */
#include "im/interaction_engine.h"

#include <stdint.h>
#include <string.h>

#include "system/system_layer.h"

namespace chip::app {

using namespace TLV;
using namespace Protocols::InteractionModel;

namespace {

// Every deadline and report time in the engine is taken from this monotonic millisecond clock, so
// changes of the wall clock do not move them. Intervals held in seconds are multiplied by 1000
// before they are compared with it.
uint64_t Now() { return System::Clock::SystemClock().GetMonotonicMilliseconds64(); }

bool Contains(DataModelProvider* m, EndpointId e, ClusterId c) {
    for(size_t i = 0; i < m->ClusterCount(e); i++) {
        if(m->ClusterAt(e, i) == c) return true;
    }
    return false;
}

bool EndpointExists(DataModelProvider* m, EndpointId e) {
    for(size_t i = 0; i < m->EndpointCount(); i++) {
        if(m->EndpointAt(i) == e) return true;
    }
    return false;
}

/* The data version filters of a read: clusters the client already holds at a version. */
bool FilteredOut(ArrayIterator filters, DataModelProvider* m, EndpointId e, ClusterId c) {
    // `filters` is taken by value, so each call walks its own copy from the start and the caller
    // can ask again for the next cluster. A filter that cannot be read yields false, which means
    // the cluster is reported rather than left out.
    while(filters.Next() == CHIP_NO_ERROR) {
        TLVReader& r = filters.Reader();
        if(r.GetType() != kTLVType_Structure) return false;
        TLVType outer;
        if(r.EnterContainer(outer) != CHIP_NO_ERROR) return false;
        ClusterPath path;
        bool havePath = false, haveVersion = false;
        uint32_t version = 0;
        while(r.Next() == CHIP_NO_ERROR) {
            if(r.GetTag() == ContextTag(0)) havePath = DecodeClusterPath(r, path) == CHIP_NO_ERROR;
            if(r.GetTag() == ContextTag(1)) haveVersion = r.Get(version) == CHIP_NO_ERROR;
        }
        if(r.ExitContainer(outer) != CHIP_NO_ERROR) return false;
        // A filter applies only if it names both endpoint and cluster and its version equals the
        // current one. After a change to the cluster the versions differ and its data is sent
        // again.
        if(havePath && haveVersion && path.hasEndpoint && path.hasCluster && path.endpoint == e && path.cluster == c &&
           m->DataVersion(e, c) == version)
            return true;
    }
    return false;
}

// Carries a read through the report builder's `void*` callback. `status` brings the model's own
// answer back to BuildReport, which needs it to tell a refused read from a chunk that ran out of
// room.
struct ReadValue {
    DataModelProvider* model;
    const RequestContext* context;
    ConcreteAttributePath path;
    Status status;
};

CHIP_ERROR WriteValue(TLVWriter& w, Tag tag, void* ctx) {
    ReadValue* v = static_cast<ReadValue*>(ctx);
    v->status = v->model->ReadAttribute(*v->context, v->path, w, tag);
    // The error code only tells the builder to stop; the actual reason stays in `v->status`.
    return v->status == Status::Success ? CHIP_NO_ERROR : CHIP_ERROR_INCORRECT_STATE;
}

/* Collects a command's answer into the invoke response. */
class Responder : public CommandResponder {
public:
    // The builder is held by reference and must outlive the responder. HandleInvoke keeps both on
    // its stack, so the model must give its answer before Invoke returns.
    Responder(InvokeResponseBuilder& builder, const CommandPath& path) : mBuilder(builder), mPath(path) {}
    CHIP_ERROR AddResponse(CommandId id, CHIP_ERROR (*write)(TLVWriter&, Tag, void*), void* context) override {
        // Set before the builder is called, so an answer that failed to encode still counts as one
        // and HandleInvoke does not add a Success status after it.
        answered = true;
        // The answer goes out under the endpoint and cluster of the request; only the command id
        // is replaced by that of the response command.
        CommandPath response = mPath;
        response.command = id;
        return mBuilder.AddResponse(response, write, context);
    }
    CHIP_ERROR AddStatus(Status status) override {
        answered = true;
        return mBuilder.AddStatus(mPath, status);
    }
    bool answered = false;

private:
    InvokeResponseBuilder& mBuilder;
    CommandPath mPath;
};

}  // namespace

CHIP_ERROR InteractionModelEngine::Init(Messaging::ExchangeManager* exchanges, DataModelProvider* model,
                                        Access::AccessControl* access, System::Layer* layer) {
    mExchanges = exchanges;
    mModel = model;
    mAccess = access;
    mLayer = layer;
    // A null `exchange` is what marks a transaction slot as free, and `active` does the same for
    // subscriptions. Both tables must be cleared before the handler is registered, since messages
    // can arrive from then on.
    for(auto& t : mTransactions) t.exchange = nullptr;
    for(auto& sub : mSubscriptions) sub.active = false;
    mCounters = {};
    return exchanges->RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, this);
}

void InteractionModelEngine::Shutdown() {
    // Subscriptions go first, which also aborts the exchanges carrying their reports. Then the
    // timer and the handler are removed so that nothing new starts, and the loop at the end aborts
    // the transactions still open.
    for(auto& sub : mSubscriptions) {
        if(sub.active) EndSubscription(&sub);
    }
    if(mLayer != nullptr) mLayer->CancelTimer(OnSubscriptionTimer, this);
    if(mExchanges != nullptr) mExchanges->UnregisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel);
    for(auto& t : mTransactions) {
        if(t.exchange != nullptr) {
            Messaging::ExchangeContext* ec = t.exchange;
            // The slot is freed and the delegate removed before Abort, so that closing the
            // exchange does not call back into an engine that is being shut down.
            t.exchange = nullptr;
            ec->SetDelegate(nullptr);
            ec->Abort();
        }
    }
}

InteractionModelEngine::Transaction* InteractionModelEngine::Find(Messaging::ExchangeContext* ec) {
    // Called with nullptr this finds a free slot, which is how Take uses it. Callers looking for a
    // transaction must therefore pass a real exchange.
    for(auto& t : mTransactions) {
        if(t.exchange == ec) return &t;
    }
    return nullptr;
}

InteractionModelEngine::Transaction* InteractionModelEngine::Take(Messaging::ExchangeContext* ec) {
    Transaction* t = Find(nullptr);
    if(t == nullptr) return nullptr;
    t->exchange = ec;
    // Slots are reused, so whatever steers a transaction is reset here; a leftover `reading` or
    // `subscription` would send a new request down the wrong branch. `context` is not reset: both
    // callers fill it right after taking the slot.
    t->timedArmed = false;
    t->reading = false;
    t->sent = 0;
    t->requestLength = 0;
    t->subscription = nullptr;
    t->primed = false;
    t->live = false;
    return t;
}

void InteractionModelEngine::Release(Transaction* t) {
    // Null is accepted because callers pass the result of Find directly, for instance when
    // SendStatus answers Busy on an exchange that never got a slot. The other fields keep their
    // old values until the next Take.
    if(t != nullptr) t->exchange = nullptr;
}

bool InteractionModelEngine::Context(Messaging::ExchangeContext* ec, RequestContext& out) {
    const SessionInfo* info = mExchanges->GetSessionManager()->GetInfo(ec->GetSession());
    if(info == nullptr || !info->secure) return false;
    // Starting from a fresh context drops the `timed` and `fabricFiltered` values left by the
    // slot's previous user.
    out = RequestContext();
    out.session = ec->GetSession();
    // The subject comes from the session, never from the message. A PASE session sets only the
    // mode and leaves subject and fabric index at their defaults; a CASE session supplies the
    // peer's node id and fabric.
    if(info->type == SecureSessionType::kPASE) {
        out.subject.authMode = Access::AuthMode::kPase;
    } else {
        out.subject.authMode = Access::AuthMode::kCase;
        out.subject.subject = info->peerNodeId;
        out.subject.fabricIndex = info->fabricIndex;
    }
    return true;
}

CHIP_ERROR InteractionModelEngine::OnUnsolicitedMessageReceived(const PayloadHeader& header, SessionHandle session,
                                                                Messaging::ExchangeDelegate*& delegate) {
    // The interaction model is served on secure sessions only.
    const SessionInfo* info = mExchanges->GetSessionManager()->GetInfo(session);
    if(info == nullptr || !info->secure) return CHIP_ERROR_INCORRECT_STATE;
    switch(header.opcode) {
        // Only messages that begin a transaction may open an exchange. A status response belongs
        // to an exchange that already exists and is refused when it comes unsolicited.
        case MsgType::kReadRequest:
        case MsgType::kSubscribeRequest:
        case MsgType::kWriteRequest:
        case MsgType::kInvokeCommandRequest:
        case MsgType::kTimedRequest: delegate = this; return CHIP_NO_ERROR;
        default: return CHIP_ERROR_INVALID_ARGUMENT;
    }
}

CHIP_ERROR InteractionModelEngine::SendStatus(Messaging::ExchangeContext* ec, Status status, bool close) {
    // `mOut` is the single output buffer shared by statuses, reports and responses. A message must
    // be sent before the next one is built, because building overwrites the previous bytes.
    MutableByteSpan out(mOut);
    CHIP_ERROR err = EncodeStatusResponse(status, out);
    if(err == CHIP_NO_ERROR)
        err = ec->SendMessage(Protocols::kInteractionModel, MsgType::kStatusResponse, out,
                              close ? Messaging::kSendFlagNone : Messaging::kSendFlagExpectResponse);
    if(close) {
        // The slot is released before Close, so OnExchangeClosing finds no transaction for this
        // exchange. With `close` false the slot stays taken and the exchange waits for the peer's
        // next message.
        Release(Find(ec));
        ec->Close();
    }
    return err;
}

CHIP_ERROR InteractionModelEngine::OnMessageReceived(Messaging::ExchangeContext* ec, const PayloadHeader& header,
                                                     ByteSpan payload) {
    // No transaction means this is the first message of an exchange the client opened. Live
    // reports take their slot in ServiceSubscriptions, so the client's status for them is found
    // here.
    Transaction* t = Find(ec);
    if(t == nullptr) {
        t = Take(ec);
        if(t == nullptr) {
            mCounters.refused++;
            return SendStatus(ec, Status::Busy);
        }
        if(!Context(ec, t->context)) {
            mCounters.refused++;
            return SendStatus(ec, Status::UnsupportedAccess);
        }
    }
    if(header.protocolId != Protocols::kInteractionModel) return SendStatus(ec, Status::InvalidAction);
    // While a report awaits its answer, this branch comes before the opcode switch. Anything but a
    // well-formed Success status ends the transaction, a new request on the same exchange
    // included.
    if(t->reading) {
        // The client acknowledges each report with a status.
        Status status = Status::Failure;
        if(header.opcode != MsgType::kStatusResponse || ParseStatusResponse(payload, status) != CHIP_NO_ERROR ||
           status != Status::Success) {
            // The pointer is saved and the slot released before EndSubscription runs. That
            // function aborts every transaction still attached to the subscription, and would
            // otherwise abort this exchange after it was closed.
            Subscription* sub = t->subscription;
            Release(t);
            ec->Close();
            if(sub != nullptr) EndSubscription(sub);  // a client that refuses a report ends its subscription
            return CHIP_NO_ERROR;
        }
        if(t->primed) {
            // The priming report is taken: the subscription is established.
            Subscription* sub = t->subscription;
            MutableByteSpan out(mOut);
            CHIP_ERROR err = EncodeSubscribeResponse(sub->id, sub->maxInterval, out);
            if(err == CHIP_NO_ERROR)
                err = ec->SendMessage(Protocols::kInteractionModel, MsgType::kSubscribeResponse, out);
            Release(t);
            ec->Close();
            // The subscription goes live only if the response could be sent; until then the timer
            // and OnAttributeChanged pass it over. The report time set next is the base from which
            // both intervals are counted.
            sub->live = err == CHIP_NO_ERROR;
            sub->lastReportMs = Now();
            if(!sub->live) EndSubscription(sub);
            ScheduleSubscriptions();
            return err;
        }
        // SIZE_MAX marks a live report whose last chunk was just acknowledged. Without this test
        // SendReportChunk would run again and send one more report with every path skipped.
        if(t->live && t->sent == SIZE_MAX) {
            Subscription* sub = t->subscription;
            // Cleared by hand because the slot is released before Close, so OnExchangeClosing can
            // no longer find it. While `reporting` is set, the subscription gets no further
            // reports.
            sub->reporting = nullptr;
            Release(t);
            ec->Close();
            ScheduleSubscriptions();
            return CHIP_NO_ERROR;
        }
        return SendReportChunk(t);
    }
    switch(header.opcode) {
        case MsgType::kReadRequest: return HandleRead(t, payload);
        case MsgType::kWriteRequest: return HandleWrite(ec, t, payload);
        case MsgType::kInvokeCommandRequest: return HandleInvoke(ec, t, payload);
        case MsgType::kTimedRequest: return HandleTimed(ec, payload);
        case MsgType::kSubscribeRequest: return HandleSubscribe(t, payload);
        default: return SendStatus(ec, Status::InvalidAction);
    }
}

Status InteractionModelEngine::CheckExistence(EndpointId e, ClusterId c, AttributeId a) {
    // The checks go from the outside in, so the status names the first part of the path that does
    // not exist, and the model is asked for attributes only of a cluster it has.
    if(!EndpointExists(mModel, e)) return Status::UnsupportedEndpoint;
    if(!Contains(mModel, e, c)) return Status::UnsupportedCluster;
    for(size_t i = 0; i < mModel->AttributeCount(e, c); i++) {
        if(mModel->AttributeAt(e, c, i) == a) return Status::Success;
    }
    return Status::UnsupportedAttribute;
}

CHIP_ERROR InteractionModelEngine::HandleRead(Transaction* t, ByteSpan payload) {
    ReadRequest request;
    // The size is checked before the copy into the slot's fixed buffer, and the request is parsed
    // once here so that a malformed one is refused before any report is built.
    if(payload.size() > sizeof(t->request) || Parse(payload, request) != CHIP_NO_ERROR)
        return SendStatus(t->exchange, Status::InvalidAction);
    // Later chunks are built when the client's status arrives, long after this payload's handler
    // has returned, so the request has to be kept with the transaction.
    memcpy(t->request, payload.data(), payload.size());
    t->requestLength = payload.size();
    t->context.fabricFiltered = request.fabricFiltered;
    t->sent = 0;
    mCounters.reads++;
    return SendReportChunk(t);
}

CHIP_ERROR InteractionModelEngine::BuildReport(const uint8_t* requestBytes, size_t requestLength, bool subscribe,
                                               const RequestContext& context, const Subscription* sub, size_t& sent,
                                               size_t& length, bool& full) {
    // The stored bytes are parsed again for each chunk, which sets the iterators back to the first
    // path. The results are not checked because HandleRead and HandleSubscribe stored only
    // requests that had parsed.
    ArrayIterator attributes, versionFilters;
    if(subscribe) {
        SubscribeRequest request;
        Parse(ByteSpan(requestBytes, requestLength), request);
        attributes = request.attributes;
        versionFilters = request.dataVersionFilters;
    } else {
        ReadRequest request;
        Parse(ByteSpan(requestBytes, requestLength), request);
        attributes = request.attributes;
        versionFilters = request.dataVersionFilters;
    }
    // A live report carries only what changed; the priming report everything.
    bool liveOnly = sub != nullptr && sub->live;
    ReportDataBuilder report;
    report.Init(mOut, sizeof(mOut), sub != nullptr, sub != nullptr ? sub->id : 0);
    size_t index = 0;
    full = false;
    // One concrete path: report its value or its status; false once the chunk is full.
    auto visit = [&](const ConcreteAttributePath& path, bool wildcard) -> bool {
        // `index` numbers the paths in expansion order and `sent` is how many are done. If the
        // fifth path does not fit, `sent` stays at 4, and the next chunk skips indexes 0 to 3 and
        // starts with index 4. This relies on the model listing endpoints, clusters and attributes
        // in the same order each time.
        if(index++ < sent) return true;
        if(liveOnly && !sub->allDirty) {
            bool dirty = false;
            for(size_t i = 0; i < sub->dirtyCount; i++) {
                const ConcreteAttributePath& d = sub->dirty[i];
                dirty |= d.endpoint == path.endpoint && d.cluster == path.cluster && d.attribute == path.attribute;
            }
            if(!dirty) {
                // An unchanged path counts as done although nothing was written, so a later chunk
                // does not look at it again.
                sent = index;
                return true;
            }
        }
        // Wildcard paths come from the model's own lists and need no existence check. A concrete
        // path may name something absent and then gets the matching status. ReadPrivilege is asked
        // only for paths that exist.
        Status status = wildcard ? Status::Success : CheckExistence(path.endpoint, path.cluster, path.attribute);
        if(status == Status::Success && mAccess != nullptr &&
           !mAccess->Check(context.subject, path.endpoint, path.cluster, mModel->ReadPrivilege(path))) {
            if(wildcard) {
                sent = index;
                return true;  // a wildcard leaves out what the subject may not see
            }
            status = Status::UnsupportedAccess;
        }
        CHIP_ERROR err = CHIP_NO_ERROR;
        if(status == Status::Success) {
            ReadValue value{mModel, &context, path, Status::Success};
            err = report.AddAttributeData(mModel->DataVersion(path.endpoint, path.cluster), path, WriteValue, &value);
            // Three kinds of failure are told apart here. A read the model refused becomes a
            // status, or is left out under a wildcard. Lack of room with attributes already in the
            // chunk closes the chunk. Lack of room in an empty chunk means waiting for the next
            // one would not help, so the path is answered with ResourceExhausted.
            if(err != CHIP_NO_ERROR && value.status != Status::Success && value.status != Status::ResourceExhausted) {
                if(wildcard) {
                    sent = index;
                    return true;
                }
                status = value.status;
            } else if(err != CHIP_NO_ERROR && report.AttributeCount() > 0) {
                // `sent` is left unchanged on purpose; moving it forward here would lose the path.
                full = true;  // the next chunk starts with this path
                return false;
            } else if(err != CHIP_NO_ERROR) {
                status = Status::ResourceExhausted;  // larger than any chunk
            }
        }
        if(status != Status::Success) err = report.AddAttributeStatus(path, status);
        if(err != CHIP_NO_ERROR) {
            full = true;
            return false;
        }
        sent = index;
        return true;
    };
    bool go = true;
    while(go && attributes.Next() == CHIP_NO_ERROR) {
        AttributePathParams p;
        if(DecodeAttributePath(attributes.Reader(), p) != CHIP_NO_ERROR) break;
        // A fully named path is visited once, whether it exists or not, so the client gets either
        // a value or a reason. A wildcard that matches nothing adds nothing to the report.
        if(!p.IsWildcard()) {
            go = visit(ConcreteAttributePath{p.endpoint, p.cluster, p.attribute}, false);
            continue;
        }
        for(size_t ei = 0; go && ei < mModel->EndpointCount(); ei++) {
            EndpointId e = mModel->EndpointAt(ei);
            // The three nested loops serve every mix of wildcards by passing over ids that differ
            // from a named part. A path naming only a cluster visits that cluster on each endpoint
            // that has it.
            if(p.hasEndpoint && p.endpoint != e) continue;
            for(size_t ci = 0; go && ci < mModel->ClusterCount(e); ci++) {
                ClusterId c = mModel->ClusterAt(e, ci);
                if(p.hasCluster && p.cluster != c) continue;
                // The version filters come from the original request, so they matter for a read
                // and for priming. A live report must carry a change whatever version the client
                // held when it subscribed.
                if(!liveOnly && FilteredOut(versionFilters, mModel, e, c)) continue;
                for(size_t ai = 0; go && ai < mModel->AttributeCount(e, c); ai++) {
                    AttributeId a = mModel->AttributeAt(e, c, ai);
                    if(!p.hasAttribute || p.attribute == a) go = visit(ConcreteAttributePath{e, c, a}, true);
                }
            }
        }
    }
    // A read's last report needs no answer; every subscription report and every earlier chunk does.
    return report.Finish(full, !full && sub == nullptr, length);
}

CHIP_ERROR InteractionModelEngine::SendReportChunk(Transaction* t) {
    Subscription* sub = t->subscription;
    // A subscription keeps its own copy of the request because it outlives the transaction that
    // created it; a live report runs in a new slot whose `request` was never filled.
    const uint8_t* request = sub != nullptr ? sub->request : t->request;
    size_t requestLength = sub != nullptr ? sub->requestLength : t->requestLength;
    size_t length = 0;
    bool full = false;
    CHIP_ERROR err = BuildReport(request, requestLength, sub != nullptr, t->context, sub, t->sent, length, full);
    Messaging::ExchangeContext* ec = t->exchange;
    mCounters.chunks++;
    // A read waits for a status only between chunks. A subscription waits after its last chunk
    // too, since that status either establishes it or ends the live report.
    bool awaitStatus = full || sub != nullptr;
    if(awaitStatus) ec->SetResponseTimeout(kReportResponseTimeoutMs);
    if(err == CHIP_NO_ERROR)
        err = ec->SendMessage(Protocols::kInteractionModel, MsgType::kReportData, ByteSpan(mOut, length),
                              awaitStatus ? Messaging::kSendFlagExpectResponse : Messaging::kSendFlagNone);
    t->reading = awaitStatus;
    if(sub != nullptr && !full) {
        if(t->live) {
            // The change list may be emptied only now, with the last chunk built, because earlier
            // chunks of the same report still select their paths by it.
            t->sent = SIZE_MAX;  // the last chunk of a live report: its status ends the exchange
            sub->dirtyCount = 0;
            sub->allDirty = false;
            sub->lastReportMs = Now();
        } else {
            // Tells OnMessageReceived that the next Success status completes priming and must be
            // answered with the subscribe response instead of another chunk.
            t->primed = true;
        }
    }
    // Nothing more will arrive for a failed report or for a read's last one, so the slot is freed
    // here. A failed send also ends the subscription, after the release, so that its exchange is
    // not aborted a second time.
    if(err != CHIP_NO_ERROR || !awaitStatus) {
        Release(t);
        ec->Close();
        if(err != CHIP_NO_ERROR && sub != nullptr) EndSubscription(sub);
    }
    return err;
}

CHIP_ERROR InteractionModelEngine::HandleSubscribe(Transaction* t, ByteSpan payload) {
    SubscribeRequest request;
    if(payload.size() > kMaxRequestLength || Parse(payload, request) != CHIP_NO_ERROR)
        return SendStatus(t->exchange, Status::InvalidAction);
    // Without KeepSubscriptions a subscriber's earlier subscriptions end.
    for(auto& other : mSubscriptions) {
        // This runs after the request was parsed, so a malformed one costs the client nothing. It
        // also runs before the search for a slot, so a client replacing its subscription can reuse
        // the place just freed. The same client means equal mode, subject and fabric index.
        if(other.active && !request.keepSubscriptions &&
           other.context.subject.authMode == t->context.subject.authMode &&
           other.context.subject.subject == t->context.subject.subject &&
           other.context.subject.fabricIndex == t->context.subject.fabricIndex)
            EndSubscription(&other);
    }
    Subscription* sub = nullptr;
    for(auto& candidate : mSubscriptions) {
        if(!candidate.active) {
            sub = &candidate;
            break;
        }
    }
    if(sub == nullptr) return SendStatus(t->exchange, Status::ResourceExhausted);
    *sub = Subscription();
    sub->active = true;
    sub->id = mNextSubscriptionId++;
    // The identity is copied because later reports are made on new exchanges, and access is
    // checked for each of them against this stored subject.
    sub->context = t->context;
    sub->context.fabricFiltered = request.fabricFiltered;
    sub->minInterval = request.minIntervalFloor;
    // The node takes the client's ceiling as its maximum interval.
    sub->maxInterval = request.maxIntervalCeiling;
    memcpy(sub->request, payload.data(), payload.size());
    sub->requestLength = payload.size();
    t->subscription = sub;
    // Priming starts here: `sub->live` is still false, so BuildReport includes every subscribed
    // path the subject may read, apart from clusters the version filters exclude.
    t->sent = 0;
    mCounters.subscriptions++;
    return SendReportChunk(t);
}

size_t InteractionModelEngine::SubscriptionCount() const {
    size_t n = 0;
    // Subscriptions still being primed hold a slot but are not counted.
    for(const auto& sub : mSubscriptions) n += sub.active && sub.live;
    return n;
}

void InteractionModelEngine::EndSubscription(Subscription* sub) {
    // Ending twice is harmless, so callers need not check first. Once `active` is false the slot
    // can be given to a new subscription, so no pointer to it may be used as the old one
    // afterwards.
    if(!sub->active) return;
    sub->active = false;
    sub->live = false;
    for(auto& t : mTransactions) {
        if(t.exchange != nullptr && t.subscription == sub) {
            Messaging::ExchangeContext* ec = t.exchange;
            // As in Shutdown, the slot is freed and the delegate removed before Abort, so the
            // exchange being closed cannot reach the engine again.
            t.exchange = nullptr;
            ec->SetDelegate(nullptr);
            ec->Abort();
        }
    }
    sub->reporting = nullptr;
}

void InteractionModelEngine::OnAttributeChanged(const ConcreteAttributePath& path) {
    for(auto& sub : mSubscriptions) {
        // With `allDirty` set the next report covers everything anyway, so there is nothing to add
        // to the list.
        if(!sub.active || !sub.live || sub.allDirty) continue;
        SubscribeRequest request;
        if(Parse(ByteSpan(sub.request, sub.requestLength), request) != CHIP_NO_ERROR) continue;
        bool covered = false;
        while(!covered && request.attributes.Next() == CHIP_NO_ERROR) {
            AttributePathParams p;
            if(DecodeAttributePath(request.attributes.Reader(), p) != CHIP_NO_ERROR) break;
            // A part the subscriber left out matches any value. A path naming only cluster 6
            // covers a change in cluster 6 on any endpoint, and one matching path is enough.
            covered = (!p.hasEndpoint || p.endpoint == path.endpoint) && (!p.hasCluster || p.cluster == path.cluster) &&
                      (!p.hasAttribute || p.attribute == path.attribute);
        }
        if(!covered) continue;
        bool known = false;
        // Each path is listed once, so an attribute that changes many times between two reports
        // takes a single entry. The report reads the value when it is built and carries the latest
        // one.
        for(size_t i = 0; i < sub.dirtyCount; i++) {
            known |= sub.dirty[i].endpoint == path.endpoint && sub.dirty[i].cluster == path.cluster &&
                     sub.dirty[i].attribute == path.attribute;
        }
        if(known) continue;
        // More changes than we can list: the next report carries every subscribed path.
        if(sub.dirtyCount == kMaxDirtyPaths) {
            sub.allDirty = true;
        } else {
            sub.dirty[sub.dirtyCount++] = path;
        }
    }
    // Nothing is sent from here; only the timer is set. The model can therefore report a change
    // while a response is being built in `mOut` without disturbing it.
    ScheduleSubscriptions();
}

void InteractionModelEngine::ScheduleSubscriptions() {
    if(mLayer == nullptr) return;
    uint64_t next = UINT64_MAX;
    for(const auto& sub : mSubscriptions) {
        // A subscription with a report under way is left out. When its last status arrives,
        // OnMessageReceived calls this method again with the new report time.
        if(!sub.active || !sub.live || sub.reporting != nullptr) continue;
        // With a last report at 10000 ms and intervals of 5 s and 60 s, a changed subscription is
        // due at 15000 and an unchanged one at 70000. The cast widens the product to 64 bits. One
        // timer serves all subscriptions and is set to the earliest due time.
        uint64_t keepAlive = sub.lastReportMs + (uint64_t)sub.maxInterval * 1000;
        uint64_t change = sub.lastReportMs + (uint64_t)sub.minInterval * 1000;
        uint64_t due = (sub.dirtyCount > 0 || sub.allDirty) && change < keepAlive ? change : keepAlive;
        if(due < next) next = due;
    }
    if(next == UINT64_MAX) {
        mLayer->CancelTimer(OnSubscriptionTimer, this);
        return;
    }
    uint64_t now = Now();
    // The times are unsigned, so a due time already past must become 0; plain subtraction would
    // wrap to an enormous delay.
    mLayer->StartTimer(next > now ? next - now : 0, OnSubscriptionTimer, this);
}

void InteractionModelEngine::OnSubscriptionTimer(System::Layer*, void* appState) {
    static_cast<InteractionModelEngine*>(appState)->ServiceSubscriptions();
}

void InteractionModelEngine::ServiceSubscriptions() {
    uint64_t now = Now();
    for(auto& sub : mSubscriptions) {
        if(!sub.active || !sub.live || sub.reporting != nullptr) continue;
        bool changed = sub.dirtyCount > 0 || sub.allDirty;
        // The maximum interval makes a report due even when nothing changed. Such a report holds
        // no attributes and only shows the client that the subscription is alive.
        bool due = now >= sub.lastReportMs + (uint64_t)sub.maxInterval * 1000 ||
                   (changed && now >= sub.lastReportMs + (uint64_t)sub.minInterval * 1000);
        if(!due) continue;
        // Each live report gets an exchange of its own, opened by this node on the subscriber's
        // session, with the engine as delegate so that the status comes back to OnMessageReceived.
        Messaging::ExchangeContext* ec = mExchanges->NewContext(sub.context.session, this);
        Transaction* t = ec != nullptr ? Take(ec) : nullptr;
        if(t == nullptr) {
            if(ec != nullptr) ec->Abort();
            // The session is gone (or no room now): a subscription without its session ends.
            if(ec == nullptr) EndSubscription(&sub);
            continue;
        }
        // Take leaves `context` as the slot's last user left it, so the subscriber's identity must
        // be set before the report checks access with it.
        t->context = sub.context;
        t->subscription = &sub;
        t->live = true;
        // Set before sending, because a failed send ends the subscription inside SendReportChunk,
        // which clears this field again. For the same reason the result of that call needs no
        // handling here.
        sub.reporting = ec;
        mCounters.liveReports++;
        SendReportChunk(t);
    }
    ScheduleSubscriptions();
}

bool InteractionModelEngine::CheckTimed(Messaging::ExchangeContext* ec, Transaction* t, bool requestSaysTimed) {
    bool armed = t->timedArmed;
    // The window is used up by the first request that follows, whatever the outcome. When this
    // method returns false the client has already been answered, so callers return without sending
    // anything.
    t->timedArmed = false;
    // Both directions are refused: a request claiming to be timed without a timed request before
    // it, and an untimed one after a window was opened.
    if(armed != requestSaysTimed) {
        SendStatus(ec, Status::TimedRequestMismatch);
        return false;
    }
    if(armed && Now() > t->timedDeadlineMs) {
        SendStatus(ec, Status::Timeout);
        return false;
    }
    return true;
}

CHIP_ERROR InteractionModelEngine::HandleTimed(Messaging::ExchangeContext* ec, ByteSpan payload) {
    Transaction* t = Find(ec);
    uint16_t timeout = 0;
    if(ParseTimedRequest(payload, timeout) != CHIP_NO_ERROR) return SendStatus(ec, Status::InvalidAction);
    t->timedArmed = true;
    // The timeout is in milliseconds. A request for 500 ms received at 10000 sets the deadline to
    // 10500; a write handled at 10500 still passes, one at 10501 gets Timeout.
    t->timedDeadlineMs = Now() + timeout;
    // The exchange stays open for the write or invoke that follows.
    return SendStatus(ec, Status::Success, false);
}

CHIP_ERROR InteractionModelEngine::HandleWrite(Messaging::ExchangeContext* ec, Transaction* t, ByteSpan payload) {
    WriteRequest request;
    if(Parse(payload, request) != CHIP_NO_ERROR || request.moreChunkedMessages)
        return SendStatus(ec, Status::InvalidAction);  // chunked writes carry lists this node does not have
    if(!CheckTimed(ec, t, request.timedRequest)) return CHIP_NO_ERROR;
    t->context.timed = request.timedRequest;
    mCounters.writes++;
    WriteResponseBuilder response;
    response.Init(mOut, sizeof(mOut));
    while(request.writes.Next() == CHIP_NO_ERROR) {
        AttributeData data;
        if(DecodeAttributeData(request.writes.Reader(), data) != CHIP_NO_ERROR)
            return SendStatus(ec, Status::InvalidAction);
        if(data.path.IsWildcard()) continue;  // this node's attributes are written one concrete path at a time
        ConcreteAttributePath path{data.path.endpoint, data.path.cluster, data.path.attribute};
        // Each check runs only while the status is still Success, so the first failing one decides
        // the answer, and the model is asked about privileges and versions only for paths that
        // exist. A refused path does not stop the others; each gets its own status.
        Status status = CheckExistence(path.endpoint, path.cluster, path.attribute);
        if(status == Status::Success && mAccess != nullptr &&
           !mAccess->Check(t->context.subject, path.endpoint, path.cluster, mModel->WritePrivilege(path)))
            status = Status::UnsupportedAccess;
        if(status == Status::Success && !mModel->IsWritable(path)) status = Status::UnsupportedWrite;
        if(status == Status::Success && mModel->NeedsTimedWrite(path) && !request.timedRequest)
            status = Status::NeedsTimedInteraction;
        // The version is compared only if the write carries one. A mismatch means the cluster
        // changed since the client last read it, and the value is not written.
        if(status == Status::Success && data.hasDataVersion &&
           data.dataVersion != mModel->DataVersion(path.endpoint, path.cluster))
            status = Status::DataVersionMismatch;
        if(status == Status::Success) status = mModel->WriteAttribute(t->context, path, data.data);
        response.AddStatus(path, status);
    }
    size_t length = 0;
    CHIP_ERROR err = response.Finish(length);
    if(err == CHIP_NO_ERROR && !request.suppressResponse)
        err = ec->SendMessage(Protocols::kInteractionModel, MsgType::kWriteResponse, ByteSpan(mOut, length));
    // The transaction ends here even if the client asked for no response, or if sending failed.
    Release(t);
    ec->Close();
    return err;
}

CHIP_ERROR InteractionModelEngine::HandleInvoke(Messaging::ExchangeContext* ec, Transaction* t, ByteSpan payload) {
    InvokeRequest request;
    if(Parse(payload, request) != CHIP_NO_ERROR) return SendStatus(ec, Status::InvalidAction);
    if(!CheckTimed(ec, t, request.timedRequest)) return CHIP_NO_ERROR;
    t->context.timed = request.timedRequest;
    CommandData command;
    if(request.invokes.Next() != CHIP_NO_ERROR || DecodeCommandData(request.invokes.Reader(), command) != CHIP_NO_ERROR)
        return SendStatus(ec, Status::InvalidAction);
    // The second Next must report exactly the end of the array, so both a further command and
    // damaged data are refused before anything is executed.
    if(request.invokes.Next() != CHIP_END_OF_TLV) return SendStatus(ec, Status::InvalidAction);  // one path per invoke
    mCounters.invokes++;
    InvokeResponseBuilder response;
    response.Init(mOut, sizeof(mOut), request.suppressResponse);
    const CommandPath& path = command.path;
    Status status = Status::Success;
    // The order matters: CommandExists and the privilege and timing questions are put to the model
    // only for an endpoint and cluster it has. The first check that fails gives the status, and
    // the command is not run.
    if(!EndpointExists(mModel, path.endpoint)) {
        status = Status::UnsupportedEndpoint;
    } else if(!Contains(mModel, path.endpoint, path.cluster)) {
        status = Status::UnsupportedCluster;
    } else if(!mModel->CommandExists(path)) {
        status = Status::UnsupportedCommand;
    } else if(mAccess != nullptr &&
              !mAccess->Check(t->context.subject, path.endpoint, path.cluster, mModel->InvokePrivilege(path))) {
        status = Status::UnsupportedAccess;
    } else if(mModel->NeedsTimedInvoke(path) && !request.timedRequest) {
        status = Status::NeedsTimedInteraction;
    }
    if(status != Status::Success) {
        response.AddStatus(path, status);
    } else {
        Responder responder(response, path);
        mModel->Invoke(t->context, path, command.fields, responder);
        // A command that produced neither data nor a status counts as done, so the client still
        // learns the outcome.
        if(!responder.answered) response.AddStatus(path, Status::Success);
    }
    size_t length = 0;
    CHIP_ERROR err = response.Finish(length);
    if(err == CHIP_NO_ERROR && !request.suppressResponse)
        err = ec->SendMessage(Protocols::kInteractionModel, MsgType::kInvokeCommandResponse, ByteSpan(mOut, length));
    Release(t);
    ec->Close();
    return err;
}

void InteractionModelEngine::OnResponseTimeout(Messaging::ExchangeContext* ec) {
    Transaction* t = Find(ec);
    // The subscription is read before the slot is given up and ended last, so EndSubscription no
    // longer sees this exchange. An unanswered read just loses its slot.
    Subscription* sub = t != nullptr ? t->subscription : nullptr;
    Release(t);
    ec->Abort();
    if(sub != nullptr) EndSubscription(sub);  // the subscriber stopped answering
}

void InteractionModelEngine::OnExchangeClosing(Messaging::ExchangeContext* ec) {
    // Paths in this file that end a transaction release the slot before they close the exchange,
    // so a transaction found here was closed from elsewhere. Clearing `reporting` lets the timer
    // consider the subscription again.
    Transaction* t = Find(ec);
    if(t != nullptr && t->subscription != nullptr && t->subscription->reporting == ec)
        t->subscription->reporting = nullptr;
    Release(t);
}

}  // namespace chip::app
