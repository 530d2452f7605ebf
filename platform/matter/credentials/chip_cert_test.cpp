/*
 * Checks the certificate code and the identity derivations against vectors that come from
 * cert_vectors.inc as hex text. Hex turns a vector into owned bytes and Span lends them to the
 * code under test, so the bytes must stay alive while a decoded certificate is in use. Each test
 * passes its whole body to matter_test::OnChip. The accepting tests run over every chain in
 * kChains, while the refusing ones start from a good chain or certificate and damage, swap or cut
 * parts of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credentials/chip_cert.h"
#include "credentials/operational_identity.h"
#include "testing/matter_test_support.h"

namespace {

using namespace chip;
using namespace chip::Credentials;
using Bytes = std::vector<uint8_t>;

// Takes two digits per byte and stops at the last whole pair, so "4a71c" gives 4a 71 and an empty
// string gives no bytes. std::stoul throws if a pair does not begin with a hex digit.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Filled by position from the arguments of CERT_CHAIN, so the field order must follow the macro's.
// Most neighbours share the type const char*, and two swapped ones would still compile.
struct Chain {
    uint64_t fabricId, nodeId;
    const char *rcacTlv, *rcacDer, *icacTlv, *icacDer, *nocTlv, *nocDer, *nocKey;
    uint64_t compressedFabricId;
    const char *operationalIpk, *initiatorRandom, *destinationId;  // with the epoch key 4a71cd6a...
};
// Chains made by matter.js's certificate authority: with an intermediate, and without.
const Chain kChains[] = {
#define CERT_CHAIN(f, n, rt, rd, it, id, nt, nd, k, cf, ipk, rnd, dst) \
    {f, n, rt, rd, it, id, nt, nd, k, cf, ipk, rnd, dst},
#include "credentials/testdata/cert_vectors.inc"
#undef CERT_CHAIN
};

// Borrows the vector's storage. A temporary vector may be passed only where the span is used
// within the same full expression.
ByteSpan Span(const Bytes& b) { return ByteSpan(b.data(), b.size()); }

TEST(ChipCertTest, X509FormIsTheIssuersBytes) {
    matter_test::OnChip([] {
        for(const auto& c : kChains) {
            struct Pair {
                const char *tlv, *der;
            } pairs[] = {{c.rcacTlv, c.rcacDer}, {c.icacTlv, c.icacDer}, {c.nocTlv, c.nocDer}};
            for(const auto& p : pairs) {
                // An empty string stands for an absent intermediate, which has nothing to convert.
                if(*p.tlv == 0) continue;
                Bytes tlv = Hex(p.tlv);
                uint8_t buf[kMaxDERCertLength];
                // Goes in as the whole buffer and comes back as the part written, which is why
                // begin() to end() is compared below.
                MutableByteSpan der(buf);
                ASSERT_EQ(ConvertChipCertToX509Cert(Span(tlv), der), CHIP_NO_ERROR);
                Bytes ours(der.begin(), der.end()), theirs = Hex(p.der);
                // Found only for the failure message; the comparison itself covers length and
                // content.
                size_t i = 0;
                while(i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) i++;
                // The excerpt counts two digits per byte and starts ten bytes before the
                // difference: at i = 50 it starts at digit 80 and shows 60 digits, bytes 40 to 69.
                // Near the start it begins at 0 rather than letting the unsigned subtraction wrap.
                EXPECT_EQ(ours, theirs) << "first difference at byte " << i << " of " << theirs.size() << ": "
                                        << std::string(p.der).substr(i * 2 > 20 ? i * 2 - 20 : 0, 60);
            }
        }
    });
}

TEST(ChipCertTest, ChainsFromTheIndependentAuthorityAreAccepted) {
    matter_test::OnChip([] {
        for(const auto& c : kChains) {
            Bytes rcac = Hex(c.rcacTlv), icac = Hex(c.icacTlv), noc = Hex(c.nocTlv);
            ChainCheckResult result;
            // A time of 0 skips the validity check, so this result does not depend on the vectors'
            // dates. For the chain without an intermediate, icac is an empty vector and its span
            // has size zero.
            ASSERT_EQ(ValidateChipCertChain(Span(rcac), Span(icac), Span(noc), 0, result), CHIP_NO_ERROR);
            EXPECT_EQ(result.fabricId, c.fabricId);
            EXPECT_EQ(result.nodeId, c.nodeId);
            Crypto::P256PublicKey key;
            ASSERT_EQ(ExtractPublicKeyFromChipCert(Span(noc), key), CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(key.ConstBytes(), key.ConstBytes() + 65), Hex(c.nocKey));
            uint64_t node = 0, fabric = 0;
            ASSERT_EQ(ExtractNodeIdFabricIdFromOpCert(Span(noc), node, fabric), CHIP_NO_ERROR);
            EXPECT_EQ(node, c.nodeId);
            // Within its validity period, and not before it.
            ChipCertificateData data;
            ASSERT_EQ(DecodeChipCert(Span(noc), data), CHIP_NO_ERROR);
            // The time must lie in the periods of all the certificates, so the issuers' periods
            // must also cover this moment.
            EXPECT_EQ(ValidateChipCertChain(Span(rcac), Span(icac), Span(noc), data.notBefore + 60, result),
                      CHIP_NO_ERROR);
            // Relies on a notBefore above 1: with 1, the subtraction would give 0 and turn the
            // time check off.
            EXPECT_NE(ValidateChipCertChain(Span(rcac), Span(icac), Span(noc), data.notBefore - 1, result),
                      CHIP_NO_ERROR);
        }
    });
}

TEST(ChipCertTest, ForgedOrMismatchedChainsAreRefused) {
    matter_test::OnChip([] {
        // The first chain must be the one with an intermediate, since the cases below damage it,
        // leave it out and swap it.
        const Chain &a = kChains[0], &b = kChains[1];
        Bytes rcac = Hex(a.rcacTlv), icac = Hex(a.icacTlv), noc = Hex(a.nocTlv);
        ChainCheckResult result;
        // One flipped byte in any signature (the last 64 bytes before the structure's end).
        for(Bytes* cert : {&rcac, &icac, &noc}) {
            // Restored after each pass, so that exactly one certificate is damaged at a time. The
            // flipped byte is inside the signature value and leaves the TLV framing intact. The
            // root is in the list because its own signature must be checked too.
            Bytes saved = *cert;
            (*cert)[cert->size() - 10] ^= 0x01;
            EXPECT_NE(ValidateChipCertChain(Span(rcac), Span(icac), Span(noc), 0, result), CHIP_NO_ERROR);
            *cert = saved;
        }
        Bytes otherRoot = Hex(b.rcacTlv), otherNoc = Hex(b.nocTlv);
        EXPECT_NE(ValidateChipCertChain(Span(otherRoot), Span(icac), Span(noc), 0, result), CHIP_NO_ERROR)
            << "another fabric's root";
        // An empty span says that there is no intermediate, so the NOC would have to be signed
        // directly by this root, which it is not.
        EXPECT_NE(ValidateChipCertChain(Span(rcac), ByteSpan(), Span(noc), 0, result), CHIP_NO_ERROR)
            << "the intermediate left out";
        EXPECT_NE(ValidateChipCertChain(Span(rcac), Span(icac), Span(otherNoc), 0, result), CHIP_NO_ERROR)
            << "a NOC of another authority";
        // Each certificate is sound by itself here; only its place in the chain is wrong.
        EXPECT_NE(ValidateChipCertChain(Span(rcac), Span(noc), Span(icac), 0, result), CHIP_NO_ERROR)
            << "node and intermediate swapped";
        EXPECT_NE(ValidateChipCertChain(Span(noc), ByteSpan(), Span(noc), 0, result), CHIP_NO_ERROR)
            << "a NOC as its own root";
    });
}

TEST(OperationalIdentityTest, MatchesTheIndependentDerivations) {
    matter_test::OnChip([] {
        for(const auto& c : kChains) {
            Bytes rcac = Hex(c.rcacTlv);
            Crypto::P256PublicKey root;
            // Each step feeds the next: the root key gives the compressed ID, that ID salts the
            // IPK, and the IPK keys the destination identifier. ASSERT stops at the first failure
            // so that later steps never run on unset values.
            ASSERT_EQ(ExtractPublicKeyFromChipCert(Span(rcac), root), CHIP_NO_ERROR);
            uint64_t compressed = 0;
            ASSERT_EQ(GenerateCompressedFabricId(root, c.fabricId, compressed), CHIP_NO_ERROR);
            EXPECT_EQ(compressed, c.compressedFabricId);
            uint8_t ipk[kIPKLength];
            ASSERT_EQ(DeriveGroupOperationalKey(Span(Hex("4a71cd6a42a0b1b1e3e8c4b14bd1a0e2")), compressed, ipk),
                      CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(ipk, ipk + kIPKLength), Hex(c.operationalIpk));
            uint8_t destination[kDestinationIdLength];
            // Takes the full fabric ID, not the compressed one, which enters only through the IPK.
            ASSERT_EQ(GenerateCaseDestinationId(ByteSpan(ipk), Span(Hex(c.initiatorRandom)), root, c.fabricId, c.nodeId,
                                                destination),
                      CHIP_NO_ERROR);
            EXPECT_EQ(Bytes(destination, destination + kDestinationIdLength), Hex(c.destinationId));
        }
    });
}

TEST(ChipCertTest, DamagedEncodingsAreRefusedWithoutReadingPastThem) {
    matter_test::OnChip([] {
        Bytes noc = Hex(kChains[0].nocTlv);
        ChipCertificateData data;
        for(size_t n = 0; n < noc.size(); n++) {
            // A vector of exactly n bytes, rather than a shorter span over noc, lets a memory
            // checker notice a read past the cut.
            Bytes cut(noc.begin(), noc.begin() + n);
            EXPECT_NE(DecodeChipCert(Span(cut), data), CHIP_NO_ERROR) << n << " bytes";
        }
        Bytes trailing = noc;
        trailing.push_back(0x00);
        EXPECT_NE(DecodeChipCert(Span(trailing), data), CHIP_NO_ERROR) << "bytes after the certificate";
        Bytes sigAlgo = noc;
        // Offset 3 holds the serial number's length and its bytes start at 4. With 8 bytes of
        // serial number, the algorithm element starts at 12 and its value is at 14, after the
        // control and tag bytes.
        size_t algo = 4 + sigAlgo[3];  // right after the serial number (structure, tag 1, length, bytes)
        ASSERT_EQ(sigAlgo[algo], 0x24);
        sigAlgo[algo + 2] = 2;
        // The encoding is still well formed, so the exact code matters: an unknown algorithm is
        // told apart from a damaged certificate.
        EXPECT_EQ(DecodeChipCert(Span(sigAlgo), data), CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE);
        // One byte over the longest certificate allowed.
        Bytes big(kMaxCHIPCertLength + 1, 0x15);
        EXPECT_NE(DecodeChipCert(Span(big), data), CHIP_NO_ERROR);
    });
}

}  // namespace
