// The stack's cryptography on the firmware's mbedTLS, run on the simulated chip
// (random bytes come from its generator). SPAKE2+ is checked against vectors
// made with matter.js.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/chip_crypto.h"
#include "kite_hal_test_support.h"
#include "mbedtls/pk.h"
#include "mbedtls/x509_csr.h"

namespace {

using namespace chip;
using namespace chip::Crypto;
using Bytes = std::vector<uint8_t>;

// Decodes two digits at a time, so "b9e9" gives B9 E9. An odd last digit is dropped and an empty
// string gives no bytes; the i + 1 form avoids the underflow that size() - 1 would have there.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Runs a test body on the simulated chip and requires that it finished. An ASSERT inside a body
// returns from that lambda alone, so the lambdas must return void.
void OnChip(std::function<void()> body) {
    kite_hal_test::boot(kite_hal_test::Init::Full, std::move(body));
    kite_hal_test::run();
    ASSERT_TRUE(kite_hal_test::done());
}

// The salt is used as plain text, its length taken with strlen, so it cannot hold a zero byte. The
// values w0, w1 and L are hex strings.
struct VerifierVector {
    uint32_t passcode;
    const char* salt;
    uint32_t iterations;
    const char *w0, *w1, *L;
};
// The vector file is included twice, each time with a different macro defined; here each
// SPAKE2P_VERIFIER entry becomes one array element.
const VerifierVector kVerifiers[] = {
#define SPAKE2P_VERIFIER(pass, salt, it, w0, w1, L) {pass, salt, it, w0, w1, L},
#include "crypto/testdata/spake2p_vectors.inc"
#undef SPAKE2P_VERIFIER
};

// One full run with both scalars fixed. All fields are hex, the context included. There is no w1,
// which the prover needs; it is taken from the verifier vector at the same index.
struct ExchangeVector {
    const char *context, *w0, *L, *x, *y, *X, *Y, *Ke, *cA, *cB;
};
// The order of entries matters: exchange i must use the passcode, salt and iterations of
// kVerifiers[i].
const ExchangeVector kExchanges[] = {
#define SPAKE2P_EXCHANGE(ctx, w0, L, x, y, X, Y, Ke, cA, cB) {ctx, w0, L, x, y, X, Y, Ke, cA, cB},
#include "crypto/testdata/spake2p_vectors.inc"
#undef SPAKE2P_EXCHANGE
};

// Checks the derivation in two stages, first w0 and w1, then L, so a failure shows whether PBKDF2
// with the reduction or the point multiplication is at fault. The passcode is printed to identify
// the vector.
TEST(Spake2pTest, VerifierFromPasscodeMatchesTheIndependentImplementation) {
    OnChip([] {
        for(const auto& v : kVerifiers) {
            uint8_t w0[32], w1[32], L[65];
            ByteSpan salt((const uint8_t*)v.salt, strlen(v.salt));
            ASSERT_EQ(Spake2p_P256_SHA256_HKDF_HMAC::ComputeW0W1(v.passcode, salt, v.iterations, w0, w1),
                      CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(w0, w0 + 32), Hex(v.w0)) << v.passcode;
            EXPECT_EQ(Bytes(w1, w1 + 32), Hex(v.w1)) << v.passcode;
            ASSERT_EQ(Spake2p_P256_SHA256_HKDF_HMAC::ComputeVerifier(v.passcode, salt, v.iterations, w0, L),
                      CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(L, L + 65), Hex(v.L)) << v.passcode;
        }
        // The test provisioning's 97-byte verifier (w0 then L) begins "uWFwqugDNGiEck/p" in base64.
        EXPECT_EQ(Hex(kVerifiers[0].w0).at(0), 0xB9);
        // Byte 11 comes from the last two characters of that prefix: "/" is 63 and "p" is 41, so
        // the low two bits 11 followed by 101001 give 0xE9. Byte 0 comes from "u" (46) and "W"
        // (22) in the same way, giving 0xB9.
        EXPECT_EQ(Hex(kVerifiers[0].w0).at(11), 0xE9);
    });
}

// Runs each exchange from both ends against the recorded values. The verifier is driven by the
// recorded X and cA; the prover then gets the Y and cB this verifier produced, so the two roles
// are tested against each other as well.
TEST(Spake2pTest, BothRolesAgreeWithTheIndependentImplementation) {
    OnChip([] {
        for(const auto& e : kExchanges) {
            Bytes context = Hex(e.context), w0 = Hex(e.w0), L = Hex(e.L), X = Hex(e.X), cA = Hex(e.cA);
            Spake2p_P256_SHA256_HKDF_HMAC verifier;
            ASSERT_EQ(verifier.Init(context.data(), context.size()), CHIP_NO_ERROR);
            ASSERT_EQ(verifier.BeginVerifier(w0.data(), L.data()), CHIP_NO_ERROR);
            // Must follow Init, which discards a fixed scalar. Without it Y would be random and
            // could not be compared with the vector.
            ASSERT_EQ(verifier.SetRandomScalar(Hex(e.y).data()), CHIP_NO_ERROR);
            uint8_t Y[65], cB[32];
            ASSERT_EQ(verifier.ComputeRoundTwo(X.data(), Y, cB), CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(Y, Y + 65), Hex(e.Y));
            EXPECT_EQ(Bytes(cB, cB + 32), Hex(e.cB));
            ASSERT_EQ(verifier.KeyConfirm(cA.data()), CHIP_NO_ERROR);
            uint8_t ke[16];
            // Holds the buffer size on the way in and the number of bytes written on the way out,
            // which the comparison below uses.
            size_t keLength = sizeof(ke);
            ASSERT_EQ(verifier.GetKeys(ke, keLength), CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(ke, ke + keLength), Hex(e.Ke));

            // The prover's side, as the test commissioner runs it.
            const VerifierVector& v = kVerifiers[&e - kExchanges];
            Spake2p_P256_SHA256_HKDF_HMAC prover;
            ASSERT_EQ(prover.Init(context.data(), context.size()), CHIP_NO_ERROR);
            // The temporary vector lives until the end of this statement, which is enough because
            // BeginProver copies w1.
            ASSERT_EQ(prover.BeginProver(w0.data(), Hex(v.w1).data()), CHIP_NO_ERROR);
            ASSERT_EQ(prover.SetRandomScalar(Hex(e.x).data()), CHIP_NO_ERROR);
            uint8_t myX[65], myCA[32];
            ASSERT_EQ(prover.ComputeRoundOne(myX), CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(myX, myX + 65), X);
            // Null is allowed for the prover's own point, which ComputeRoundTwo writes just for a
            // verifier.
            ASSERT_EQ(prover.ComputeRoundTwo(Y, nullptr, myCA), CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(myCA, myCA + 32), cA);
            EXPECT_EQ(prover.KeyConfirm(cB), CHIP_NO_ERROR);
        }
    });
}

// Walks one verifier through refused calls between accepted ones, which also shows that a refusal
// does not disturb the session.
TEST(Spake2pTest, WrongPasscodeBadPointsAndOrderAreRefused) {
    OnChip([] {
        const auto& e = kExchanges[0];
        Bytes context = Hex(e.context), w0 = Hex(e.w0), L = Hex(e.L), X = Hex(e.X);
        uint8_t Y[65], cB[32];
        Spake2p_P256_SHA256_HKDF_HMAC v;
        EXPECT_EQ(v.ComputeRoundTwo(X.data(), Y, cB), CHIP_ERROR_INCORRECT_STATE) << "not started";
        ASSERT_EQ(v.Init(context.data(), context.size()), CHIP_NO_ERROR);
        ASSERT_EQ(v.BeginVerifier(w0.data(), L.data()), CHIP_NO_ERROR);
        EXPECT_EQ(v.ComputeRoundOne(Y), CHIP_ERROR_INCORRECT_STATE) << "a verifier has no round one";
        Bytes offCurve = X;
        // Byte 40 lies in the y coordinate (bytes 33 to 64 after the 0x04 prefix and x). One x has
        // two valid y values, of opposite parity; this flip keeps the parity, so the result cannot
        // be the other valid one.
        offCurve[40] ^= 1;
        EXPECT_EQ(v.ComputeRoundTwo(offCurve.data(), Y, cB), CHIP_ERROR_INVALID_ARGUMENT);
        // The same object goes on with the good share, because the refused one left it waiting in
        // round one.
        ASSERT_EQ(v.ComputeRoundTwo(X.data(), Y, cB), CHIP_NO_ERROR);
        uint8_t ke[16];
        size_t keLength = sizeof(ke);
        EXPECT_EQ(v.GetKeys(ke, keLength), CHIP_ERROR_INCORRECT_STATE) << "no keys before confirmation";
        Bytes wrong = Hex(e.cA);
        wrong[31] ^= 0x80;  // what a prover with another passcode would send
        EXPECT_EQ(v.KeyConfirm(wrong.data()), CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        // A failed confirmation does not advance the state, so the keys stay locked.
        EXPECT_EQ(v.GetKeys(ke, keLength), CHIP_ERROR_INCORRECT_STATE);

        // Random scalars: two runs with the same inputs give different shares.
        uint8_t Y2[65];
        Spake2p_P256_SHA256_HKDF_HMAC a, b;
        // Neither object gets SetRandomScalar, so each draws its own y. With equal w0, L and X,
        // that scalar is the one thing that can make the shares differ.
        for(auto* s : {&a, &b}) {
            ASSERT_EQ(s->Init(context.data(), context.size()), CHIP_NO_ERROR);
            ASSERT_EQ(s->BeginVerifier(w0.data(), L.data()), CHIP_NO_ERROR);
        }
        ASSERT_EQ(a.ComputeRoundTwo(X.data(), Y, cB), CHIP_NO_ERROR);
        ASSERT_EQ(b.ComputeRoundTwo(X.data(), Y2, cB), CHIP_NO_ERROR);
        EXPECT_NE(Bytes(Y, Y + 65), Bytes(Y2, Y2 + 65));
        // PBKDF2 salts must be 16 to 32 bytes.
        uint8_t w1[32];
        EXPECT_EQ(Spake2p_P256_SHA256_HKDF_HMAC::ComputeW0W1(1, ByteSpan((const uint8_t*)"short", 5), 1000, ke, w1),
                  CHIP_ERROR_INVALID_ARGUMENT);
    });
}

// Follows one key pair through signing, key agreement, serialising and a certificate request, and
// checks most results with a second object or with mbedTLS's own parser.
TEST(P256KeypairTest, SignsVerifiesAgreesAndWritesACsr) {
    OnChip([] {
        P256Keypair a, b;
        // sizeof counts the terminating zero, so 21 bytes are signed; verification uses the same
        // expression and so the same bytes.
        const uint8_t msg[] = "attestation elements";
        P256ECDSASignature sig;
        EXPECT_EQ(a.ECDSA_sign_msg(msg, sizeof(msg), sig), CHIP_ERROR_INVALID_ARGUMENT) << "not initialised";
        ASSERT_EQ(a.Initialize(), CHIP_NO_ERROR);
        ASSERT_EQ(b.Initialize(), CHIP_NO_ERROR);
        ASSERT_EQ(a.ECDSA_sign_msg(msg, sizeof(msg), sig), CHIP_NO_ERROR);
        EXPECT_EQ(a.Pubkey().ECDSA_validate_msg_signature(msg, sizeof(msg), sig), CHIP_NO_ERROR);
        EXPECT_EQ(b.Pubkey().ECDSA_validate_msg_signature(msg, sizeof(msg), sig), CHIP_ERROR_INVALID_SIGNATURE);
        P256ECDSASignature flipped = sig;
        flipped.bytes[63] ^= 1;
        EXPECT_EQ(a.Pubkey().ECDSA_validate_msg_signature(msg, sizeof(msg), flipped), CHIP_ERROR_INVALID_SIGNATURE);
        // A SHA-256 hash has 32 bytes, so a length of 31 must be refused as an argument error and
        // not reported as a bad signature.
        EXPECT_EQ(a.Pubkey().ECDSA_validate_hash_signature(msg, 31, sig), CHIP_ERROR_INVALID_ARGUMENT);

        uint8_t ab[32], ba[32];
        // Each side combines its private key with the other's public key; a*(b*G) and b*(a*G) are
        // the same point, so the secrets must be equal.
        ASSERT_EQ(a.ECDH_derive_secret(b.Pubkey(), ab), CHIP_NO_ERROR);
        ASSERT_EQ(b.ECDH_derive_secret(a.Pubkey(), ba), CHIP_NO_ERROR);
        EXPECT_EQ(memcmp(ab, ba, 32), 0);
        P256PublicKey bogus = b.Pubkey();
        // Byte 10 is inside the x coordinate. With y unchanged the pair no longer satisfies the
        // curve equation, and the derivation must refuse it.
        bogus.Bytes()[10] ^= 1;
        EXPECT_EQ(a.ECDH_derive_secret(bogus, ab), CHIP_ERROR_INVALID_ARGUMENT);

        P256SerializedKeypair ser;
        ASSERT_EQ(a.Serialize(ser), CHIP_NO_ERROR);
        P256Keypair c;
        ASSERT_EQ(c.Deserialize(ser), CHIP_NO_ERROR);
        EXPECT_TRUE(c.Pubkey().Matches(a.Pubkey()));
        // Matching public keys alone would not show that the private half survived, so the
        // restored pair signs and the original public key verifies.
        ASSERT_EQ(c.ECDSA_sign_msg(msg, sizeof(msg), sig), CHIP_NO_ERROR);
        EXPECT_EQ(a.Pubkey().ECDSA_validate_msg_signature(msg, sizeof(msg), sig), CHIP_NO_ERROR);
        // The bytes are still those accepted above; just the stated length changes, so this tests
        // the length check alone.
        ser.length = 96;
        EXPECT_EQ(c.Deserialize(ser), CHIP_ERROR_INVALID_ARGUMENT);

        uint8_t csr[kMaxCSRLength];
        size_t csrLength = sizeof(csr);
        ASSERT_EQ(a.NewCertificateSigningRequest(csr, csrLength), CHIP_NO_ERROR);
        mbedtls_x509_csr parsed;
        mbedtls_x509_csr_init(&parsed);
        ASSERT_EQ(mbedtls_x509_csr_parse_der(&parsed, csr, csrLength), 0) << "a valid, self-signed request";
        uint8_t pub[65];
        size_t pubLength = 0;
        // Reads the key back out of the parsed request and exports it uncompressed, the 65-byte
        // form that the key pair's public key uses, so the two can be compared directly.
        mbedtls_ecp_keypair* key = mbedtls_pk_ec(parsed.pk);
        ASSERT_EQ(mbedtls_ecp_point_write_binary(&key->grp, &key->Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &pubLength, pub,
                                                 sizeof(pub)),
                  0);
        EXPECT_EQ(memcmp(pub, a.Pubkey().ConstBytes(), 65), 0) << "the request carries this key";
        mbedtls_x509_csr_free(&parsed);
    });
}

// Compares the symmetric primitives with published answers, then checks which arguments the
// wrappers refuse.
TEST(SymmetricCryptoTest, KnownAnswersAndArgumentRules) {
    OnChip([] {
        // NIST SP 800-38C, example 3.
        Bytes key = Hex("404142434445464748494a4b4c4d4e4f"), nonce = Hex("101112131415161718191a1b");
        Bytes aad = Hex("000102030405060708090a0b0c0d0e0f10111213");
        Bytes pt = Hex("202122232425262728292a2b2c2d2e2f3031323334353637");
        uint8_t ct[24], tag[16], back[24];
        ASSERT_EQ(AES_CCM_encrypt(pt.data(), pt.size(), aad.data(), aad.size(), key.data(), key.size(), nonce.data(),
                                  nonce.size(), ct, tag, 8),
                  CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(ct, ct + 24), Hex("e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5"));
        EXPECT_EQ(Bytes(tag, tag + 8), Hex("484392fbc1b09951"));
        ASSERT_EQ(AES_CCM_decrypt(ct, 24, aad.data(), aad.size(), tag, 8, key.data(), key.size(), nonce.data(),
                                  nonce.size(), back),
                  CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(back, back + 24), pt);
        // One flipped ciphertext bit must make the tag check fail, with an integrity error and not
        // an argument error.
        ct[0] ^= 1;
        EXPECT_EQ(AES_CCM_decrypt(ct, 24, aad.data(), aad.size(), tag, 8, key.data(), key.size(), nonce.data(),
                                  nonce.size(), back),
                  CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        // CCM itself permits these tag lengths, but this wrapper refuses them; the 8-byte tag was
        // accepted above.
        for(size_t tagLength : {4u, 10u, 14u}) {
            EXPECT_EQ(AES_CCM_encrypt(pt.data(), pt.size(), nullptr, 0, key.data(), 16, nonce.data(), nonce.size(), ct,
                                      tag, tagLength),
                      CHIP_ERROR_INVALID_ARGUMENT)
                << tagLength;
        }
        EXPECT_EQ(AES_CCM_encrypt(pt.data(), pt.size(), nullptr, 0, key.data(), 16, nonce.data(), 0, ct, tag, 16),
                  CHIP_ERROR_INVALID_ARGUMENT);

        // RFC 4231 test case 2 and RFC 5869 test case 1.
        uint8_t mac[32];
        ASSERT_EQ(HMAC_sha().HMAC_SHA256((const uint8_t*)"Jefe", 4, (const uint8_t*)"what do ya want for nothing?", 28,
                                         mac, sizeof(mac)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(mac, mac + 32), Hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        EXPECT_EQ(HMAC_sha().HMAC_SHA256((const uint8_t*)"k", 1, (const uint8_t*)"m", 1, mac, 31),
                  CHIP_ERROR_INVALID_ARGUMENT);
        Bytes ikm(22, 0x0b), salt = Hex("000102030405060708090a0b0c"), info = Hex("f0f1f2f3f4f5f6f7f8f9");
        // 42 bytes need two 32-byte HMAC blocks, the second cut to 10, so the chaining between
        // blocks is tested too.
        uint8_t okm[42];
        ASSERT_EQ(HKDF_sha().HKDF_SHA256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(),
                                         okm, sizeof(okm)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(okm, okm + 42),
                  Hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
        // SPAKE2+ round two derives its keys with a null salt, so it is the empty info that is
        // refused here.
        EXPECT_EQ(HKDF_sha().HKDF_SHA256(ikm.data(), ikm.size(), nullptr, 0, nullptr, 0, okm, sizeof(okm)),
                  CHIP_ERROR_INVALID_ARGUMENT);

        // The stream's digest so far leaves it running.
        Hash_SHA256_stream s;
        ASSERT_EQ(s.Begin(), CHIP_NO_ERROR);
        ASSERT_EQ(s.AddData(ByteSpan((const uint8_t*)"ab", 2)), CHIP_NO_ERROR);
        uint8_t mid[32], end[32], direct[32];
        MutableByteSpan midSpan(mid), endSpan(end);
        // Taking the digest after "ab" must not end the stream: mid has to equal the one-shot hash
        // of "ab", and adding "c" must still lead to the known hash of "abc".
        ASSERT_EQ(s.GetDigest(midSpan), CHIP_NO_ERROR);
        ASSERT_EQ(s.AddData(ByteSpan((const uint8_t*)"c", 1)), CHIP_NO_ERROR);
        ASSERT_EQ(s.Finish(endSpan), CHIP_NO_ERROR);
        ASSERT_EQ(Hash_SHA256((const uint8_t*)"ab", 2, direct), CHIP_NO_ERROR);
        EXPECT_EQ(memcmp(mid, direct, 32), 0);
        EXPECT_EQ(Bytes(end, end + 32), Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        EXPECT_EQ(DRBG_get_bytes(nullptr, 4), CHIP_ERROR_INVALID_ARGUMENT);
        // A request for zero random bytes counts as an argument error, not as a success with
        // nothing to do.
        EXPECT_EQ(DRBG_get_bytes(mid, 0), CHIP_ERROR_INVALID_ARGUMENT);
    });
}

}  // namespace
