/**
 * @file status_report.cpp
 * Status report wire codec (little-endian).
 */
#include "secure_channel/status_report.h"

#include "support/encoding.h"
#include "transport/message_header.h"

namespace chip::SecureChannel {

// Packs and unpacks the fixed eight-byte status report: general code in bytes 0 to 1, protocol ID
// in 2 to 5, protocol code in 6 to 7, low byte first. SessionStatus fills in a report under the
// secure channel's own protocol ID.
size_t StatusReport::Encode(uint8_t out[kLength]) const {
    Encoding::PutLE(out, (uint16_t)general, 2);
    Encoding::PutLE(out + 2, protocolId, 4);
    Encoding::PutLE(out + 6, protocolCode, 2);
    return kLength;
}

CHIP_ERROR StatusReport::Decode(ByteSpan in) {
    if(in.size() < kLength) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    // The cast does no range check, so a received value may match no enumerator.
    general = (GeneralStatusCode)Encoding::GetLE(in.data(), 2);
    protocolId = (uint32_t)Encoding::GetLE(in.data() + 2, 4);
    protocolCode = (uint16_t)Encoding::GetLE(in.data() + 6, 2);
    return CHIP_NO_ERROR;
}

StatusReport SessionStatus(GeneralStatusCode general, ProtocolCode code) {
    StatusReport r;
    r.general = general;
    r.protocolId = Protocols::kSecureChannel;
    r.protocolCode = (uint16_t)code;
    return r;
}

}  // namespace chip::SecureChannel
