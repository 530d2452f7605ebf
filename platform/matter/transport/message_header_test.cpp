/*
 * Pins the wire format of both headers and the nonce to literal bytes. Message headers are
 * encoded, compared with the expected bytes and decoded again, while a second table feeds
 * malformed bytes to Decode and names the error for each. The protocol header gets a round trip,
 * every shorter prefix of its bytes, and a vendor-specific case. Expected bytes are written out by
 * hand, so an error made alike in Encode and Decode still shows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "transport/message_header.h"

namespace {

using namespace chip;
using Bytes = std::vector<uint8_t>;

TEST(MessageHeaderTest, EncodesEveryOptionalField) {
    struct Case {
        const char* what;
        PacketHeader header;
        Bytes wire;
    } cases[] = {
        {"unsecured, source only",
         [] {
             // Each lambda starts from a default header and sets only what its case needs, so the
             // other fields keep their defaults.
             PacketHeader h;
             h.messageCounter = 0x01020304;
             h.hasSourceNodeId = true;
             h.sourceNodeId = 0x1122334455667788;
             return h;
         }(),
         {0x04, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"secure unicast with destination",
         [] {
             PacketHeader h;
             h.sessionId = 0xBEEF;
             h.messageCounter = 7;
             h.hasDestinationNodeId = true;
             h.destinationNodeId = 2;
             return h;
         }(),
         {0x01, 0xEF, 0xBE, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}},
        {"group, control",
         [] {
             PacketHeader h;
             h.sessionId = 1;
             h.sessionType = SessionType::kGroup;
             h.controlMessage = true;
             h.hasDestinationGroupId = true;
             // The two bytes differ, so the expected 0x02, 0x01 shows the byte order.
             h.destinationGroupId = 0x0102;
             return h;
         }(),
         {0x02, 0x01, 0x00, 0x41, 0, 0, 0, 0, 0x02, 0x01}},
    };
    for(const auto& c : cases) {
        // Larger than the longest header of 24 bytes.
        uint8_t buf[32];
        size_t written = 0;
        ASSERT_EQ(c.header.Encode(buf, sizeof(buf), written), CHIP_NO_ERROR) << c.what;
        EXPECT_EQ(Bytes(buf, buf + written), c.wire) << c.what;
        EXPECT_EQ(c.header.EncodedSize(), c.wire.size()) << c.what;
        PacketHeader back;
        size_t used = 0;
        Bytes withPayload = c.wire;
        // The extra byte stands for a payload: Decode must stop before it and report only the
        // header's length.
        withPayload.push_back(0xAA);
        ASSERT_EQ(back.Decode(withPayload.data(), withPayload.size(), used), CHIP_NO_ERROR) << c.what;
        EXPECT_EQ(used, c.wire.size()) << c.what;
        EXPECT_EQ(back.SecurityFlags(), c.header.SecurityFlags());
        EXPECT_EQ(back.sourceNodeId, c.header.sourceNodeId);
        EXPECT_EQ(back.destinationNodeId, c.header.destinationNodeId);
        EXPECT_EQ(back.destinationGroupId, c.header.destinationGroupId);
        EXPECT_EQ(back.messageCounter, c.header.messageCounter);
        EXPECT_EQ(back.sessionId, c.header.sessionId);
        uint8_t small[8];
        // The size passed is one short of the header but capped at the real 8 bytes of the small
        // buffer. These cases need 16, 16 and 10 bytes, so each is offered 8 and refused.
        EXPECT_EQ(c.header.Encode(small, c.wire.size() - 1 < 8 ? c.wire.size() - 1 : 8, written),
                  CHIP_ERROR_BUFFER_TOO_SMALL);
    }
}

// Each row breaks one rule and expects that rule's own error, so the order of the checks in Decode
// matters too.
TEST(MessageHeaderTest, RefusesMalformedHeaders) {
    struct Case {
        const char* what;
        Bytes wire;
        CHIP_ERROR expected;
    } cases[] = {
        {"seven bytes", {0, 0, 0, 0, 0, 0, 0}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"source promised, absent", {0x04, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
        {"version 1", {0x10, 0, 0, 0, 1, 0, 0, 0}, CHIP_ERROR_VERSION_MISMATCH},
        {"reserved destination size", {0x03, 0, 0, 0, 1, 0, 0, 0}, CHIP_ERROR_INVALID_ARGUMENT},
        {"reserved session type", {0x00, 0, 0, 0x02, 1, 0, 0, 0}, CHIP_ERROR_INVALID_ARGUMENT},
        {"group session without group", {0x00, 1, 0, 0x01, 1, 0, 0, 0}, CHIP_ERROR_INVALID_ARGUMENT},
        {"unicast with a group", {0x02, 1, 0, 0x00, 1, 0, 0, 0, 1, 0}, CHIP_ERROR_INVALID_ARGUMENT},
        {"extension length lies", {0x00, 0, 0, 0x20, 1, 0, 0, 0, 0x10, 0x00, 1, 2}, CHIP_ERROR_INVALID_MESSAGE_LENGTH},
    };
    for(const auto& c : cases) {
        PacketHeader h;
        // No row carries the counter 99, so any field copied before the failure would show.
        h.messageCounter = 99;
        size_t used = 0;
        EXPECT_EQ(h.Decode(c.wire.data(), c.wire.size(), used), c.expected) << c.what;
        EXPECT_EQ(h.messageCounter, 99u) << c.what << ": a failed decode leaves the header alone";
    }
    // Extensions are skipped, not taken as payload.
    Bytes ext = {0x00, 0, 0, 0x20, 1, 0, 0, 0, 0x02, 0x00, 0xAA, 0xBB, 0xCC};
    PacketHeader h;
    size_t used = 0;
    ASSERT_EQ(h.Decode(ext.data(), ext.size(), used), CHIP_NO_ERROR);
    // The 8 fixed bytes, 2 of length and 2 of extension make 12, which leaves 0xCC as payload.
    EXPECT_EQ(used, 12u);
}

TEST(PayloadHeaderTest, RoundTripsAndRefusesTruncation) {
    PayloadHeader p;
    p.initiator = true;
    p.needsAck = true;
    p.hasAck = true;
    p.ackMessageCounter = 0x0A0B0C0D;
    p.opcode = 0x20;
    p.exchangeId = 0x1234;
    p.protocolId = Protocols::kSecureChannel;
    uint8_t buf[16];
    size_t written = 0;
    ASSERT_EQ(p.Encode(buf, sizeof(buf), written), CHIP_NO_ERROR);
    // The first byte joins initiator 0x01, acknowledgement 0x02 and reliable 0x04. The
    // acknowledged counter adds 4 bytes to the fixed 6.
    const Bytes wire = {0x07, 0x20, 0x34, 0x12, 0x00, 0x00, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(Bytes(buf, buf + written), wire);
    PayloadHeader back;
    size_t used = 0;
    ASSERT_EQ(back.Decode(wire.data(), wire.size(), used), CHIP_NO_ERROR);
    EXPECT_TRUE(back.initiator && back.needsAck && back.hasAck);
    EXPECT_EQ(back.ackMessageCounter, p.ackMessageCounter);
    EXPECT_TRUE(back.HasMessageType(Protocols::kSecureChannel, 0x20));
    // Lengths 0 to 9 cut the header inside or just before each field, and none may pass as a
    // shorter valid one.
    for(size_t n = 0; n < wire.size(); n++) {
        EXPECT_EQ(back.Decode(wire.data(), n, used), CHIP_ERROR_INVALID_MESSAGE_LENGTH) << n << " bytes";
    }
    // A vendor-specific protocol is never mistaken for the standard one with the same number.
    const Bytes vendor = {0x10, 0x01, 0, 0, 0xF1, 0xFF, 0x01, 0x00};
    ASSERT_EQ(back.Decode(vendor.data(), vendor.size(), used), CHIP_NO_ERROR);
    // The bytes 0xF1, 0xFF are read low byte first, ahead of the protocol ID.
    EXPECT_EQ(back.protocolVendorId, 0xFFF1);
    // Protocol 1 and opcode 1 both match, so the vendor flag alone makes the answer false.
    EXPECT_FALSE(back.HasMessageType(Protocols::kInteractionModel, 0x01));
}

TEST(MessageNonceTest, FlagsCounterAndSourceLittleEndian) {
    uint8_t nonce[kAESCCMNonceLength];
    // Each byte of the counter and node ID has a different value, so a swapped byte or shifted
    // field breaks the run from 1 to 12.
    BuildMessageNonce(0x01, 0x04030201, 0x0C0B0A0908070605, nonce);
    const Bytes expected = {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(Bytes(nonce, nonce + sizeof(nonce)), expected);
}

}  // namespace
