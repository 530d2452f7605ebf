/**
 * @file message_header.cpp
 * Wire codec of the message and protocol headers (all little-endian).
 */
#include "transport/message_header.h"

#include "support/encoding.h"

namespace chip {

namespace {

// Message flags.
constexpr uint8_t kVersionMask = 0xF0;
constexpr uint8_t kSourcePresent = 0x04;
// These two bits are one number, not two flags: 0 means no destination, and 3 is refused by
// Decode.
constexpr uint8_t kDestinationMask = 0x03;
constexpr uint8_t kDestinationNode = 0x01;
constexpr uint8_t kDestinationGroup = 0x02;
// Security flags.
constexpr uint8_t kPrivacy = 0x80;
constexpr uint8_t kControl = 0x40;
// Only Decode looks at this bit; SecurityFlags never sets it.
constexpr uint8_t kExtensions = 0x20;
constexpr uint8_t kSessionTypeMask = 0x03;
// Exchange flags.
constexpr uint8_t kInitiator = 0x01;
constexpr uint8_t kAck = 0x02;
constexpr uint8_t kReliable = 0x04;
constexpr uint8_t kSecuredExtensions = 0x08;
constexpr uint8_t kVendor = 0x10;

/* Reads little-endian fields off a bounded buffer; any overrun sticks. */
struct Cursor {
    // Borrowed from the caller, who must keep the bytes alive while the cursor is in use.
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    // Once false it stays false, so a decoder can read many fields and test it once at the end.
    bool ok = true;
    // Returns 0 after an overrun and leaves the position alone. The result holds 64 bits, so
    // callers ask for at most 8 bytes.
    uint64_t Take(size_t n) {
        // The position never passes the size, so the subtraction cannot wrap, whereas adding a
        // large n to the position could. With 7 bytes and 4 taken, a request for 4 exceeds the 3
        // left and fails.
        if(!ok || n > size - pos) {
            ok = false;
            return 0;
        }
        uint64_t v = Encoding::GetLE(data + pos, n);
        pos += n;
        return v;
    }
    void Skip(size_t n) {
        if(!ok || n > size - pos) {
            ok = false;
            return;
        }
        pos += n;
    }
};

}  // namespace

// A control message to a group gives 0x40 | 0x01 = 0x41.
uint8_t PacketHeader::SecurityFlags() const {
    return (uint8_t)((privacy ? kPrivacy : 0) | (controlMessage ? kControl : 0) | (uint8_t)sessionType);
}

// The fixed 8 bytes are flags, session ID, security flags and counter. Encode relies on this sum
// matching what it writes.
size_t PacketHeader::EncodedSize() const {
    return 8 + (hasSourceNodeId ? 8 : 0) + (hasDestinationNodeId ? 8 : 0) + (hasDestinationGroupId ? 2 : 0);
}

CHIP_ERROR PacketHeader::Decode(const uint8_t* data, size_t size, size_t& headerSize) {
    Cursor c{data, size};
    uint8_t flags = (uint8_t)c.Take(1);
    uint16_t session = (uint16_t)c.Take(2);
    uint8_t security = (uint8_t)c.Take(1);
    uint32_t counter = (uint32_t)c.Take(4);
    // The fixed part must be complete before the flags are judged, since a missing byte reads as 0
    // and would pass for a valid value.
    if(!c.ok) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    if((flags & kVersionMask) != 0) return CHIP_ERROR_VERSION_MISMATCH;
    uint8_t destination = flags & kDestinationMask;
    uint8_t type = security & kSessionTypeMask;
    // Two bits can carry session types 2 and 3, which SessionType does not define.
    if(destination == 0x03 || type > (uint8_t)SessionType::kGroup) return CHIP_ERROR_INVALID_ARGUMENT;
    // A group message names its group; a unicast message never does.
    if((type == (uint8_t)SessionType::kGroup) != (destination == kDestinationGroup)) return CHIP_ERROR_INVALID_ARGUMENT;
    // Fields gather in a local copy, so a failure leaves the caller's header and headerSize
    // untouched.
    PacketHeader h;
    h.sessionId = session;
    h.sessionType = (SessionType)type;
    h.privacy = security & kPrivacy;
    h.controlMessage = security & kControl;
    h.messageCounter = counter;
    h.hasSourceNodeId = flags & kSourcePresent;
    // The optional fields have no tags; the flags alone tell which follow, and they must be read
    // in wire order, source first.
    if(h.hasSourceNodeId) h.sourceNodeId = c.Take(8);
    h.hasDestinationNodeId = destination == kDestinationNode;
    h.hasDestinationGroupId = destination == kDestinationGroup;
    if(h.hasDestinationNodeId) h.destinationNodeId = c.Take(8);
    if(h.hasDestinationGroupId) h.destinationGroupId = (GroupId)c.Take(2);
    // The inner call reads the two-byte length and the outer one steps over that many bytes. If
    // the length itself is cut off, the cursor has already failed and the skip does nothing.
    if(security & kExtensions) c.Skip((size_t)c.Take(2));
    if(!c.ok) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    *this = h;
    // Includes any skipped extensions, so the caller's payload starts right here.
    headerSize = c.pos;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PacketHeader::Encode(uint8_t* data, size_t size, size_t& written) const {
    // The destination bits can name a node or a group but not both.
    if(hasDestinationNodeId && hasDestinationGroupId) return CHIP_ERROR_INVALID_ARGUMENT;
    size_t n = EncodedSize();
    // This one check covers the writes below; on failure neither the buffer nor the written count
    // changes.
    if(n > size) return CHIP_ERROR_BUFFER_TOO_SMALL;
    uint8_t flags = (uint8_t)((hasSourceNodeId ? kSourcePresent : 0) | (hasDestinationNodeId    ? kDestinationNode
                                                                        : hasDestinationGroupId ? kDestinationGroup
                                                                                                : 0));
    data[0] = flags;
    Encoding::PutLE(data + 1, sessionId, 2);
    data[3] = SecurityFlags();
    Encoding::PutLE(data + 4, messageCounter, 4);
    size_t p = 8;
    if(hasSourceNodeId) {
        Encoding::PutLE(data + p, sourceNodeId, 8);
        p += 8;
    }
    if(hasDestinationNodeId) {
        Encoding::PutLE(data + p, destinationNodeId, 8);
        p += 8;
    }
    if(hasDestinationGroupId) {
        Encoding::PutLE(data + p, destinationGroupId, 2);
        p += 2;
    }
    written = p;
    return CHIP_NO_ERROR;
}

// The fixed 6 bytes are flags, opcode, exchange ID and protocol ID.
size_t PayloadHeader::EncodedSize() const { return 6 + (hasVendorId ? 2 : 0) + (hasAck ? 4 : 0); }

CHIP_ERROR PayloadHeader::Decode(const uint8_t* data, size_t size, size_t& headerSize) {
    Cursor c{data, size};
    uint8_t flags = (uint8_t)c.Take(1);
    PayloadHeader h;
    h.initiator = flags & kInitiator;
    h.hasAck = flags & kAck;
    h.needsAck = flags & kReliable;
    h.hasVendorId = flags & kVendor;
    h.opcode = (uint8_t)c.Take(1);
    h.exchangeId = (uint16_t)c.Take(2);
    // The vendor ID comes before the protocol ID on the wire, so this read moves the offset of the
    // fields after it.
    if(h.hasVendorId) h.protocolVendorId = (uint16_t)c.Take(2);
    h.protocolId = (uint16_t)c.Take(2);
    if(h.hasAck) h.ackMessageCounter = (uint32_t)c.Take(4);
    if(flags & kSecuredExtensions) c.Skip((size_t)c.Take(2));
    // One check is enough because reads after an overrun give 0 and never touch the buffer.
    if(!c.ok) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    *this = h;
    headerSize = c.pos;
    return CHIP_NO_ERROR;
}

CHIP_ERROR PayloadHeader::Encode(uint8_t* data, size_t size, size_t& written) const {
    size_t n = EncodedSize();
    if(n > size) return CHIP_ERROR_BUFFER_TOO_SMALL;
    data[0] = (uint8_t)((initiator ? kInitiator : 0) | (hasAck ? kAck : 0) | (needsAck ? kReliable : 0) |
                        (hasVendorId ? kVendor : 0));
    data[1] = opcode;
    Encoding::PutLE(data + 2, exchangeId, 2);
    size_t p = 4;
    if(hasVendorId) {
        Encoding::PutLE(data + p, protocolVendorId, 2);
        p += 2;
    }
    Encoding::PutLE(data + p, protocolId, 2);
    p += 2;
    if(hasAck) {
        Encoding::PutLE(data + p, ackMessageCounter, 4);
        p += 4;
    }
    written = p;
    return CHIP_NO_ERROR;
}

void BuildMessageNonce(uint8_t securityFlags, uint32_t messageCounter, NodeId sourceNodeId,
                       uint8_t nonce[kAESCCMNonceLength]) {
    // One flag byte, 4 of counter and 8 of node ID fill the 13 bytes exactly. Encrypt and Decrypt
    // both build their nonce here, which keeps the layout the same on both ends.
    nonce[0] = securityFlags;
    Encoding::PutLE(nonce + 1, messageCounter, 4);
    Encoding::PutLE(nonce + 5, sourceNodeId, 8);
}

}  // namespace chip
