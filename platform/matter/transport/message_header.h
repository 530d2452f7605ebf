/**
 * @file message_header.h
 * The two headers of every Matter message: the message header (session,
 * counter, node IDs; sent in the clear, authenticated) and the protocol header
 * (exchange, protocol, opcode, acknowledgement; encrypted on secure sessions).
 * Decoding checks every field against the bytes given and reports how many the
 * header took; nothing is read past them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"

namespace chip {

using NodeId = uint64_t;
using GroupId = uint16_t;

constexpr NodeId kUndefinedNodeId = 0;

enum class SessionType : uint8_t { kUnicast = 0, kGroup = 1 };

struct PacketHeader {
    uint16_t sessionId = 0;
    SessionType sessionType = SessionType::kUnicast;
    bool privacy = false;
    bool controlMessage = false;
    uint32_t messageCounter = 0;
    bool hasSourceNodeId = false;
    NodeId sourceNodeId = 0;
    bool hasDestinationNodeId = false;
    NodeId destinationNodeId = 0;
    bool hasDestinationGroupId = false;
    GroupId destinationGroupId = 0;
    // Message extensions are skipped on receipt and never sent.

    /* The security-flags byte as the nonce and the wire carry it. */
    uint8_t SecurityFlags() const;
    size_t EncodedSize() const;
    CHIP_ERROR Decode(const uint8_t* data, size_t size, size_t& headerSize);
    CHIP_ERROR Encode(uint8_t* data, size_t size, size_t& written) const;
    /* An unsecured message: session 0 of the unicast type. */
    bool IsUnsecured() const { return sessionId == 0 && sessionType == SessionType::kUnicast; }
};

namespace Protocols {
constexpr uint16_t kSecureChannel = 0x0000;
constexpr uint16_t kInteractionModel = 0x0001;
constexpr uint16_t kBdx = 0x0002;
constexpr uint16_t kUserDirectedCommissioning = 0x0003;
}  // namespace Protocols

struct PayloadHeader {
    bool initiator = false;
    bool needsAck = false;
    bool hasAck = false;
    uint32_t ackMessageCounter = 0;
    uint8_t opcode = 0;
    uint16_t exchangeId = 0;
    bool hasVendorId = false;
    uint16_t protocolVendorId = 0;
    uint16_t protocolId = 0;
    // Secured extensions are skipped on receipt and never sent.

    size_t EncodedSize() const;
    CHIP_ERROR Decode(const uint8_t* data, size_t size, size_t& headerSize);
    CHIP_ERROR Encode(uint8_t* data, size_t size, size_t& written) const;
    bool HasMessageType(uint16_t protocol, uint8_t op) const {
        return !hasVendorId && protocolId == protocol && opcode == op;
    }
};

/* The 13-byte AES-CCM nonce: security flags, message counter, source node ID (0 if none known). */
constexpr size_t kAESCCMNonceLength = 13;
void BuildMessageNonce(uint8_t securityFlags, uint32_t messageCounter, NodeId sourceNodeId,
                       uint8_t nonce[kAESCCMNonceLength]);

constexpr size_t kMessageIntegrityCheckLength = 16;
constexpr size_t kMaxMessageHeaderSize = 1 + 2 + 1 + 4 + 8 + 8;

}  // namespace chip
