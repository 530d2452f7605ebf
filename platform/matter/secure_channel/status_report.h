/**
 * @file status_report.h
 * The secure channel's status report: a general code, the protocol it speaks
 * for, and that protocol's own code. Session establishment ends with one.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/chip_error.h"
#include "support/span.h"

namespace chip::SecureChannel {

namespace Opcode {
constexpr uint8_t kMsgCounterSyncReq = 0x00, kMsgCounterSyncRsp = 0x01, kStandaloneAck = 0x10;
constexpr uint8_t kPBKDFParamRequest = 0x20, kPBKDFParamResponse = 0x21, kPASE_Pake1 = 0x22, kPASE_Pake2 = 0x23,
                  kPASE_Pake3 = 0x24;
constexpr uint8_t kCASE_Sigma1 = 0x30, kCASE_Sigma2 = 0x31, kCASE_Sigma3 = 0x32, kCASE_Sigma2Resume = 0x33;
constexpr uint8_t kStatusReport = 0x40;
}  // namespace Opcode

enum class GeneralStatusCode : uint16_t {
    kSuccess = 0,
    kFailure = 1,
    kBadPrecondition = 2,
    kOutOfRange = 3,
    kBadRequest = 4,
    kUnsupported = 5,
    kUnexpected = 6,
    kResourceExhausted = 7,
    kBusy = 8,
};

enum class ProtocolCode : uint16_t {
    kSessionEstablishmentSuccess = 0,
    kNoSharedTrustRoots = 1,
    kInvalidParameter = 2,
    kCloseSession = 3,
    kBusy = 4,
};

struct StatusReport {
    GeneralStatusCode general = GeneralStatusCode::kSuccess;
    uint32_t protocolId = 0;  // vendor << 16 | protocol
    uint16_t protocolCode = 0;

    static constexpr size_t kLength = 8;
    bool IsSuccess() const { return general == GeneralStatusCode::kSuccess; }
    size_t Encode(uint8_t out[kLength]) const;
    /* Extra data after the fixed part is allowed and ignored. */
    CHIP_ERROR Decode(ByteSpan in);
};

/* A secure-channel status for session establishment. */
StatusReport SessionStatus(GeneralStatusCode general, ProtocolCode code);

}  // namespace chip::SecureChannel
