/*
 * Checks the parsers against prepared messages and malformed ones, and the builders by reading
 * their output back or comparing it byte for byte. Requests are parsed in two stages, as real
 * callers do it: Parse for the outer fields, then the iterators and Decode functions for each
 * element. Reports are built in a small buffer until one no longer fits, and Decode turns the
 * result into lists and flags that can be compared. The small Write callbacks supply the values
 * that the report builder asks for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "im/im_messages.h"
#include "im/testdata/im_vectors.inc"

namespace {

using namespace chip;
using namespace chip::app;
using namespace chip::TLV;
using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "1718" gives the bytes 0x17 and 0x18. An odd last digit is
// dropped and an empty string gives no bytes; std::stoul throws on text that isn't hex.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Only a view: the vector must outlive it and the iterators parsed from it, which is why the tests
// keep each message in a named variable.
ByteSpan Span(const Bytes& b) { return ByteSpan(b.data(), b.size()); }

TEST(ImRequestsTest, ParsesWhatTheIndependentControllerSends) {
    Bytes read = Hex(IM_READ);
    ReadRequest r;
    ASSERT_EQ(Parse(Span(read), r), CHIP_NO_ERROR);
    EXPECT_TRUE(r.fabricFiltered);
    std::vector<AttributePathParams> paths;
    // The loop ends on an error as well as at the end of the array; the count checked below would
    // then come out short.
    while(r.attributes.Next() == CHIP_NO_ERROR) {
        AttributePathParams p;
        ASSERT_EQ(DecodeAttributePath(r.attributes.Reader(), p), CHIP_NO_ERROR);
        paths.push_back(p);
    }
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_FALSE(paths[0].IsWildcard());
    EXPECT_EQ(paths[0].endpoint, 1);
    EXPECT_EQ(paths[0].cluster, 6u);
    EXPECT_TRUE(paths[1].IsWildcard());
    EXPECT_FALSE(paths[1].hasEndpoint || paths[1].hasCluster || paths[1].hasAttribute);
    // An array that is absent from the message behaves like an empty one.
    EXPECT_EQ(r.events.Next(), CHIP_END_OF_TLV) << "no event paths asked";

    Bytes invoke = Hex(IM_INVOKE);
    InvokeRequest inv;
    ASSERT_EQ(Parse(Span(invoke), inv), CHIP_NO_ERROR);
    EXPECT_TRUE(inv.timedRequest);
    ASSERT_EQ(inv.invokes.Next(), CHIP_NO_ERROR);
    CommandData cmd;
    ASSERT_EQ(DecodeCommandData(inv.invokes.Reader(), cmd), CHIP_NO_ERROR);
    EXPECT_EQ(cmd.path.endpoint, 1);
    EXPECT_EQ(cmd.path.cluster, 6u);
    EXPECT_EQ(cmd.path.command, 2u);
    // The copied reader still stands on the fields although DecodeCommandData has moved the
    // array's reader past them.
    EXPECT_EQ(cmd.fields.GetType(), kTLVType_Structure);
    // Also shows that decoding left the reader at the level of the array's elements; otherwise
    // this would step through the command's members.
    EXPECT_EQ(inv.invokes.Next(), CHIP_END_OF_TLV);

    Bytes write = Hex(IM_WRITE);
    WriteRequest wr;
    ASSERT_EQ(Parse(Span(write), wr), CHIP_NO_ERROR);
    ASSERT_EQ(wr.writes.Next(), CHIP_NO_ERROR);
    AttributeData data;
    ASSERT_EQ(DecodeAttributeData(wr.writes.Reader(), data), CHIP_NO_ERROR);
    EXPECT_TRUE(data.hasDataVersion);
    EXPECT_EQ(data.dataVersion, 7u);
    EXPECT_EQ(data.path.attribute, 0x4003u);
    // `data.data` stands on the value itself, so Get works without a Next() first.
    uint8_t value = 0;
    ASSERT_EQ(data.data.Get(value), CHIP_NO_ERROR);
    EXPECT_EQ(value, 1);

    Bytes subscribe = Hex(IM_SUBSCRIBE);
    SubscribeRequest sub;
    ASSERT_EQ(Parse(Span(subscribe), sub), CHIP_NO_ERROR);
    EXPECT_TRUE(sub.keepSubscriptions);
    EXPECT_EQ(sub.minIntervalFloor, 1);
    EXPECT_EQ(sub.maxIntervalCeiling, 60);
    // The default is true, so false proves that the field was read.
    EXPECT_FALSE(sub.fabricFiltered);
    ASSERT_EQ(sub.events.Next(), CHIP_NO_ERROR);
    EventPathParams ev;
    ASSERT_EQ(DecodeEventPath(sub.events.Reader(), ev), CHIP_NO_ERROR);
    EXPECT_EQ(ev.cluster, 0x28u);
    EXPECT_TRUE(ev.hasEvent);

    uint16_t timeout = 0;
    Bytes timed = Hex(IM_TIMED);
    ASSERT_EQ(ParseTimedRequest(Span(timed), timeout), CHIP_NO_ERROR);
    EXPECT_EQ(timeout, 5000);
    // Starts with a different code from the one expected, so the check can't pass on the starting
    // value.
    Status status = Status::Success;
    Bytes st = Hex(IM_STATUS);
    ASSERT_EQ(ParseStatusResponse(Span(st), status), CHIP_NO_ERROR);
    EXPECT_EQ(status, Status::UnsupportedCommand);
}

// Some cases fail in Parse and others only when an element is decoded, so each kind is taken
// through as many stages as its defect needs.
TEST(ImRequestsTest, RefusesMalformedRequests) {
    struct Case {
        const char* what;
        std::string hex;
        int kind;  // 0 read, 1 subscribe, 2 invoke, 3 timed
    } cases[] = {
        {"not a structure", "1718", 0},
        {"attribute requests not an array", "1537001818", 0},
        {"path with an unknown tag", "15360017240901181818", 0},
        {"endpoint too large", "1536001726020000010018181818", 0},
        {"cut short", "153600172402", 0},
        {"subscribe without its ceiling", "152401011824ff0c18", 1},
        {"floor above ceiling",
         "15240105240201"
         "24ff0c18",
         1},
        {"command path missing the command", "152802360215370024000124010618350118181818", 2},
        {"timed request without timeout", "1524ff0c18", 3},
    };
    for(const auto& c : cases) {
        Bytes m = Hex(c.hex);
        CHIP_ERROR err = CHIP_NO_ERROR;
        if(c.kind == 0) {
            ReadRequest r;
            err = Parse(Span(m), r);
            // Parse accepts a read whose paths are malformed, so every path has to be stepped to
            // and decoded for the error to appear.
            while(err == CHIP_NO_ERROR && (err = r.attributes.Next()) == CHIP_NO_ERROR) {
                AttributePathParams p;
                err = DecodeAttributePath(r.attributes.Reader(), p);
            }
            // Reaching the end means that nothing was refused. It is turned into success so that
            // the expectation below fails for such a case.
            if(err == CHIP_END_OF_TLV) err = CHIP_NO_ERROR;
        } else if(c.kind == 1) {
            SubscribeRequest s;
            err = Parse(Span(m), s);
        } else if(c.kind == 2) {
            InvokeRequest inv;
            err = Parse(Span(m), inv);
            CommandData cmd;
            if(err == CHIP_NO_ERROR && (err = inv.invokes.Next()) == CHIP_NO_ERROR)
                err = DecodeCommandData(inv.invokes.Reader(), cmd);
        } else {
            uint16_t t;
            err = ParseTimedRequest(Span(m), t);
        }
        // Any error will do; the exact code is not pinned down.
        EXPECT_NE(err, CHIP_NO_ERROR) << c.what;
    }
}

// `ctx` must point to a bool. The two callbacks after it ignore their context and accept null.
CHIP_ERROR WriteBool(TLVWriter& w, Tag tag, void* ctx) { return w.PutBoolean(tag, *(bool*)ctx); }
CHIP_ERROR WriteLabel(TLVWriter& w, Tag tag, void*) { return w.PutString(tag, "a label of some length"); }
CHIP_ERROR WriteEmpty(TLVWriter& w, Tag tag, void*) {
    TLVType outer;
    CHIP_ERROR err = w.StartContainer(tag, kTLVType_Structure, outer);
    return err == CHIP_NO_ERROR ? w.EndContainer(outer) : err;
}

/* Reads a report back: attribute values by attribute ID, statuses, and the flags. */
struct ReadBack {
    // Both lists hold attribute IDs taken from the paths; `statuses` does not hold the status
    // codes.
    std::vector<uint32_t> attributes, statuses;
    bool more = false, suppress = false;
    size_t events = 0;
};

// Mirrors the nesting the builder writes: message, array, report, then the data or status
// structure. Each EnterContainer is paired with an ExitContainer, so Next() carries on at the
// right level.
ReadBack Decode(const uint8_t* buf, size_t len) {
    ReadBack out;
    TLVReader r;
    r.Init(buf, len);
    TLVType outer, array, report, inner;
    EXPECT_EQ(r.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(r.EnterContainer(outer), CHIP_NO_ERROR);
    while(r.Next() == CHIP_NO_ERROR) {
        if(r.GetTag() == ContextTag(3)) r.Get(out.more);
        if(r.GetTag() == ContextTag(4)) r.Get(out.suppress);
        if(r.GetTag() == ContextTag(2)) {
            r.EnterContainer(array);
            while(r.Next() == CHIP_NO_ERROR) out.events++;
            r.ExitContainer(array);
        }
        if(r.GetTag() != ContextTag(1)) continue;
        EXPECT_EQ(r.EnterContainer(array), CHIP_NO_ERROR);
        while(r.Next() == CHIP_NO_ERROR) {
            r.EnterContainer(report);
            r.Next();
            // The tag of a report's only member tells its kind: 0 is a status, 1 is data.
            bool isStatus = r.GetTag() == ContextTag(0);
            r.EnterContainer(inner);
            while(r.Next() == CHIP_NO_ERROR) {
                // The path has tag 0 in a status but tag 1 in data, where tag 0 is the data
                // version.
                if(r.GetTag() != ContextTag(isStatus ? 0 : 1)) continue;
                AttributePathParams p;
                EXPECT_EQ(DecodeAttributePath(r, p), CHIP_NO_ERROR);
                (isStatus ? out.statuses : out.attributes).push_back(p.attribute);
                // The path is all that is needed; ExitContainer skips the remaining members.
                break;
            }
            r.ExitContainer(inner);
            r.ExitContainer(report);
        }
        r.ExitContainer(array);
    }
    EXPECT_EQ(r.ExitContainer(outer), CHIP_NO_ERROR);
    return out;
}

TEST(ReportDataBuilderTest, StopsAtTheFirstAttributeThatDoesNotFitAndStillCloses) {
    uint8_t buf[160];
    ReportDataBuilder b;
    ASSERT_EQ(b.Init(buf, sizeof(buf), true, 0x1234), CHIP_NO_ERROR);
    bool on = true;
    uint32_t id = 0;
    CHIP_ERROR err = CHIP_NO_ERROR;
    while(err == CHIP_NO_ERROR) {
        // Alternates short booleans with longer strings so that the reports differ in size. `id`
        // grows only on success: if it ends at 3, attributes 0, 1 and 2 were written and the
        // fourth was undone.
        err = b.AddAttributeData(7, {1, 6, id}, id % 2 ? WriteLabel : WriteBool, &on);
        if(err == CHIP_NO_ERROR) id++;
    }
    EXPECT_EQ(err, CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_GT(id, 1u);
    size_t len = 0;
    ASSERT_EQ(b.Finish(true, false, len), CHIP_NO_ERROR) << "the closing fields always fit";
    EXPECT_LE(len, sizeof(buf));
    ReadBack back = Decode(buf, len);
    // An exact match shows that the report that didn't fit left nothing behind.
    EXPECT_EQ(back.attributes.size(), id);
    EXPECT_TRUE(back.more);

    // Statuses and events mix with data; an empty report is valid.
    ASSERT_EQ(b.Init(buf, sizeof(buf), false, 0), CHIP_NO_ERROR);
    ASSERT_EQ(b.AddAttributeStatus({2, 6, 0}, Status::UnsupportedEndpoint), CHIP_NO_ERROR);
    ASSERT_EQ(b.AddAttributeData(1, {1, 6, 0}, WriteBool, &on), CHIP_NO_ERROR);
    ASSERT_EQ(b.AddEventData({0, 0x28, 0}, 1, 2, 1000, WriteEmpty, nullptr), CHIP_NO_ERROR);
    // The event array is open by now. The refused report must leave the message unchanged, which
    // the single attribute and single event read back below confirm.
    EXPECT_EQ(b.AddAttributeData(1, {1, 6, 0}, WriteBool, &on), CHIP_ERROR_INCORRECT_STATE)
        << "attributes come before events";
    ASSERT_EQ(b.Finish(false, true, len), CHIP_NO_ERROR);
    back = Decode(buf, len);
    EXPECT_EQ(back.statuses, std::vector<uint32_t>{0});
    EXPECT_EQ(back.attributes, std::vector<uint32_t>{0});
    EXPECT_EQ(back.events, 1u);
    EXPECT_TRUE(back.suppress);
    ASSERT_EQ(b.Init(buf, sizeof(buf), false, 0), CHIP_NO_ERROR);
    ASSERT_EQ(b.Finish(false, false, len), CHIP_NO_ERROR);
    // With no reports and both flags false, only the structure and its revision remain: no empty
    // arrays and no false flags.
    EXPECT_EQ(Bytes(buf, buf + len), Hex("1524ff0c18"));
}

// Compares whole messages byte for byte, so a change in tag, field order or integer width shows up
// even if the project's own reader would still accept it.
TEST(ImResponsesTest, EncodeAsTheStandardLaysThemOut) {
    uint8_t buf[128];
    size_t len = 0;
    InvokeResponseBuilder inv;
    ASSERT_EQ(inv.Init(buf, sizeof(buf), false), CHIP_NO_ERROR);
    ASSERT_EQ(inv.AddStatus({1, 6, 2}, Status::Success), CHIP_NO_ERROR);
    ASSERT_EQ(inv.Finish(len), CHIP_NO_ERROR);
    // suppress=false, one CommandStatusIB {path {1, 6, 2}, status {0}}, revision 12
    EXPECT_EQ(Bytes(buf, buf + len), Hex("152800360115350137002400012401062402021835012400001818181824ff0c18"));
    WriteResponseBuilder wr;
    ASSERT_EQ(wr.Init(buf, sizeof(buf)), CHIP_NO_ERROR);
    ASSERT_EQ(wr.AddStatus({1, 6, 0x4003}, Status::ConstraintError), CHIP_NO_ERROR);
    ASSERT_EQ(wr.Finish(len), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(buf, buf + len), Hex("1536001537002402012403062504034018350124008718181824ff0c18"));
    // Covers the whole array before the call and just the message after it, so its begin and end
    // bound the bytes to compare.
    MutableByteSpan out(buf);
    ASSERT_EQ(EncodeSubscribeResponse(0xAABBCCDD, 60, out), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(out.begin(), out.end()), Hex("152600ddccbbaa24023c24ff0c18"));
    // A new span is needed because the encoder shrank `out` to the length of the message before.
    MutableByteSpan st(buf);
    ASSERT_EQ(EncodeStatusResponse(Status::InvalidAction, st), CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(st.begin(), st.end()), Hex("1524008024ff0c18"));
}

}  // namespace
