// Fuzz target: a received datagram's headers (message header, then the
// protocol header of what follows) and the session-establishment payloads
// that travel in the clear (PASE messages, status reports).
#include <stdint.h>

#include "im/im_messages.h"
#include "secure_channel/pase_messages.h"
#include "secure_channel/status_report.h"
#include "testing/fuzz_target.h"
#include "transport/message_header.h"

using namespace chip;

// Each stage runs only if the one before accepted its bytes, so the deeper parsers see data behind
// valid headers. No result is asserted: an input fails the target by crashing or tripping a
// sanitizer, and each path returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PacketHeader packet;
    size_t used = 0;
    if(packet.Decode(data, size, used) != CHIP_NO_ERROR) return 0;
    // The maximum of 24 bytes holds the fixed 8 and two node IDs. Decode never sets both a
    // destination node and a group, so a decoded header always fits, its extensions being left
    // out.
    uint8_t reencoded[kMaxMessageHeaderSize];
    size_t written = 0;
    (void)packet.Encode(reencoded, sizeof(reencoded), written);
    PayloadHeader payload;
    size_t payloadUsed = 0;
    // A successful decode reports at most the bytes it was given, so the subtraction cannot wrap
    // below zero.
    if(payload.Decode(data + used, size - used, payloadUsed) != CHIP_NO_ERROR) return 0;
    // The application payload is what remains after both headers, and may be empty.
    ByteSpan app(data + used + payloadUsed, size - used - payloadUsed);
    // Only the protocol number is compared, so a vendor's protocol with the same number comes here
    // too.
    if(payload.protocolId == Protocols::kInteractionModel) {
        app::ReadRequest read;
        app::SubscribeRequest subscribe;
        app::WriteRequest write;
        app::InvokeRequest invoke;
        app::AttributePathParams path;
        app::AttributeData attribute;
        app::CommandData command;
        uint16_t timeout;
        app::Status status;
        // The opcode is ignored here: the same bytes go to each parser in turn, so one input
        // exercises them all.
        if(app::Parse(app, read) == CHIP_NO_ERROR) {
            // The condition does all the work. The walk ends at the first error from either call,
            // be it the end of the list or a bad path.
            while(read.attributes.Next() == CHIP_NO_ERROR &&
                  app::DecodeAttributePath(read.attributes.Reader(), path) == CHIP_NO_ERROR) {}
        }
        (void)app::Parse(app, subscribe);
        // The list is walked only after the enclosing request has parsed.
        if(app::Parse(app, write) == CHIP_NO_ERROR) {
            while(write.writes.Next() == CHIP_NO_ERROR &&
                  app::DecodeAttributeData(write.writes.Reader(), attribute) == CHIP_NO_ERROR) {}
        }
        if(app::Parse(app, invoke) == CHIP_NO_ERROR) {
            while(invoke.invokes.Next() == CHIP_NO_ERROR &&
                  app::DecodeCommandData(invoke.invokes.Reader(), command) == CHIP_NO_ERROR) {}
        }
        (void)app::ParseTimedRequest(app, timeout);
        (void)app::ParseStatusResponse(app, status);
        return 0;
    }
    SecureChannel::PbkdfParamRequest request;
    SecureChannel::PbkdfParamResponse response;
    SecureChannel::Pake1 pake1;
    SecureChannel::Pake2 pake2;
    SecureChannel::Pake3 pake3;
    SecureChannel::StatusReport status;
    // The remainder sends any opcode byte to one of the six decoders, so no input is wasted on
    // unknown opcodes. Opcode 7, for example, gives 1 and decodes a PbkdfParamResponse, while a
    // remainder of 5 falls to the status report.
    switch(payload.opcode % 6) {
        case 0: (void)SecureChannel::Decode(app, request); break;
        case 1: (void)SecureChannel::Decode(app, response); break;
        case 2: (void)SecureChannel::Decode(app, pake1); break;
        case 3: (void)SecureChannel::Decode(app, pake2); break;
        case 4: (void)SecureChannel::Decode(app, pake3); break;
        default: (void)status.Decode(app); break;
    }
    return 0;
}

// Hands the fuzzer well-formed starting messages through the callback, so that mutation begins
// past the header checks. The arrays are static, so their pointers stay valid after this function
// returns.
void MatterFuzzSeeds(void (*add)(const uint8_t*, size_t)) {
    // An unsecured PBKDFParamRequest (protocol header opcode 0x20, so request decoding) and a secure message.
    static const uint8_t kRequest[] = {
        0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
        0x05, 0x20, 0x34, 0x12, 0x00, 0x00, 0x15, 0x30, 0x01, 0x20, 0,    1,    2,    3,    4,    5,
        6,    7,    8,    9,    10,   11,   12,   13,   14,   15,   16,   17,   18,   19,   20,   21,
        22,   23,   24,   25,   26,   27,   28,   29,   30,   31,   0x25, 0x02, 0x01, 0x00, 0x24, 0x03,
        0x00, 0x28, 0x04, 0x35, 0x05, 0x25, 0x01, 0xf4, 0x01, 0x25, 0x02, 0x2c, 0x01, 0x18, 0x18};
    static const uint8_t kSecure[] = {0x00, 0xef, 0xbe, 0x20, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0xaa, 0xbb,
                                      0x07, 0x08, 0x01, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x15, 0x18};
    // A read request with a concrete and a wildcard path, on the interaction model protocol.
    static const uint8_t kRead[] = {0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x02, 0x01, 0x00, 0x01,
                                    0x00, 0x15, 0x36, 0x00, 0x17, 0x24, 0x02, 0x01, 0x24, 0x03, 0x06, 0x24, 0x04,
                                    0x00, 0x18, 0x17, 0x18, 0x18, 0x29, 0x03, 0x24, 0xff, 0x0c, 0x18};
    add(kRequest, sizeof(kRequest));
    add(kRead, sizeof(kRead));
    add(kSecure, sizeof(kSecure));
}
