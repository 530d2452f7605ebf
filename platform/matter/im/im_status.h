/**
 * @file im_status.h
 * Interaction model status codes, as carried in StatusIB and status responses.
 */
#pragma once

#include <stdint.h>

namespace chip::Protocols::InteractionModel {

// Numbers that go on the wire: one-byte outcomes, message opcodes and the model revision, so
// existing values must stay fixed. A received byte cast to this type may match no enumerator, so a
// switch over it needs a default.
enum class Status : uint8_t {
    Success = 0x00,
    Failure = 0x01,
    InvalidSubscription = 0x7D,
    UnsupportedAccess = 0x7E,
    UnsupportedEndpoint = 0x7F,
    InvalidAction = 0x80,
    UnsupportedCommand = 0x81,
    InvalidCommand = 0x85,
    UnsupportedAttribute = 0x86,
    ConstraintError = 0x87,
    UnsupportedWrite = 0x88,
    ResourceExhausted = 0x89,
    NotFound = 0x8B,
    UnreportableAttribute = 0x8C,
    InvalidDataType = 0x8D,
    UnsupportedRead = 0x8F,
    DataVersionMismatch = 0x92,
    Timeout = 0x94,
    Busy = 0x9C,
    UnsupportedCluster = 0xC3,
    NoUpstreamSubscription = 0xC5,
    NeedsTimedInteraction = 0xC6,
    UnsupportedEvent = 0xC7,
    PathsExhausted = 0xC8,
    // The request's own timed flag disagrees with whether a timed request preceded it;
    // NeedsTimedInteraction instead means the target demands one.
    TimedRequestMismatch = 0xC9,
    FailsafeRequired = 0xCA,
    InvalidInState = 0xCB,
    NoCommandResponse = 0xCC,
};

namespace MsgType {
// Unique only within this protocol: 0x01 here is unrelated to Status::Failure, also 0x01.
constexpr uint8_t kStatusResponse = 0x01, kReadRequest = 0x02, kSubscribeRequest = 0x03, kSubscribeResponse = 0x04,
                  kReportData = 0x05, kWriteRequest = 0x06, kWriteResponse = 0x07, kInvokeCommandRequest = 0x08,
                  kInvokeCommandResponse = 0x09, kTimedRequest = 0x0A;
}

constexpr uint8_t kInteractionModelRevision = 12;

}  // namespace chip::Protocols::InteractionModel
