/**
 * @file session_parameters.h
 * The session parameters both sides announce during session establishment:
 * reliable-messaging intervals and what the node speaks (revisions, version).
 */
#pragma once

#include <stdint.h>

#include "support/chip_error.h"
#include "tlv/tlv_reader.h"
#include "tlv/tlv_writer.h"
#include "transport/session_manager.h"

namespace chip::SecureChannel {

struct SessionParameters {
    ReliableMessageProtocolConfig mrp;
    uint16_t dataModelRevision = 18;
    uint16_t interactionModelRevision = 12;
    uint32_t specificationVersion = 0x01040100;
    uint16_t maxPathsPerInvoke = 1;
};

CHIP_ERROR EncodeSessionParameters(TLV::TLVWriter& writer, TLV::Tag tag, const SessionParameters& params);
/* The reader is on the structure; absent fields keep their defaults. */
CHIP_ERROR DecodeSessionParameters(TLV::TLVReader& reader, SessionParameters& params);

}  // namespace chip::SecureChannel
