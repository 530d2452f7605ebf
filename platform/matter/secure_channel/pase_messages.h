/**
 * @file pase_messages.h
 * The messages of passcode-authenticated session establishment, as TLV
 * structures: PBKDFParamRequest and Response, Pake1, Pake2, Pake3. Decoding is
 * strict about what each field must be (sizes of randoms, points and MACs,
 * salt length) and ignores fields it does not know.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/chip_crypto.h"
#include "secure_channel/session_parameters.h"
#include "support/chip_error.h"
#include "support/span.h"

namespace chip::SecureChannel {

constexpr size_t kPBKDFRandomLength = 32;
constexpr size_t kPBKDFMinSaltLength = 16;
constexpr size_t kPBKDFMaxSaltLength = 32;

struct PbkdfParamRequest {
    uint8_t initiatorRandom[kPBKDFRandomLength];
    uint16_t initiatorSessionId = 0;
    uint16_t passcodeId = 0;
    bool hasPbkdfParameters = false;
    bool hasSessionParameters = false;
    SessionParameters sessionParameters;
};

struct PbkdfParamResponse {
    uint8_t initiatorRandom[kPBKDFRandomLength];
    uint8_t responderRandom[kPBKDFRandomLength];
    uint16_t responderSessionId = 0;
    bool hasPbkdfParameters = false;  // absent when the initiator said it has them
    uint32_t iterations = 0;
    uint8_t salt[kPBKDFMaxSaltLength];
    size_t saltLength = 0;
    bool hasSessionParameters = false;
    SessionParameters sessionParameters;
};

struct Pake1 {
    uint8_t pA[Crypto::kP256_Point_Length];
};
struct Pake2 {
    uint8_t pB[Crypto::kP256_Point_Length];
    uint8_t cB[Crypto::kSHA256_Hash_Length];
};
struct Pake3 {
    uint8_t cA[Crypto::kSHA256_Hash_Length];
};

CHIP_ERROR Encode(const PbkdfParamRequest& m, MutableByteSpan& out);
CHIP_ERROR Decode(ByteSpan in, PbkdfParamRequest& m);
CHIP_ERROR Encode(const PbkdfParamResponse& m, MutableByteSpan& out);
CHIP_ERROR Decode(ByteSpan in, PbkdfParamResponse& m);
CHIP_ERROR Encode(const Pake1& m, MutableByteSpan& out);
CHIP_ERROR Decode(ByteSpan in, Pake1& m);
CHIP_ERROR Encode(const Pake2& m, MutableByteSpan& out);
CHIP_ERROR Decode(ByteSpan in, Pake2& m);
CHIP_ERROR Encode(const Pake3& m, MutableByteSpan& out);
CHIP_ERROR Decode(ByteSpan in, Pake3& m);

}  // namespace chip::SecureChannel
