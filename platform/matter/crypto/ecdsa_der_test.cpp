/*
 * Checks the conversion of P-256 signatures between the raw 64 bytes and DER. Good pairs are
 * encoded, compared, then decoded back to the same raw bytes, which covers padding and the
 * dropping of zeros in both directions. Malformed DER must give CHIP_ERROR_INVALID_ARGUMENT.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/chip_crypto.h"

namespace {

using namespace chip;
using namespace chip::Crypto;
using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex) {
    Bytes out;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

TEST(EcdsaDerTest, ConvertsBothWaysWithPaddingAndShortIntegers) {
    // In the first case each integer takes 32 bytes and a pad, 0x21, so the sequence holds 2 * (2
    // + 33) = 70 bytes, 0x46. In the second, r loses three zero bytes and keeps 29, 0x1D, while s
    // shrinks to one byte: 31 + 3 = 34, 0x22.
    struct Case {
        const char* what;
        std::string raw, der;
    } cases[] = {
        {"high bits set: a zero byte pads each integer", std::string(64, '8') + std::string(64, 'f'),
         "3046022100" + std::string(64, '8') + "022100" + std::string(64, 'f')},
        {"leading zeros are dropped", "00000001" + std::string(56, '1') + std::string(62, '0') + "05",
         "3022021D" + std::string("01") + std::string(56, '1') + "020105"},
    };
    for(const auto& c : cases) {
        Bytes raw = Hex(c.raw), der = Hex(c.der);
        // The encoder wants room for the worst case, 2 + 2 * (3 + 32) = 72 bytes, even when the
        // result is shorter.
        uint8_t buf[80];
        MutableByteSpan out(buf);
        ASSERT_EQ(EcdsaRawSignatureToAsn1(32, ByteSpan(raw.data(), raw.size()), out), CHIP_NO_ERROR) << c.what;
        EXPECT_EQ(Bytes(out.begin(), out.end()), der) << c.what;
        // A new span is needed because the encoder shrank the first one to its output.
        MutableByteSpan back(buf);
        ASSERT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), back), CHIP_NO_ERROR) << c.what;
        EXPECT_EQ(Bytes(back.begin(), back.end()), raw) << c.what;
    }
}

TEST(EcdsaDerTest, RefusesMalformedDer) {
    // Bytes of 0x11 have a clear top bit, so r is a valid INTEGER of 32 bytes without a pad.
    const std::string r = std::string(64, '1');
    // The trailing bytes are counted in their sequence length, 68 + 2 = 0x46, so that case passes
    // the length check and is refused only because input remains after s.
    struct Case {
        const char* what;
        std::string der;
    } cases[] = {
        {"not a sequence", "3144022000" + r},
        {"sequence length lies", "3045"
                                 "0220" +
                                     r + "0220" + r},
        {"trailing bytes", "3046"
                           "0220" +
                               r + "0220" + r + "0000"},
        {"negative integer", "3044"
                             "0220" +
                                 std::string(64, 'f') + "0220" + r},
        {"non-minimal zero", "3046"
                             "022100" +
                                 r + "0220" + r},
        {"integer too wide", "3048"
                             "022201" +
                                 r +
                                 "00"
                                 "0220" +
                                 r},
        {"integer cut short", "3024"
                              "0220" +
                                  r},
        {"empty", ""},
    };
    for(const auto& c : cases) {
        Bytes der = Hex(c.der);
        // Exactly 2 * 32 bytes; a smaller buffer would be refused with another error before the
        // DER is looked at.
        uint8_t buf[64];
        MutableByteSpan out(buf);
        EXPECT_EQ(EcdsaAsn1SignatureToRaw(32, ByteSpan(der.data(), der.size()), out), CHIP_ERROR_INVALID_ARGUMENT)
            << c.what;
    }
}

}  // namespace
