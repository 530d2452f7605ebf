/*
 * Runs the interaction model engine of a simulated device against a test client and compares what
 * comes back with short text lines. World joins the engine to a fake data model and fake access
 * rules. Encoders such as ReadOf and InvokeOf build the request bytes, Ask sends them in turn on
 * one exchange while moving the simulated clock, and Summarize turns the replies into strings such
 * as "1/6/0=false". Time passes when a test advances it, so interval and timeout checks depend on
 * how many steps Ask and Settle run. Subscription tests also register a second client, which
 * receives the reports the device starts by itself.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "im/interaction_engine.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::Messaging;
using namespace chip::TLV;
using namespace matter_test;
namespace MsgType = chip::Protocols::InteractionModel::MsgType;
using Bytes = std::vector<uint8_t>;

// Acl compares against kOperator alone; kStranger gets a valid CASE session too, but no privilege,
// so a refusal comes from access control and not from the session.
constexpr uint64_t kOperator = 0x2222, kStranger = 0x3333;

/* A small node: endpoint 0 with Basic Information (strings), endpoint 1 with On/Off. */
struct Model : DataModelProvider {
    // Changing a field here does not tell the engine. A test that wants a live report must also
    // call OnAttributeChanged with the path.
    bool onOff = false;
    uint8_t startUp = 0;
    size_t labels = 3;  // Basic Information attributes, each a 60-character string
    std::vector<EndpointId> endpoints{0, 1};
    size_t EndpointCount() override { return endpoints.size(); }
    EndpointId EndpointAt(size_t i) override { return endpoints[i]; }
    // Endpoints above 1 have no clusters, and each of the two known ones has exactly one, which is
    // why ClusterAt can ignore its index.
    size_t ClusterCount(EndpointId e) override { return e <= 1 ? 1 : 0; }
    ClusterId ClusterAt(EndpointId e, size_t) override { return e == 0 ? 0x28 : 0x06; }
    size_t AttributeCount(EndpointId e, ClusterId) override { return e == 0 ? labels : 2; }
    // On endpoint 0 the attribute id equals the index, so raising labels adds ids without gaps. On
    // endpoint 1 the indexes 0 and 1 give 0x0000 and 0x4003, and the latter shows up as 16387 in
    // the expected strings.
    AttributeId AttributeAt(EndpointId e, ClusterId, size_t i) override {
        return e == 0 ? (AttributeId)i : (i == 0 ? 0x0000 : 0x4003);
    }
    // The endpoint is not looked at. Command 9 of cluster 6 fails here and is expected as 129
    // (unsupported command), while a path into cluster 7 is expected as 195 (unsupported cluster).
    bool CommandExists(const CommandPath& p) override {
        return (p.cluster == 0x06 && p.command <= 2) || (p.cluster == 0x28 && p.command == 0x7F);
    }
    // Versions are constants and do not move after a write. The filter cases rely on this: 100
    // matches cluster 0x28 and hides it, 199 misses the 200 of On/Off and hides nothing, and a
    // write made for version 5 is stale.
    uint32_t DataVersion(EndpointId e, ClusterId) override { return e == 0 ? 100 : 200; }
    // Manage lies above the Operate limit that Acl grants the operator, so a write from the
    // operator is refused while the PASE session gets through.
    Access::Privilege WritePrivilege(const ConcreteAttributePath&) override { return Access::Privilege::kManage; }
    bool IsWritable(const ConcreteAttributePath& p) override { return p.attribute == 0x4003; }
    // Commands of cluster 0x28 need a preceding timed request; those of On/Off work without one.
    bool NeedsTimedInvoke(const CommandPath& p) override { return p.cluster == 0x28; }
    // The text is one letter repeated 60 times, chosen by attribute id modulo 26: id 0 gives A, id
    // 27 gives B. Any writer error is returned as ResourceExhausted, since a value that does not
    // fit is the failure expected here.
    Status ReadAttribute(const RequestContext&, const ConcreteAttributePath& p, TLVWriter& w, Tag tag) override {
        CHIP_ERROR err;
        if(p.endpoint == 0) {
            err = w.PutString(tag, std::string(60, (char)('A' + p.attribute % 26)).c_str());
        } else {
            err = p.attribute == 0 ? w.PutBoolean(tag, onOff) : w.Put(tag, startUp);
        }
        return err == CHIP_NO_ERROR ? Status::Success : Status::ResourceExhausted;
    }
    // The stored value changes only after both checks pass, so a refused write leaves startUp as
    // it was. The path is not examined because IsWritable accepts just 0x4003. A value of 3 gives
    // ConstraintError, the 135 in the write cases.
    Status WriteAttribute(const RequestContext&, const ConcreteAttributePath&, TLVReader& data) override {
        uint8_t v = 0;
        if(data.Get(v) != CHIP_NO_ERROR) return Status::InvalidDataType;
        if(v > 2) return Status::ConstraintError;
        startUp = v;
        return Status::Success;
    }
    void Invoke(const RequestContext&, const CommandPath& p, TLVReader&, CommandResponder&) override {
        // Command 2 toggles, 1 switches on and 0 switches off. Nothing is passed to the responder,
        // yet the tests expect a success status, as in "1/6/2!0".
        if(p.cluster == 0x06) onOff = p.command == 2 ? !onOff : p.command == 1;
    }
};

/* PASE sessions administer; the operator's CASE session operates; others may view nothing. */
struct Acl : Access::AccessControl {
    bool Check(const Access::SubjectDescriptor& s, EndpointId, ClusterId, Access::Privilege p) override {
        if(s.authMode == Access::AuthMode::kPase) return true;
        // The comparison needs the privileges to be ordered by rising power, so that View and
        // Operate pass and Manage does not.
        return s.subject == kOperator && p <= Access::Privilege::kOperate;
    }
};

struct Reply {
    uint8_t opcode;
    Bytes payload;
};

/* The client side of one exchange: keeps what comes back and acknowledges each chunk. */
struct Client : ExchangeDelegate, UnsolicitedMessageHandler {
    std::vector<Reply> replies;
    bool ackEveryReport = false;  // a subscriber answers every report
    bool silent = false;          // a subscriber that went away
    // Naming this client as the delegate makes it receive messages on exchanges the device opens,
    // which is how live subscription reports arrive.
    CHIP_ERROR OnUnsolicitedMessageReceived(const PayloadHeader&, SessionHandle, ExchangeDelegate*& d) override {
        d = this;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR OnMessageReceived(ExchangeContext* ec, const PayloadHeader& h, ByteSpan p) override {
        // Returning before the push means a silent client neither records the report nor answers
        // it, so the engine's wait for a status runs out.
        if(silent) return CHIP_NO_ERROR;
        replies.push_back({h.opcode, Bytes(p.begin(), p.end())});
        // A plain read needs a status after each chunk but the last, hence MoreChunks. A
        // subscription report needs one even when it is complete, hence the flag.
        if(h.opcode == MsgType::kReportData && (ackEveryReport || MoreChunks(p))) {
            uint8_t buf[16];
            MutableByteSpan out(buf);
            EncodeStatusResponse(Status::Success, out);
            ec->SendMessage(Protocols::kInteractionModel, MsgType::kStatusResponse, out);
        }
        return CHIP_NO_ERROR;
    }
    void OnResponseTimeout(ExchangeContext*) override {}
    // Looks for context tag 3 among the direct members of the report; nested containers are
    // stepped over, so a tag 3 inside an attribute path is not mistaken for it. A report without
    // the flag, or one that cannot be opened, counts as the last.
    static bool MoreChunks(ByteSpan report) {
        TLVReader r;
        r.Init(report);
        TLVType outer;
        bool more = false;
        if(r.Next() != CHIP_NO_ERROR || r.EnterContainer(outer) != CHIP_NO_ERROR) return false;
        while(r.Next() == CHIP_NO_ERROR) {
            if(r.GetTag() == ContextTag(3)) r.Get(more);
        }
        return more;
    }
};

struct World : TwoNodes {
    InteractionModelEngine engine;
    Model model;
    Acl acl;
    // The largest datagram seen by Ask, in either direction; the chunking test holds it against
    // the 1232-byte limit.
    size_t largestDatagram = 0;

    // The engine gets the same layer that Ask advances, so its subscription timers follow the
    // simulated clock.
    World() { engine.Init(&device, &model, &acl, &layer); }
    SessionHandle Session(SecureSessionType type, uint64_t peer = 0) { return SecurePair(type, peer); }
    /* Sends messages in turn on one exchange and runs the world until it is quiet. */
    std::vector<Reply> Ask(SessionHandle s, const std::vector<std::pair<uint8_t, Bytes>>& messages,
                           uint64_t pauseMs = 0, bool subscriber = false) {
        Client client;
        client.ackEveryReport = subscriber;
        ExchangeContext* ec = controller.NewContext(s, &client);
        for(const auto& m : messages) {
            // Remembered so that each message can be shown to bring at least one new reply. Even a
            // wildcard that matches nothing must therefore be answered, with an empty report.
            size_t before = client.replies.size();
            EXPECT_EQ(ec->SendMessage(Protocols::kInteractionModel, m.first, ByteSpan(m.second.data(), m.second.size()),
                                      kSendFlagExpectResponse),
                      CHIP_NO_ERROR);
            // Fifty rounds of 10 ms spend 500 ms of simulated time on each message before the next
            // goes out. The Timed(500) case without a pause sits right at the end of its window,
            // so adding rounds here could make it expire.
            for(int i = 0; i < 50; i++) {
                net.DeliverAll([&](const Datagram& d) {
                    largestDatagram = std::max(largestDatagram, d.bytes.size());
                    return false;
                });
                layer.Advance(10);
            }
            EXPECT_GT(client.replies.size(), before);
            // The pause comes on top of the 500 ms above: with 600, the second message leaves 1100
            // ms after the first, well past a 500 ms timed window. It also follows the last
            // message.
            layer.Advance(pauseMs);
        }
        // The exchange holds a pointer to the client, which lives on this stack frame, so it has
        // to be closed before the function returns.
        ec->Close();
        return client.replies;
    }
};

/* Request encoders of the test client. */
Bytes Message(const std::function<void(TLVWriter&)>& body) {
    // The whole encoded request has to fit in these 512 bytes.
    uint8_t buf[512];
    TLVWriter w;
    w.Init(buf, sizeof(buf));
    TLVType outer;
    w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
    body(w);
    // Context tag 0xFF is where interaction model messages carry their revision number; it is
    // added here so that the body callbacks need not do it.
    w.Put(ContextTag(0xFF), (uint8_t)12);
    w.EndContainer(outer);
    return Bytes(buf, buf + w.GetLengthWritten());
}

struct PathSpec {
    // A value of -1 means wildcard, and the encoders then leave the field out. Thus {1, 6, -1}
    // asks for each attribute of On/Off, and an empty PathSpec asks for the whole node.
    int endpoint = -1;
    // The signed 64-bit type keeps -1 apart from the full range of 32-bit ids.
    int64_t cluster = -1, attribute = -1;
};

Bytes ReadOf(const std::vector<PathSpec>& paths, std::vector<std::pair<PathSpec, uint32_t>> filters = {}) {
    return Message([&](TLVWriter& w) {
        // Each variable keeps the container type to return to at one nesting level. inMessage can
        // serve both arrays because the first is closed before the second starts.
        TLVType inMessage, inArray, inPath, inFilter;
        w.StartContainer(ContextTag(0), kTLVType_Array, inMessage);
        for(const auto& p : paths) {
            w.StartContainer(AnonymousTag(), kTLVType_List, inArray);
            if(p.endpoint >= 0) w.Put(ContextTag(2), (uint16_t)p.endpoint);
            if(p.cluster >= 0) w.Put(ContextTag(3), (uint32_t)p.cluster);
            if(p.attribute >= 0) w.Put(ContextTag(4), (uint32_t)p.attribute);
            w.EndContainer(inArray);
        }
        w.EndContainer(inMessage);
        w.PutBoolean(ContextTag(3), true);
        // The filter array is left out altogether when there are no filters, so ordinary reads
        // carry no empty one.
        if(!filters.empty()) {
            w.StartContainer(ContextTag(4), kTLVType_Array, inMessage);
            for(const auto& f : filters) {
                w.StartContainer(AnonymousTag(), kTLVType_Structure, inArray);
                w.StartContainer(ContextTag(0), kTLVType_List, inFilter);
                // A filter's cluster path uses tags 1 and 2 for endpoint and cluster, whereas an
                // attribute path uses 2, 3 and 4. The two must not be mixed up when editing.
                w.Put(ContextTag(1), (uint16_t)f.first.endpoint);
                w.Put(ContextTag(2), (uint32_t)f.first.cluster);
                w.EndContainer(inFilter);
                w.Put(ContextTag(1), f.second);
                w.EndContainer(inArray);
            }
            w.EndContainer(inMessage);
        }
        (void)inPath;
    });
}

Bytes InvokeOf(uint16_t endpoint, uint32_t cluster, uint32_t command, bool timed) {
    return Message([&](TLVWriter& w) {
        TLVType array, data, path, fields;
        w.PutBoolean(ContextTag(0), false);
        // This only claims that the invoke is timed. The timed request itself is a separate
        // message, so a test can set the claim without sending one and expect 201 (timed request
        // mismatch).
        w.PutBoolean(ContextTag(1), timed);
        w.StartContainer(ContextTag(2), kTLVType_Array, array);
        w.StartContainer(AnonymousTag(), kTLVType_Structure, data);
        w.StartContainer(ContextTag(0), kTLVType_List, path);
        w.Put(ContextTag(0), endpoint);
        w.Put(ContextTag(1), cluster);
        w.Put(ContextTag(2), command);
        w.EndContainer(path);
        w.StartContainer(ContextTag(1), kTLVType_Structure, fields);
        w.EndContainer(fields);
        w.EndContainer(data);
        w.EndContainer(array);
    });
}

Bytes WriteOf(uint16_t endpoint, uint32_t cluster, uint32_t attribute, uint8_t value, int64_t version = -1) {
    return Message([&](TLVWriter& w) {
        TLVType inMessage, inArray, inData;
        w.PutBoolean(ContextTag(0), false);
        w.PutBoolean(ContextTag(1), false);
        w.StartContainer(ContextTag(2), kTLVType_Array, inMessage);
        w.StartContainer(AnonymousTag(), kTLVType_Structure, inArray);
        // The version is optional: the default of -1 omits it and makes the write unconditional.
        // The 64-bit parameter leaves each 32-bit version usable.
        if(version >= 0) w.Put(ContextTag(0), (uint32_t)version);
        w.StartContainer(ContextTag(1), kTLVType_List, inData);
        w.Put(ContextTag(2), endpoint);
        w.Put(ContextTag(3), cluster);
        w.Put(ContextTag(4), attribute);
        w.EndContainer(inData);
        w.Put(ContextTag(2), value);
        w.EndContainer(inArray);
        w.EndContainer(inMessage);
    });
}

Bytes Timed(uint16_t ms) {
    return Message([&](TLVWriter& w) { w.Put(ContextTag(0), ms); });
}

/* What a report or response says: "e/c/a=value" for data, "e/c/a!status" for statuses. */
std::vector<std::string> Summarize(const std::vector<Reply>& replies) {
    std::vector<std::string> out;
    for(const auto& rep : replies) {
        if(rep.opcode == MsgType::kStatusResponse) {
            Status s;
            ParseStatusResponse(ByteSpan(rep.payload.data(), rep.payload.size()), s);
            out.push_back("status " + std::to_string((int)s));
            continue;
        }
        // Walk every path IB and status in the message.
        TLVReader r;
        r.Init(rep.payload.data(), rep.payload.size());
        // Holds the last path seen until its value or status turns up. It starts empty for each
        // reply, so a path cannot carry over from one chunk to the next.
        std::string pending;
        TLVType stack[16];
        size_t depth = 0;
        for(;;) {
            CHIP_ERROR err = r.Next();
            // The reader reports the end of the current container this way, too. Above depth 0 the
            // walk climbs back to the parent and goes on; at depth 0 the message is finished.
            if(err == CHIP_END_OF_TLV) {
                if(depth == 0) break;
                r.ExitContainer(stack[--depth]);
                continue;
            }
            if(err != CHIP_NO_ERROR) break;
            if(r.GetType() == kTLVType_List) {
                // A path: endpoint, cluster, attribute or command, in that order.
                TLVReader copy = r;
                // The path is read through a copy, so the main reader stays on the list and its
                // next step skips the contents. For 0x4003 of On/Off on endpoint 1 this gives
                // "1/6/16387".
                TLVType o;
                copy.EnterContainer(o);
                std::string path;
                while(copy.Next() == CHIP_NO_ERROR) {
                    uint32_t v = 0;
                    copy.Get(v);
                    path += (path.empty() ? "" : "/") + std::to_string(v);
                }
                pending = path;
                continue;
            }
            if(IsContainerType(r.GetType()) && depth < 16) {
                r.EnterContainer(stack[depth++]);
                continue;
            }
            // A data version has tag 0 and comes before its path, so without this check it could
            // be taken for a status. Clearing the path after each result keeps the check working
            // for the next entry.
            if(pending.empty()) continue;
            if(r.GetTag() == ContextTag(2) && r.GetType() == kTLVType_Boolean) {
                bool b;
                r.Get(b);
                out.push_back(pending + "=" + (b ? "true" : "false"));
                pending.clear();
            } else if(r.GetTag() == ContextTag(2) && r.GetType() == kTLVType_UTF8String) {
                out.push_back(pending + "=text");
                pending.clear();
            } else if(r.GetTag() == ContextTag(2) && r.GetType() == kTLVType_UnsignedInteger) {
                uint32_t v;
                r.Get(v);
                out.push_back(pending + "=" + std::to_string(v));
                pending.clear();
            } else if(r.GetTag() == ContextTag(0) && depth >= 2 && r.GetType() == kTLVType_UnsignedInteger) {
                uint32_t v;
                r.Get(v);
                // The stack holds the type of the container around the current one. A status sits
                // in a structure within a structure, while an attribute's data entry sits directly
                // in an array, so tag 0 of the latter is not reported as a status.
                if(stack[depth - 1] == kTLVType_Structure) {
                    out.push_back(pending + "!" + std::to_string(v));
                    pending.clear();
                }
            }
        }
    }
    return out;
}

TEST(InteractionEngineTest, ReadsConcreteAndWildcardPathsWithStatusesAndFilters) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        SessionHandle op = w.Session(SecureSessionType::kCASE, kOperator);
        // Expected numbers are decimal: cluster 0x28 appears as 40, and the statuses 127, 195 and
        // 134 mean unsupported endpoint, cluster and attribute. The cases can share one World
        // because reads change nothing in the model.
        struct Case {
            const char* what;
            std::vector<PathSpec> paths;
            std::vector<std::pair<PathSpec, uint32_t>> filters;
            std::vector<std::string> expected;
        } cases[] = {
            {"concrete", {{1, 6, 0}}, {}, {"1/6/0=false"}},
            {"unknown endpoint, cluster, attribute",
             {{7, 6, 0}, {1, 8, 0}, {1, 6, 9}},
             {},
             {"7/6/0!127", "1/8/0!195", "1/6/9!134"}},
            {"every attribute of a cluster", {{1, 6, -1}}, {}, {"1/6/0=false", "1/6/16387=0"}},
            {"everything", {{}}, {}, {"0/40/0=text", "0/40/1=text", "0/40/2=text", "1/6/0=false", "1/6/16387=0"}},
            {"a wildcard that matches nothing answers nothing", {{-1, 0x99, -1}}, {}, {}},
            {"a cluster at the filtered version is left out", {{}}, {{{0, 0x28}, 100}}, {"1/6/0=false", "1/6/16387=0"}},
            {"a filter at an old version changes nothing", {{1, 6, 0}}, {{{1, 6}, 199}}, {"1/6/0=false"}},
        };
        for(const auto& c : cases) {
            auto replies = w.Ask(op, {{MsgType::kReadRequest, ReadOf(c.paths, c.filters)}});
            EXPECT_EQ(Summarize(replies), c.expected) << c.what;
        }
    });
}

TEST(InteractionEngineTest, LargeReadsComeInChunksWithinTheMinimumMtu) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        // The text alone is 3600 characters against a payload limit of 1100 bytes, so the answer
        // cannot fit in three reports.
        w.model.labels = 60;  // 60 strings of 60 characters: several reports
        SessionHandle op = w.Session(SecureSessionType::kCASE, kOperator);
        auto replies = w.Ask(op, {{MsgType::kReadRequest, ReadOf({{}})}});
        EXPECT_GE(replies.size(), 3u);
        auto summary = Summarize(replies);
        // The 60 strings plus the two On/Off attributes make 62. Being an ASSERT, it stops the
        // test before the loop below could index past the end.
        ASSERT_EQ(summary.size(), 62u) << "every attribute exactly once";
        for(size_t i = 0; i < 60; i++) EXPECT_EQ(summary[i], "0/40/" + std::to_string(i) + "=text");
        EXPECT_LE(w.largestDatagram, 1232u);
        // Writing i + 1 on the left avoids subtracting from an unsigned size. Each report but the
        // last must announce more, and the last must not.
        for(size_t i = 0; i + 1 < replies.size(); i++)
            EXPECT_TRUE(Client::MoreChunks(ByteSpan(replies[i].payload.data(), replies[i].payload.size())));
        EXPECT_FALSE(Client::MoreChunks(ByteSpan(replies.back().payload.data(), replies.back().payload.size())));
    });
}

TEST(InteractionEngineTest, WritesAndInvokesFollowAccessExistenceAndTiming) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        SessionHandle pase = w.Session(SecureSessionType::kPASE);
        SessionHandle op = w.Session(SecureSessionType::kCASE, kOperator);
        SessionHandle stranger = w.Session(SecureSessionType::kCASE, kStranger);
        // Messages of one case share an exchange, which is what ties a timed request to the invoke
        // after it. Among the expected statuses, 126 is unsupported access, 198 needs a timed
        // interaction, 148 is a timeout, 136 an unsupported write and 146 a data version mismatch.
        struct Case {
            const char* what;
            SessionHandle session;
            std::vector<std::pair<uint8_t, Bytes>> messages;
            uint64_t pauseMs;
            std::vector<std::string> expected;
        } cases[] = {
            {"operator toggles", op, {{MsgType::kInvokeCommandRequest, InvokeOf(1, 6, 2, false)}}, 0, {"1/6/2!0"}},
            {"unknown command", op, {{MsgType::kInvokeCommandRequest, InvokeOf(1, 6, 9, false)}}, 0, {"1/6/9!129"}},
            {"unknown cluster", op, {{MsgType::kInvokeCommandRequest, InvokeOf(1, 7, 0, false)}}, 0, {"1/7/0!195"}},
            {"a stranger may not invoke",
             stranger,
             {{MsgType::kInvokeCommandRequest, InvokeOf(1, 6, 1, false)}},
             0,
             {"1/6/1!126"}},
            {"a command needing a timed request, without one",
             pase,
             {{MsgType::kInvokeCommandRequest, InvokeOf(0, 0x28, 0x7F, false)}},
             0,
             {"0/40/127!198"}},
            {"the same after a timed request",
             pase,
             {{MsgType::kTimedRequest, Timed(500)}, {MsgType::kInvokeCommandRequest, InvokeOf(0, 0x28, 0x7F, true)}},
             0,
             {"status 0", "0/40/127!0"}},
            {"the timed window has passed",
             pase,
             {{MsgType::kTimedRequest, Timed(500)}, {MsgType::kInvokeCommandRequest, InvokeOf(0, 0x28, 0x7F, true)}},
             600,
             {"status 0", "status 148"}},
            {"says timed without a timed request",
             pase,
             {{MsgType::kInvokeCommandRequest, InvokeOf(1, 6, 2, true)}},
             0,
             {"status 201"}},
            {"administrator writes StartUpOnOff",
             pase,
             {{MsgType::kWriteRequest, WriteOf(1, 6, 0x4003, 2)}},
             0,
             {"1/6/16387!0"}},
            {"out of range", pase, {{MsgType::kWriteRequest, WriteOf(1, 6, 0x4003, 3)}}, 0, {"1/6/16387!135"}},
            {"the operator lacks Manage",
             op,
             {{MsgType::kWriteRequest, WriteOf(1, 6, 0x4003, 1)}},
             0,
             {"1/6/16387!126"}},
            {"read-only attribute", pase, {{MsgType::kWriteRequest, WriteOf(1, 6, 0, 1)}}, 0, {"1/6/0!136"}},
            {"stale data version", pase, {{MsgType::kWriteRequest, WriteOf(1, 6, 0x4003, 1, 5)}}, 0, {"1/6/16387!146"}},
        };
        // The cases run in order on one model and their effects add up, which the two checks after
        // the loop depend on: one accepted toggle, and one accepted write of 2 followed by refused
        // writes of 3, 1 and 1.
        for(const auto& c : cases) {
            auto replies = w.Ask(c.session, c.messages, c.pauseMs);
            EXPECT_EQ(Summarize(replies), c.expected) << c.what;
        }
        EXPECT_TRUE(w.model.onOff) << "toggled once; every refused invoke changed nothing";
        EXPECT_EQ(w.model.startUp, 2);
    });
}

// With keep false, the new subscription replaces the subscriber's earlier ones; with keep true, it
// is added to them. The intervals are in seconds, and the paths follow the wildcard rule of
// PathSpec.
Bytes SubscribeOf(const std::vector<PathSpec>& paths, uint16_t minS, uint16_t maxS, bool keep = false) {
    return Message([&](TLVWriter& w) {
        TLVType inMessage, inArray;
        w.PutBoolean(ContextTag(0), keep);
        w.Put(ContextTag(1), minS);
        w.Put(ContextTag(2), maxS);
        w.StartContainer(ContextTag(3), kTLVType_Array, inMessage);
        for(const auto& p : paths) {
            w.StartContainer(AnonymousTag(), kTLVType_List, inArray);
            if(p.endpoint >= 0) w.Put(ContextTag(2), (uint16_t)p.endpoint);
            if(p.cluster >= 0) w.Put(ContextTag(3), (uint32_t)p.cluster);
            if(p.attribute >= 0) w.Put(ContextTag(4), (uint32_t)p.attribute);
            w.EndContainer(inArray);
        }
        w.EndContainer(inMessage);
        w.PutBoolean(ContextTag(7), true);
    });
}

TEST(InteractionEngineTest, SubscriptionsPrimeThenReportChangesAndKeepAlive) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        SessionHandle op = w.Session(SecureSessionType::kCASE, kOperator);
        Client subscriber;  // receives the device's later reports
        subscriber.ackEveryReport = true;
        // Later reports come on exchanges opened by the device, not on the one Ask used, so the
        // controller needs a handler for them.
        w.controller.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, &subscriber);
        // The last argument makes the client answer the priming report although it is a single
        // chunk. Two replies follow: the report, then the subscribe response.
        auto replies = w.Ask(op, {{MsgType::kSubscribeRequest, SubscribeOf({{1, 6, 0}}, 1, 10)}}, 0, true);
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(Summarize({replies[0]}), std::vector<std::string>{"1/6/0=false"}) << "the priming report";
        ASSERT_EQ(replies[1].opcode, MsgType::kSubscribeResponse);
        EXPECT_EQ(w.engine.SubscriptionCount(), 1u);

        // A change within the minimum interval waits for it; an uncovered change is not reported.
        w.model.onOff = true;
        // The model value is set first, since the notification carries only the path and not the
        // value.
        w.engine.OnAttributeChanged({1, 6, 0});
        w.engine.OnAttributeChanged({0, 0x28, 1});
        // Ask has already used up about 500 ms since the priming report, so only around half of
        // the one-second minimum interval remains here.
        w.Settle(40);
        EXPECT_TRUE(subscriber.replies.empty()) << "not within the minimum interval";
        w.Settle(80);
        ASSERT_EQ(subscriber.replies.size(), 1u);
        EXPECT_EQ(Summarize(subscriber.replies), std::vector<std::string>{"1/6/0=true"});
        // Nothing changes: an empty report within the maximum interval keeps the subscription alive.
        w.Settle(900);
        ASSERT_EQ(subscriber.replies.size(), 1u) << "not before the maximum interval";
        w.Settle(150);
        ASSERT_EQ(subscriber.replies.size(), 2u);
        // The second report did arrive, as the count above shows, but it holds no values, which
        // marks it as a keep-alive.
        EXPECT_TRUE(Summarize({subscriber.replies[1]}).empty());
        EXPECT_EQ(w.engine.SubscriptionCount(), 1u);

        // A subscriber that stops answering loses its subscription.
        subscriber.silent = true;
        w.model.onOff = false;
        w.engine.OnAttributeChanged({1, 6, 0});
        // This wait has to cover the one-second minimum interval and then the 10000 ms the engine
        // allows for the client's status.
        w.Settle(3000);
        EXPECT_EQ(w.engine.SubscriptionCount(), 0u);
    });
}

TEST(InteractionEngineTest, ANewSubscriptionReplacesTheOldUnlessKept) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        SessionHandle op = w.Session(SecureSessionType::kCASE, kOperator);
        Client subscriber;
        subscriber.ackEveryReport = true;
        w.controller.RegisterUnsolicitedMessageHandlerForProtocol(Protocols::kInteractionModel, &subscriber);
        w.Ask(op, {{MsgType::kSubscribeRequest, SubscribeOf({{1, 6, 0}}, 0, 60)}}, 0, true);
        // The keep flag is left false, so the count below stays at 1; the next request sets it and
        // brings the count to 2.
        w.Ask(op, {{MsgType::kSubscribeRequest, SubscribeOf({{1, 6, -1}}, 0, 60)}}, 0, true);
        EXPECT_EQ(w.engine.SubscriptionCount(), 1u);
        w.Ask(op, {{MsgType::kSubscribeRequest, SubscribeOf({{0, 0x28, 0}}, 0, 60, true)}}, 0, true);
        EXPECT_EQ(w.engine.SubscriptionCount(), 2u);
        // A minimum of 30 s above a maximum of 10 s is refused with 128 (invalid action). The
        // answer is a plain status, so the client need not act as a subscriber.
        auto bad = w.Ask(op, {{MsgType::kSubscribeRequest, SubscribeOf({{1, 6, 0}}, 30, 10)}});
        EXPECT_EQ(Summarize(bad), std::vector<std::string>{"status 128"}) << "a floor above the ceiling";
    });
}

TEST(InteractionEngineTest, UnsecuredSessionsAreNotServed) {
    OnChip([] {
        auto world = std::make_unique<World>();  // message buffers: too big for the test thread's stack
        World& w = *world;
        SessionHandle unsecured;
        w.controllerSessions.CreateUnsecuredSession(Address(1), unsecured);
        Client client;
        // The exchange is driven by hand because Ask expects a reply to each message, and here
        // silence is the right result.
        ExchangeContext* ec = w.controller.NewContext(unsecured, &client);
        Bytes read = ReadOf({{}});
        ASSERT_EQ(
            ec->SendMessage(Protocols::kInteractionModel, MsgType::kReadRequest, ByteSpan(read.data(), read.size())),
            CHIP_NO_ERROR);
        w.Settle(50);
        EXPECT_TRUE(client.replies.empty());
        // The counter shows that the read was not processed at all, which an empty reply list
        // alone would not prove.
        EXPECT_EQ(w.engine.GetCounters().reads, 0u);
    });
}

}  // namespace
