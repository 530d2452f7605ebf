/*
 * Checks the DNS reader and writer against each other and against fixed bytes. A stored response
 * is decoded first, then a message is written with compression and read back, and a small buffer
 * shows that a failed add leaves the message intact. The remaining tests feed hand-built messages
 * with bad pointers, labels and lengths and expect a particular error for each. Offsets in those
 * bytes count from the message start, so the first name sits at 12, right after the header.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnssd/dns_message.h"
#include "dnssd/dnssd_test_support.h"

namespace {

using namespace chip;
using namespace chip::Dnssd;
using namespace dnssd_test;
using Bytes = std::vector<uint8_t>;

// The macro is defined only around the include, so the vector file expands in place into this
// initializer.
const std::string kResponseHex =
#define DNSSD_RESPONSE(hex) hex
#include "dnssd/testdata/dnssd_vectors.inc"
#undef DNSSD_RESPONSE
    ;

// Record values are compared as text: an SRV as port and target, a TXT as its entries joined by a
// bar.
TEST(DnsMessageTest, ReadsAResponseEncodedByTheIndependentCodec) {
    Bytes msg = FromHex(kResponseHex);
    DnsReader r;
    ASSERT_EQ(r.Init(msg.data(), msg.size()), CHIP_NO_ERROR);
    EXPECT_TRUE(r.Header().IsResponse());
    auto recs = Records(msg);
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].name, "_matterc._udp.local");
    EXPECT_EQ(recs[0].value, "0123456789ABCDEF._matterc._udp.local");
    EXPECT_EQ(recs[1].value, "5540 02AABBCCDDEE.local");
    EXPECT_EQ(recs[2].section, Section::kAdditional);
    EXPECT_EQ(recs[2].value, "D=3840|CM=1|VP=65521+32768");
    EXPECT_EQ(recs[3].type, RecordType::kAaaa);
}

// The message grows to 49, 75, 100, 124 and finally 152 bytes. For example, the second PTR spells
// out only _L3840 and _sub, then points to the type name at 12 and, for its target, to the
// instance name at 43.
TEST(DnsMessageTest, WriterCompressesNamesAndReadsBack) {
    uint8_t buf[512];
    DnsWriter w;
    w.Init(buf, sizeof(buf), 0, kFlagResponse);
    const char* txt[] = {"D=3840", "CM=1"};
    const uint8_t addr[16] = {0xfe, 0x80, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    ASSERT_EQ(w.AddPtr(Section::kAnswer, "_matterc._udp.local", 120, "ABC._matterc._udp.local"), CHIP_NO_ERROR);
    ASSERT_EQ(w.AddPtr(Section::kAnswer, "_L3840._sub._matterc._udp.local", 120, "ABC._matterc._udp.local"),
              CHIP_NO_ERROR);
    ASSERT_EQ(w.AddSrv(Section::kAdditional, "ABC._matterc._udp.local", 120, 5540, "HOST.local"), CHIP_NO_ERROR);
    ASSERT_EQ(w.AddTxt(Section::kAdditional, "abc._MATTERC._udp.local", 120, txt, 2), CHIP_NO_ERROR);
    ASSERT_EQ(w.AddAaaa(Section::kAdditional, "HOST.local", 120, addr), CHIP_NO_ERROR);
    // An additional record has already been written, so going back to answers is refused before
    // any byte is written.
    EXPECT_EQ(w.AddPtr(Section::kAnswer, "x.local", 120, "y.local"), CHIP_ERROR_INCORRECT_STATE)
        << "sections go in order";
    // The repeated names cost two bytes each: far less than the 250 written out.
    EXPECT_LT(w.Length(), 160u);
    auto recs = Records(Bytes(buf, buf + w.Length()));
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(recs[1].name, "_L3840._sub._matterc._udp.local");
    EXPECT_EQ(recs[1].value, "ABC._matterc._udp.local");
    EXPECT_EQ(recs[2].value, "5540 HOST.local");
    // The name comes back in the spelling of its first use, because the pointer leads to those
    // bytes.
    EXPECT_EQ(recs[3].name, "ABC._matterc._udp.local") << "matched case-insensitively, so compressed to the first";
    EXPECT_EQ(recs[3].value, "D=3840|CM=1");
    EXPECT_EQ(recs[4].name, "HOST.local");
}

// The first record ends at byte 47 and leaves 17 free. The SRV's first label needs 27 with its
// length byte, so the add fails there.
TEST(DnsMessageTest, WriterStopsCleanlyWhenFull) {
    uint8_t buf[64];
    DnsWriter w;
    w.Init(buf, sizeof(buf), 0, kFlagResponse);
    ASSERT_EQ(w.AddPtr(Section::kAnswer, "_matterc._udp.local", 120, "A._matterc._udp.local"), CHIP_NO_ERROR);
    size_t before = w.Length();
    EXPECT_EQ(w.AddSrv(Section::kAnswer, "A-very-long-instance-label._matterc._udp.local", 120, 1, "h.local"),
              CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(w.Length(), before);
    EXPECT_EQ(w.RecordCount(), 1u);
    EXPECT_EQ(Records(Bytes(buf, buf + w.Length())).size(), 1u) << "what was written is still a valid message";
    // Here "a" is already written when the empty label is found, so this add also depends on the
    // rollback.
    EXPECT_EQ(w.AddPtr(Section::kAnswer, "a..b", 120, "c"), CHIP_ERROR_INVALID_ARGUMENT);
    // A label of 64 is one over the limit. The length is tested before the free space, so the
    // error is an invalid argument although the buffer could not hold it either.
    EXPECT_EQ(w.AddPtr(Section::kAnswer, (std::string(64, 'x') + ".local").c_str(), 120, "c"),
              CHIP_ERROR_INVALID_ARGUMENT);
}

// Returns the first error from either step, so one table can cover both short headers and bad
// questions.
CHIP_ERROR ReadFirstQuestion(const Bytes& msg) {
    DnsReader r;
    CHIP_ERROR err = r.Init(msg.data(), msg.size());
    if(err != CHIP_NO_ERROR) return err;
    DnsQuestion q;
    return r.NextQuestion(q);
}

TEST(DnsMessageTest, RefusesHostileNames) {
    // The fifth and sixth bytes promise one question; all other counts are zero.
    const Bytes header = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    auto with = [&](Bytes tail) {
        Bytes m = header;
        m.insert(m.end(), tail.begin(), tail.end());
        return m;
    };
    // Four labels of 63 with three dots make exactly 255 characters and are still accepted. The
    // fifth would bring the text to 319 and is refused.
    Bytes longName;
    for(int i = 0; i < 5; i++) {
        longName.push_back(63);
        longName.insert(longName.end(), 63, 'a');
    }
    longName.push_back(0);
    // A valid type and class follow, so the name's length is the only reason to fail.
    longName.insert(longName.end(), {0, 12, 0, 1});
    struct Case {
        const char* what;
        Bytes msg;
        CHIP_ERROR expected;
    } cases[] = {
        {"short header", {0, 0, 0}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"good", with({1, 'a', 0, 0, 12, 0, 1}), CHIP_NO_ERROR},
        {"question promised, none", header, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"label past the end", with({9, 'a', 'b'}), CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"pointer to itself", with({0xC0, 12, 0, 12, 0, 1}), CHIP_ERROR_INVALID_ARGUMENT},
        {"pointer forward", with({0xC0, 20, 0, 12, 0, 1, 0, 0, 1, 'a', 0}), CHIP_ERROR_INVALID_ARGUMENT},
        {"pointer loop", with({1, 'a', 0xC0, 12, 0, 12, 0, 1}), CHIP_ERROR_INVALID_ARGUMENT},
        {"pointer cut short", with({0xC0}), CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"reserved label type", with({0x41, 'a', 0, 0, 12, 0, 1}), CHIP_ERROR_INVALID_ARGUMENT},
        {"name over 255 characters", with(longName), CHIP_ERROR_BUFFER_TOO_SMALL},
        {"type and class cut short", with({1, 'a', 0, 0, 12}), CHIP_ERROR_INVALID_MESSAGE_LENGTH},
    };
    for(const auto& c : cases) EXPECT_EQ(ReadFirstQuestion(c.msg), c.expected) << c.what;

    // A pointer backwards to a real name is fine, also from a record's data.
    Bytes ok = {0, 0,    0x84, 0, 0,  1, 0, 1, 0, 0, 0,   0, 1, 'a', 0,   0,    12, 0,
                1, 0xC0, 12,   0, 12, 0, 1, 0, 0, 0, 120, 0, 4, 1,   'b', 0xC0, 12};
    // The question's name is at 12. The record's name at 19 is a pointer to it, and its data at 31
    // holds the label b and the same pointer, giving "b.a".
    auto recs = Records(ok);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].name, "a");
    EXPECT_EQ(recs[0].value, "b.a");
}

TEST(DnsMessageTest, RefusesRecordsWhoseLengthsLie) {
    // One answer: name "a", PTR, data length 9 but only 4 bytes follow.
    Bytes lying = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 120, 0, 9, 1, 'b', 0xC0, 12};
    DnsReader r;
    ASSERT_EQ(r.Init(lying.data(), lying.size()), CHIP_NO_ERROR);
    DnsRecord rec;
    // The data would start at 25 in a message of 29 bytes, so a length of 9 exceeds the 4 left.
    EXPECT_EQ(r.NextRecord(rec), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    // SRV data too short for its fixed fields; a PTR whose name runs past its data.
    Bytes srv = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'a', 0, 0, 33, 0, 1, 0, 0, 0, 120, 0, 3, 0, 0, 0};
    ASSERT_EQ(r.Init(srv.data(), srv.size()), CHIP_NO_ERROR);
    // The three data bytes do fit the message, so NextRecord accepts them. Only ReadSrv knows that
    // an SRV needs at least seven.
    ASSERT_EQ(r.NextRecord(rec), CHIP_NO_ERROR);
    uint16_t port;
    char name[256];
    EXPECT_EQ(r.ReadSrv(rec, port, name, sizeof(name)), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    Bytes ptr = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 120, 0, 1, 1, 'b', 0};
    ASSERT_EQ(r.Init(ptr.data(), ptr.size()), CHIP_NO_ERROR);
    ASSERT_EQ(r.NextRecord(rec), CHIP_NO_ERROR);
    // The data is one byte at 25, but the name there runs to 28. It lies inside the message, so
    // only the check against the record's own end refuses it.
    EXPECT_EQ(r.ReadPtr(rec, name, sizeof(name)), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    // TXT entries: a length byte past the data ends the walk.
    const uint8_t txt[] = {2, 'a', 'b', 5, 'c'};
    size_t off = 0;
    CharSpan e;
    EXPECT_TRUE(NextTxtEntry(ByteSpan(txt, sizeof(txt)), off, e));
    // After the first entry the offset is 3. The next length is 5 with one byte left behind it.
    EXPECT_FALSE(NextTxtEntry(ByteSpan(txt, sizeof(txt)), off, e));
}

}  // namespace
