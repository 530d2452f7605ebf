/*
 * Checks the QR and manual pairing codes against known texts, then the base-38 and Verhoeff
 * routines beneath them. A vector row becomes a payload through PayloadOf, and Qr and Manual run
 * the generators on it, check the error code and hand back the text for comparison. The base-38
 * and Verhoeff tests call their functions directly, so a failure there separates a bad encoding
 * from bad packing. The first vector row also serves as the valid payload that the refusal test
 * spoils.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "setup/base38.h"
#include "setup/onboarding_codes.h"
#include "setup/verhoeff.h"

namespace {

using namespace chip;

// Rows fill these fields by position, so reordering them silently changes what the included data
// means.
struct CodeVector {
    uint16_t discriminator;
    uint32_t passcode;
    uint16_t vendor, product;
    uint8_t flow, capabilities;
    const char* qr;
    const char* manual;
};

// Rows made by matter.js's QrPairingCodeCodec and ManualPairingCodeCodec.
const CodeVector kVectors[] = {
#include "setup/testdata/code_vectors.inc"
};

// Leaves version at its default of 0, the one value that validation accepts.
SetupPayload PayloadOf(const CodeVector& v) {
    SetupPayload p;
    p.vendorID = v.vendor;
    p.productID = v.product;
    p.commissioningFlow = (CommissioningFlow)v.flow;
    p.rendezvousInformation = v.capabilities;
    p.discriminator = v.discriminator;
    p.setUpPINCode = v.passcode;
    return p;
}

// The size argument may be at most 256, since the span trusts it over the real array; smaller
// values imitate a short buffer.
std::string Qr(const SetupPayload& p, CHIP_ERROR expected = CHIP_NO_ERROR, size_t size = 256) {
    char buf[256];
    MutableCharSpan out(buf, size);
    EXPECT_EQ(GenerateQRCode(p, out), expected);
    return expected == CHIP_NO_ERROR ? std::string(out.data(), out.size()) : "";
}

std::string Manual(const SetupPayload& p, CHIP_ERROR expected = CHIP_NO_ERROR, size_t size = 27) {
    char buf[27];
    MutableCharSpan out(buf, size);
    EXPECT_EQ(GenerateManualPairingCode(p, out), expected);
    if(expected != CHIP_NO_ERROR) return "";
    // The generator shrinks the span to the text, so the terminator sits just past its end and is
    // read from the array.
    EXPECT_EQ(buf[out.size()], '\0');
    return std::string(out.data(), out.size());
}

TEST(OnboardingCodesTest, TestProvisioningGivesTheKnownCodes) {
    SetupPayload p;
    p.vendorID = 0xFFF1;
    p.productID = 0x8000;
    p.discriminator = 3840;
    p.setUpPINCode = 20202021;
    p.rendezvousInformation = kOnNetwork;
    EXPECT_EQ(Qr(p), "MT:Y.K90AFN00KA0648G00");
    // Discriminator 3840 shortens to 15, giving first digit 3; its low two bits and the passcode's
    // low 14 (549) give 49701, the remaining passcode bits 1233, and the check digit is 2.
    EXPECT_EQ(Manual(p), "34970112332");
}

TEST(OnboardingCodesTest, MatchesTheIndependentCodecs) {
    for(const auto& v : kVectors) {
        EXPECT_EQ(Qr(PayloadOf(v)), v.qr) << v.discriminator << " " << v.passcode;
        EXPECT_EQ(Manual(PayloadOf(v)), v.manual) << v.discriminator << " " << v.passcode;
    }
}

TEST(OnboardingCodesTest, RefusesInvalidPayloadsAndShortBuffers) {
    // This row needs a flow other than custom, because its manual code must fit in 12 bytes below.
    SetupPayload good = PayloadOf(kVectors[0]);
    struct Case {
        const char* what;
        void (*spoil)(SetupPayload&);
    } cases[] = {
        {"passcode 0", [](SetupPayload& p) { p.setUpPINCode = 0; }},
        {"passcode 11111111", [](SetupPayload& p) { p.setUpPINCode = 11111111; }},
        {"passcode 12345678", [](SetupPayload& p) { p.setUpPINCode = 12345678; }},
        {"passcode 87654321", [](SetupPayload& p) { p.setUpPINCode = 87654321; }},
        {"passcode past 8 digits", [](SetupPayload& p) { p.setUpPINCode = 99999999 + 1; }},
        {"13-bit discriminator", [](SetupPayload& p) { p.discriminator = 0x1000; }},
        {"version 1", [](SetupPayload& p) { p.version = 1; }},
        {"unknown flow", [](SetupPayload& p) { p.commissioningFlow = (CommissioningFlow)3; }},
    };
    for(const auto& c : cases) {
        SetupPayload p = good;
        c.spoil(p);
        SCOPED_TRACE(c.what);
        Qr(p, CHIP_ERROR_INVALID_ARGUMENT);
        Manual(p, CHIP_ERROR_INVALID_ARGUMENT);
    }
    // Exactly room for the text and its terminator works; one byte less does not.
    EXPECT_EQ(Qr(good, CHIP_NO_ERROR, kQRCodeLength + 1), kVectors[0].qr);
    Qr(good, CHIP_ERROR_BUFFER_TOO_SMALL, kQRCodeLength);
    EXPECT_EQ(Manual(good, CHIP_NO_ERROR, kManualCodeLength + 1), kVectors[0].manual);
    Manual(good, CHIP_ERROR_BUFFER_TOO_SMALL, kManualCodeLength);
    // The custom flow raises the text to 21 digits, so 21 bytes lack room for the terminator.
    good.commissioningFlow = CommissioningFlow::kCustom;
    Manual(good, CHIP_ERROR_BUFFER_TOO_SMALL, kManualCodeLongLength);
}

// One byte 0xFF is 255 = 6 * 38 + 27, written low digit first as R then 6.
TEST(Base38Test, ChunkSizesAndAlphabetEnds) {
    struct Case {
        std::vector<uint8_t> in;
        const char* out;
    } cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0xFF}, "R6"},
        {{0xFF, 0xFF}, "NE71"},
        {{0xFF, 0xFF, 0xFF}, "PLS18"},
        {{0x25}, ".0"},
        {{0x10, 0x20, 0x30, 0x40}, "C6IJ1Q1"},
    };
    for(const auto& c : cases) {
        char buf[16];
        ASSERT_EQ(Base38Encode(ByteSpan(c.in.data(), c.in.size()), MutableCharSpan(buf, sizeof(buf))), CHIP_NO_ERROR);
        EXPECT_STREQ(buf, c.out);
        EXPECT_EQ(Base38EncodedLength(c.in.size()), strlen(c.out));
    }
}

TEST(VerhoeffTest, CatchesTypingErrors) {
    EXPECT_EQ(VerhoeffCheckChar("236", 3), '3');  // the algorithm's textbook example
    EXPECT_TRUE(VerhoeffValidate("2363", 4));
    const char* code = "34970112332";
    size_t n = strlen(code);
    ASSERT_TRUE(VerhoeffValidate(code, n));
    for(size_t i = 0; i < n; i++) {
        std::string wrong(code);
        // Wrapping 9 to 0 keeps the character a digit, so the refusal comes from the checksum.
        wrong[i] = (char)('0' + (wrong[i] - '0' + 1) % 10);
        EXPECT_FALSE(VerhoeffValidate(wrong.c_str(), n)) << "digit " << i << " changed";
        // Swapping equal neighbours, such as the 11 here, would leave the code valid.
        if(i + 1 < n && code[i] != code[i + 1]) {
            std::string swapped(code);
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_FALSE(VerhoeffValidate(swapped.c_str(), n)) << "digits " << i << " and " << i + 1 << " swapped";
        }
    }
    // This is the NUL character, distinct from the valid check digit '0'.
    EXPECT_EQ(VerhoeffCheckChar("12a4", 4), 0);
}

}  // namespace
