/*
 * Exercises the TLV encoder and decoder against literal byte strings, against each other, and
 * against damaged input. Encoding cases hand a lambda to Write, which runs it on a fresh writer
 * over a stack buffer, demands that no container is left open and returns the bytes produced;
 * InStruct wraps that in a structure for members with context tags. Decoding cases either build
 * their input the same way or spell it out byte by byte, then walk it with Next, EnterContainer
 * and ExitContainer. Readers point into the byte vector they were given, so each test keeps that
 * vector alive for as long as it reads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tlv/tlv_reader.h"
#include "tlv/tlv_writer.h"

namespace {

using namespace chip;
using namespace chip::TLV;
using Bytes = std::vector<uint8_t>;

// Runs the body on a writer over 256 bytes and returns a copy of just the part written, so the
// result outlives the stack buffer. Many bodies ignore what their Put calls return; a refused
// element adds no bytes, so it shows up as a mismatch in the caller's comparison.
Bytes Write(const std::function<void(TLVWriter&)>& body) {
    uint8_t buf[256];
    TLVWriter w;
    w.Init(buf, sizeof(buf));
    body(w);
    EXPECT_EQ(w.Finalize(), CHIP_NO_ERROR);
    return Bytes(buf, buf + w.GetLengthWritten());
}

/* Puts one element inside a structure, the only place context tags may appear. */
Bytes InStruct(const std::function<void(TLVWriter&)>& body) {
    // The fatal assertions sit in a lambda that returns nothing, as GoogleTest requires of them. A
    // failure there leaves only the lambda; if the structure was opened but never closed, the
    // Finalize check in Write reports that as well.
    return Write([&](TLVWriter& w) {
        TLVType outer;
        ASSERT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
        body(w);
        ASSERT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
    });
}

// Expected bytes begin with the control byte: tag control in the high three bits, element type in
// the low five. The value picks the width, not the argument's type: 300 needs two bytes, hence
// type 0x05 and 2c 01, while 42 passed as 64 bits still takes one. For -170000 the 32-bit two's
// complement is 0xFFFD67F0, stored low byte first as f0 67 fd ff. A fully qualified tag stores
// vendor and profile number as separate 16-bit fields, so 0xFFF1DEED becomes f1 ff ed de.
TEST(TlvWriterTest, EncodesElementsInTheirShortestForm) {
    struct Case {
        const char* what;
        std::function<void(TLVWriter&)> put;
        Bytes expected;
    } cases[] = {
        {"false", [](TLVWriter& w) { w.PutBoolean(AnonymousTag(), false); }, {0x08}},
        {"true", [](TLVWriter& w) { w.PutBoolean(AnonymousTag(), true); }, {0x09}},
        {"int 42", [](TLVWriter& w) { w.Put(AnonymousTag(), (int64_t)42); }, {0x00, 0x2a}},
        {"int -17", [](TLVWriter& w) { w.Put(AnonymousTag(), (int64_t)-17); }, {0x00, 0xef}},
        {"int -170000", [](TLVWriter& w) { w.Put(AnonymousTag(), (int64_t)-170000); }, {0x02, 0xf0, 0x67, 0xfd, 0xff}},
        {"int 40000000000",
         [](TLVWriter& w) { w.Put(AnonymousTag(), (int64_t)40000000000); },
         {0x03, 0x00, 0x90, 0x2f, 0x50, 0x09, 0x00, 0x00, 0x00}},
        {"uint 42", [](TLVWriter& w) { w.Put(AnonymousTag(), (uint64_t)42); }, {0x04, 0x2a}},
        {"uint 300", [](TLVWriter& w) { w.Put(AnonymousTag(), (uint16_t)300); }, {0x05, 0x2c, 0x01}},
        {"uint 2^32", [](TLVWriter& w) { w.Put(AnonymousTag(), (uint64_t)1 << 32); }, {0x07, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"utf8",
         [](TLVWriter& w) { w.PutString(AnonymousTag(), "Hello!"); },
         {0x0c, 0x06, 'H', 'e', 'l', 'l', 'o', '!'}},
        {"bytes",
         [](TLVWriter& w) {
             const uint8_t b[] = {0, 1, 2, 3, 4};
             w.PutBytes(AnonymousTag(), b, 5);
         },
         {0x10, 0x05, 0, 1, 2, 3, 4}},
        {"null", [](TLVWriter& w) { w.PutNull(AnonymousTag()); }, {0x14}},
        {"float 17.9", [](TLVWriter& w) { w.Put(AnonymousTag(), 17.9f); }, {0x0a, 0x33, 0x33, 0x8f, 0x41}},
        {"double 17.9",
         [](TLVWriter& w) { w.Put(AnonymousTag(), 17.9); },
         {0x0b, 0x66, 0x66, 0x66, 0x66, 0x66, 0xe6, 0x31, 0x40}},
        {"common tag 2 bytes", [](TLVWriter& w) { w.Put(CommonTag(1), (uint8_t)42); }, {0x44, 0x01, 0x00, 0x2a}},
        {"common tag 4 bytes",
         [](TLVWriter& w) { w.Put(CommonTag(0x10000), (uint8_t)42); },
         {0x64, 0x00, 0x00, 0x01, 0x00, 0x2a}},
        {"fully qualified 6",
         [](TLVWriter& w) { w.Put(ProfileTag(0xFFF1DEED, 1), (uint8_t)42); },
         {0xc4, 0xf1, 0xff, 0xed, 0xde, 0x01, 0x00, 0x2a}},
        {"fully qualified 8",
         [](TLVWriter& w) { w.Put(ProfileTag(0xFFF1DEED, 0xAA55FEED), (uint8_t)42); },
         {0xe4, 0xf1, 0xff, 0xed, 0xde, 0xed, 0xfe, 0x55, 0xaa, 0x2a}},
    };
    for(const auto& c : cases) EXPECT_EQ(Write(c.put), c.expected) << c.what;

    // Context tags are refused at top level, so this case needs the enclosing structure: 0x15
    // opens it, 0x24 is context tag control 0x20 plus type 0x04, then come tag 1, value 42 and the
    // end byte 0x18.
    EXPECT_EQ(InStruct([](TLVWriter& w) { w.Put(ContextTag(1), (uint8_t)42); }), (Bytes{0x15, 0x24, 0x01, 0x2a, 0x18}));
    EXPECT_EQ(InStruct([](TLVWriter&) {}), (Bytes{0x15, 0x18}));
}

// Walks one writer through three tag rules in turn: top level, inside a structure, inside an
// array. The refused calls must leave the writer's state alone, because the same writer goes on to
// open the next container.
TEST(TlvWriterTest, RefusesTagsTheContainerCannotHold) {
    uint8_t buf[32];
    TLVWriter w;
    w.Init(buf, sizeof(buf));
    EXPECT_EQ(w.Put(ContextTag(1), (uint8_t)1), CHIP_ERROR_INVALID_TLV_TAG) << "context tag at top level";
    TLVType outer, inner;
    ASSERT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(AnonymousTag(), (uint8_t)1), CHIP_ERROR_INVALID_TLV_TAG) << "anonymous member of a structure";
    ASSERT_EQ(w.StartContainer(ContextTag(0), kTLVType_Array, inner), CHIP_NO_ERROR);
    EXPECT_EQ(w.Put(ContextTag(2), (uint8_t)1), CHIP_ERROR_INVALID_TLV_TAG) << "tagged array element";
    // Two containers are still open here, the structure and the array, so finishing must fail.
    EXPECT_EQ(w.Finalize(), CHIP_ERROR_TLV_CONTAINER_OPEN);
}

// The buffer holds exactly one structure with one 32-bit member. Opening the structure writes 1
// byte and lowers the writable end from 8 to 7; the member takes 2 bytes of head and 4 of value,
// which brings the position to 7 and leaves no room for more.
TEST(TlvWriterTest, FullBufferFailsCleanlyAndOpenContainersStillClose) {
    uint8_t buf[8];
    TLVWriter w;
    w.Init(buf, sizeof(buf));
    TLVType outer;
    ASSERT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
    ASSERT_EQ(w.Put(ContextTag(0), (uint32_t)0x12345678), CHIP_NO_ERROR);  // 1 + 6 of 8 bytes with the end kept back
    TLVWriter checkpoint = w;
    // Each of these would need at least three bytes while none are free. The length is then
    // compared with the checkpoint to show that a refusal does not move the position, not even
    // past a control byte.
    EXPECT_EQ(w.Put(ContextTag(1), (uint8_t)1), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(w.PutString(ContextTag(1), "x"), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(w.GetLengthWritten(), checkpoint.GetLengthWritten());
    // Closing succeeds in the full buffer because the byte at index 7 was held back when the
    // structure was opened.
    ASSERT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
    EXPECT_EQ(w.GetLengthWritten(), 8u);
    EXPECT_EQ(buf[7], 0x18);

    // A checkpoint assigned back undoes what was written after it.
    w.Init(buf, sizeof(buf));
    // Each element is two bytes, 0x04 and the value. The second moves the position to 4, and
    // assigning the copy brings it back to 2; the later bytes remain in the buffer but no longer
    // count as written.
    ASSERT_EQ(w.Put(AnonymousTag(), (uint8_t)1), CHIP_NO_ERROR);
    checkpoint = w;
    ASSERT_EQ(w.Put(AnonymousTag(), (uint8_t)2), CHIP_NO_ERROR);
    w = checkpoint;
    EXPECT_EQ(w.GetLengthWritten(), 2u);
}

// The input covers the largest unsigned value, a negative number, a string, a list nested in an
// array, a boolean, a double and an empty structure under a profile tag. Members are read in the
// order written, since Next only moves forward.
TEST(TlvReaderTest, ReadsBackWhatTheWriterWrote) {
    Bytes data = Write([](TLVWriter& w) {
        TLVType outer, list, array, inner;
        w.StartContainer(AnonymousTag(), kTLVType_Structure, outer);
        w.Put(ContextTag(0), (uint64_t)0xFFFFFFFFFFFFFFFFull);
        w.Put(ContextTag(1), (int64_t)-2);
        w.PutString(ContextTag(2), "abc");
        w.StartContainer(ContextTag(3), kTLVType_Array, array);
        w.Put(AnonymousTag(), (uint8_t)7);
        w.StartContainer(AnonymousTag(), kTLVType_List, list);
        w.PutNull(ContextTag(9));
        w.EndContainer(list);
        w.EndContainer(array);
        w.PutBoolean(ContextTag(4), true);
        w.Put(ContextTag(5), 0.5);
        w.StartContainer(ProfileTag(0xFFF10001, 2), kTLVType_Structure, inner);
        w.EndContainer(inner);
        w.EndContainer(outer);
    });
    TLVReader r;
    r.Init(data.data(), data.size());
    TLVType outer, inner, inner2;
    ASSERT_EQ(r.Next(kTLVType_Structure, AnonymousTag()), CHIP_NO_ERROR);
    ASSERT_EQ(r.EnterContainer(outer), CHIP_NO_ERROR);
    uint64_t u;
    ASSERT_EQ(r.Next(ContextTag(0)), CHIP_NO_ERROR);
    ASSERT_EQ(r.Get(u), CHIP_NO_ERROR);
    EXPECT_EQ(u, 0xFFFFFFFFFFFFFFFFull);
    // The target may be narrower or wider than the encoded field, as the value alone decides
    // whether it fits.
    int8_t s8;
    ASSERT_EQ(r.Next(ContextTag(1)), CHIP_NO_ERROR);
    ASSERT_EQ(r.Get(s8), CHIP_NO_ERROR);
    EXPECT_EQ(s8, -2);
    CharSpan text;
    ASSERT_EQ(r.Next(kTLVType_UTF8String, ContextTag(2)), CHIP_NO_ERROR);
    ASSERT_EQ(r.Get(text), CHIP_NO_ERROR);
    EXPECT_EQ(std::string(text.data(), text.size()), "abc");
    ASSERT_EQ(r.Next(kTLVType_Array, ContextTag(3)), CHIP_NO_ERROR);
    // Each level gets its own saved type, and levels are left innermost first: inner2 restores the
    // array, inner restores the outermost structure. Mixing them up would make the reader apply
    // the wrong container's tag rules.
    ASSERT_EQ(r.EnterContainer(inner), CHIP_NO_ERROR);
    ASSERT_EQ(r.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(r.Next(kTLVType_List, AnonymousTag()), CHIP_NO_ERROR);
    ASSERT_EQ(r.EnterContainer(inner2), CHIP_NO_ERROR);
    ASSERT_EQ(r.Next(kTLVType_Null, ContextTag(9)), CHIP_NO_ERROR);
    // Reaching the end does not leave the container. Next reports the end, and ExitContainer is
    // what moves on to the elements after it.
    EXPECT_EQ(r.Next(), CHIP_END_OF_TLV);
    ASSERT_EQ(r.ExitContainer(inner2), CHIP_NO_ERROR);
    EXPECT_EQ(r.Next(), CHIP_END_OF_TLV);
    ASSERT_EQ(r.ExitContainer(inner), CHIP_NO_ERROR);
    bool b = false;
    ASSERT_EQ(r.Next(ContextTag(4)), CHIP_NO_ERROR);
    ASSERT_EQ(r.Get(b), CHIP_NO_ERROR);
    EXPECT_TRUE(b);
    double d = 0;
    ASSERT_EQ(r.Next(ContextTag(5)), CHIP_NO_ERROR);
    ASSERT_EQ(r.Get(d), CHIP_NO_ERROR);
    EXPECT_EQ(d, 0.5);
    // This structure is empty and is not entered, so the following Next passes over it and meets
    // the end of the outermost structure.
    ASSERT_EQ(r.Next(kTLVType_Structure, ProfileTag(0xFFF10001, 2)), CHIP_NO_ERROR);
    EXPECT_EQ(r.Next(), CHIP_END_OF_TLV);
    ASSERT_EQ(r.ExitContainer(outer), CHIP_NO_ERROR);
    EXPECT_EQ(r.Next(), CHIP_END_OF_TLV);
}

TEST(TlvReaderTest, ExitSkipsUnreadMembersAndNextSkipsUnenteredContainers) {
    // In order: a structure opens; an array with context tag 0 holds a structure (tag 0, value 1)
    // and the anonymous integer 2; then come member 1 with value 5, member 2 with value 9, and the
    // final end byte. The nested 0x18 must not be mistaken for the array's own end.
    Bytes data = {0x15, 0x36, 0x00, 0x15, 0x24, 0x00, 0x01, 0x18, 0x04,
                  0x02, 0x18, 0x24, 0x01, 0x05, 0x24, 0x02, 0x09, 0x18};
    TLVReader r;
    r.Init(data.data(), data.size());
    TLVType outer;
    ASSERT_EQ(r.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(r.EnterContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(r.Next(kTLVType_Array, ContextTag(0)), CHIP_NO_ERROR);
    uint8_t v = 0;
    ASSERT_EQ(r.Next(ContextTag(1)), CHIP_NO_ERROR) << "the array and its nested structure are skipped";
    ASSERT_EQ(r.Get(v), CHIP_NO_ERROR);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(r.ExitContainer(outer), CHIP_NO_ERROR) << "the member with tag 2 is skipped";
    EXPECT_EQ(r.Next(), CHIP_END_OF_TLV);
    // Leaving the structure must consume its end byte too, so all 18 bytes count as read.
    EXPECT_EQ(r.GetLengthRead(), data.size());
}

TEST(TlvReaderTest, IntegersConvertOnlyWhenTheValueFits) {
    // Each input is read as both uint8_t and int8_t. 255 fits only the first, -1 and -128 only the
    // second, 5 fits both although it is encoded as signed, and 256 and 2^63 fit neither. A
    // boolean fails by type rather than by range.
    struct Case {
        Bytes data;
        CHIP_ERROR asUint8, asInt8;
    } cases[] = {
        {{0x04, 0xff}, CHIP_NO_ERROR, CHIP_ERROR_INVALID_INTEGER_VALUE},
        {{0x05, 0x00, 0x01}, CHIP_ERROR_INVALID_INTEGER_VALUE, CHIP_ERROR_INVALID_INTEGER_VALUE},
        {{0x00, 0x05}, CHIP_NO_ERROR, CHIP_NO_ERROR},
        {{0x00, 0xff}, CHIP_ERROR_INVALID_INTEGER_VALUE, CHIP_NO_ERROR},
        {{0x01, 0x80, 0xff}, CHIP_ERROR_INVALID_INTEGER_VALUE, CHIP_NO_ERROR},
        {{0x07, 0, 0, 0, 0, 0, 0, 0, 0x80}, CHIP_ERROR_INVALID_INTEGER_VALUE, CHIP_ERROR_INVALID_INTEGER_VALUE},
        {{0x08}, CHIP_ERROR_WRONG_TLV_TYPE, CHIP_ERROR_WRONG_TLV_TYPE},
    };
    for(const auto& c : cases) {
        TLVReader r;
        r.Init(c.data.data(), c.data.size());
        ASSERT_EQ(r.Next(), CHIP_NO_ERROR);
        uint8_t u;
        int8_t s;
        // Both reads use the same element: Get is const, so a failed conversion does not advance
        // the reader or spoil the next attempt.
        EXPECT_EQ(r.Get(u), c.asUint8) << (int)c.data[0];
        EXPECT_EQ(r.Get(s), c.asInt8) << (int)c.data[0];
    }
}

/* Reads everything, entering every container; the first error or the end. */
CHIP_ERROR ReadAll(const Bytes& data) {
    TLVReader r;
    r.Init(data.data(), data.size());
    // A stack of the enclosing types handed out by EnterContainer; depth is both the number of
    // open containers and the next free slot.
    TLVType outers[16];
    size_t depth = 0;
    for(;;) {
        CHIP_ERROR err = r.Next();
        if(err == CHIP_END_OF_TLV) {
            // The end code means two things: at depth 0 the input is finished, deeper down only
            // the current container is, so its saved type is popped and reading goes on.
            if(depth == 0) return CHIP_END_OF_TLV;
            err = r.ExitContainer(outers[--depth]);
            if(err != CHIP_NO_ERROR) return err;
            continue;
        }
        if(err != CHIP_NO_ERROR) return err;
        // With 16 containers open the stack is full, and a deeper one is left unentered for the
        // next call of Next to skip.
        if(IsContainerType(r.GetType()) && depth < 16) {
            err = r.EnterContainer(outers[depth++]);
            if(err != CHIP_NO_ERROR) return err;
        }
    }
}

TEST(TlvReaderTest, RefusesDamagedInput) {
    // The first two rows are valid, to show that the loop reaches a normal end. In the others a
    // declared size runs past the data, a control byte is not allowed where it stands, or a tag
    // breaks its container's rule. The 8-byte length of all ones would wrap if it were simply
    // added to a position. In 17 17 18 the single end byte closes the inner list and leaves the
    // outer one open.
    struct Case {
        const char* what;
        Bytes data;
        CHIP_ERROR expected;
    } cases[] = {
        {"well formed", {0x15, 0x24, 0x01, 0x2a, 0x18}, CHIP_END_OF_TLV},
        {"empty", {}, CHIP_END_OF_TLV},
        {"integer cut short", {0x05, 0x01}, CHIP_ERROR_TLV_UNDERRUN},
        {"tag cut short", {0xc4, 0xf1, 0xff}, CHIP_ERROR_TLV_UNDERRUN},
        {"string longer than the buffer", {0x0c, 0x05, 'a', 'b'}, CHIP_ERROR_TLV_UNDERRUN},
        {"length field cut short", {0x11, 0x05}, CHIP_ERROR_TLV_UNDERRUN},
        {"huge 8-byte length", {0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}, CHIP_ERROR_TLV_UNDERRUN},
        {"reserved element type", {0x19}, CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"end of container at top level", {0x18}, CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"tagged end of container", {0x15, 0x38, 0x01}, CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"context tag at top level", {0x24, 0x01, 0x2a}, CHIP_ERROR_INVALID_TLV_TAG},
        {"anonymous structure member", {0x15, 0x04, 0x2a, 0x18}, CHIP_ERROR_INVALID_TLV_TAG},
        {"tagged array element", {0x16, 0x24, 0x01, 0x2a, 0x18}, CHIP_ERROR_INVALID_TLV_TAG},
        {"unterminated container", {0x15, 0x24, 0x01, 0x2a}, CHIP_ERROR_TLV_UNDERRUN},
        {"unterminated nested container", {0x17, 0x17, 0x18}, CHIP_ERROR_TLV_UNDERRUN},
    };
    for(const auto& c : cases) EXPECT_EQ(ReadAll(c.data), c.expected) << c.what;

    // A skipped container is scanned too: damage inside it is still found.
    Bytes lying = {0x16, 0x0c, 0x09, 'x', 0x18};
    // The string inside the array claims 9 bytes where 2 remain. The first Next stops at the
    // array's head and succeeds; the damage surfaces when the second has to find the array's end.
    // After that failure the reader offers no element encoding.
    TLVReader r;
    r.Init(lying.data(), lying.size());
    ASSERT_EQ(r.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(r.Next(), CHIP_ERROR_TLV_UNDERRUN);
    EXPECT_TRUE(r.GetElementEncoding().empty());
}

// The source list is 37 07 24 01 02 18. Copying replaces the two-byte head 37 07 with 17, because
// the new tag is anonymous, and keeps the four remaining bytes, including the inner member's own
// tag and the end byte. The original context tag would be refused at the top level of the new
// writer.
TEST(TlvReaderTest, CopyElementRetagsAWholeContainer) {
    Bytes src = InStruct([](TLVWriter& w) {
        TLVType outer;
        w.StartContainer(ContextTag(7), kTLVType_List, outer);
        w.Put(ContextTag(1), (uint8_t)2);
        w.EndContainer(kTLVType_Structure);
    });
    TLVReader r;
    r.Init(src.data(), src.size());
    TLVType outer;
    ASSERT_EQ(r.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(r.EnterContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(r.Next(ContextTag(7)), CHIP_NO_ERROR);
    Bytes copied = Write([&](TLVWriter& w) { ASSERT_EQ(w.CopyElement(AnonymousTag(), r), CHIP_NO_ERROR); });
    EXPECT_EQ(copied, (Bytes{0x17, 0x24, 0x01, 0x02, 0x18}));
}

}  // namespace
