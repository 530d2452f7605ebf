// The firmware's mbedTLS build: PSA with opaque keys signs a CSR, the Matter
// primitives are configured in, memory comes from the firmware heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kite_hal_test_support.h"
#include "kite_memmgr.h"
#include "kite_test_support.h"
#include "mbedtls/bignum.h"
#include "mbedtls/ecp.h"
#include "mbedtls/hkdf.h"
#include "mbedtls/md.h"
#include "mbedtls/pk.h"
#include "mbedtls/pkcs5.h"
#include "mbedtls/x509_csr.h"
#include "psa/crypto.h"
#include "sl_mbedtls.h"

namespace {

// Takes the digits two at a time and parses each pair in base 16, so "0460" gives the bytes 0x04,
// 0x60. Testing hex[i] before hex[i + 1] keeps the loop from reading past the terminator; an odd
// last digit is dropped, and an empty string gives an empty vector.
std::vector<uint8_t> unhex(const char* hex) {
    std::vector<uint8_t> out;
    // std::stoi throws when a pair does not start with a hex digit, so a mistyped constant ends
    // the test instead of becoming a wrong byte.
    for(size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back((uint8_t)std::stoi(std::string(hex + i, 2), nullptr, 16));
    return out;
}

// RFC 6979 A.2.5 key pair.
const char* kPrivate = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// Uncompressed point: the 0x04 marker followed by the 32-byte X and Y, 65 bytes in all, which is
// the form psa_export_public_key returns.
const char* kPublic = "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                      "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";

// The body runs after kite_hal_init, which installs mbedTLS's hooks.
void run_with_hal(std::function<void()> body) {
    // The body is moved into the boot call, so it must not be used here afterwards. Inside a body,
    // a failed ASSERT returns from that lambda only.
    kite_hal_test::boot(kite_hal_test::Init::Full, std::move(body));
    kite_hal_test::run();
    ASSERT_TRUE(kite_hal_test::done());
}

// Builds a P-256 key from a raw 32-byte private scalar. No lifetime is set, so the key is volatile
// and the caller has to destroy it. EXPECT is used because ASSERT cannot return from a function
// that yields a value.
psa_key_id_t import_private(std::vector<uint8_t> key, psa_key_usage_t usage) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, 256);
    psa_set_key_usage_flags(&attributes, usage);
    // The policy fixes both the scheme and the hash: a later call naming another algorithm is
    // refused, so the sign and verify calls below repeat exactly this one.
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_key_id_t id = 0;
    EXPECT_EQ(psa_import_key(&attributes, key.data(), key.size(), &id), PSA_SUCCESS);
    return id;
}

TEST(ToviMbedtlsTest, PsaKeyExportsSignsAndVerifies) {
    run_with_hal([] {
        ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
        psa_key_id_t id = import_private(unhex(kPrivate), PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE);
        // 1 marker byte + 32 for X + 32 for Y = 65, so the buffer fits the exported point exactly.
        uint8_t pub[65];
        size_t pub_length = 0;
        ASSERT_EQ(psa_export_public_key(id, pub, sizeof(pub), &pub_length), PSA_SUCCESS);
        EXPECT_EQ(std::vector<uint8_t>(pub, pub + pub_length), unhex(kPublic));

        // The array holds 7 bytes with its terminator; the calls pass 6 so that only the letters
        // are signed.
        const uint8_t message[] = "sample";
        uint8_t signature[PSA_SIGNATURE_MAX_SIZE];
        size_t signature_length = 0;
        // This ECDSA variant draws a random nonce, so the signature differs from run to run. It is
        // checked by verifying it, not by comparing it with a fixed value.
        ASSERT_EQ(psa_sign_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, 6, signature, sizeof(signature),
                                   &signature_length),
                  PSA_SUCCESS);
        EXPECT_EQ(psa_verify_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, 6, signature, signature_length),
                  PSA_SUCCESS);
        // The signature is r then s, 32 bytes each, so byte 10 lies in r. One flipped bit keeps
        // the length valid, and the failure must come from the signature check itself.
        signature[10] ^= 1;
        EXPECT_EQ(psa_verify_message(id, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, 6, signature, signature_length),
                  PSA_ERROR_INVALID_SIGNATURE);
        EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);
    });
}

TEST(ToviMbedtlsTest, OpaqueKeyWritesACsrThatParsesAndVerifies) {
    run_with_hal([] {
        ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
        // The X.509 writer hashes the request and hands the finished digest to the key, hence the
        // hash usage flags here instead of the message ones.
        psa_key_id_t id = import_private(unhex(kPrivate), PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH);

        mbedtls_x509write_csr writer;
        mbedtls_x509write_csr_init(&writer);
        ASSERT_EQ(mbedtls_x509write_csr_set_subject_name(&writer, "CN=Test Device"), 0);
        mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        mbedtls_pk_context pk;
        mbedtls_pk_init(&pk);
        // The context only refers to the PSA key by its id. Freeing the context leaves the key
        // alive, which is why psa_destroy_key is still called at the end.
        ASSERT_EQ(mbedtls_pk_setup_opaque(&pk, id), 0);
        // The writer keeps a pointer to pk, so pk must stay valid until the DER has been written.
        mbedtls_x509write_csr_set_key(&writer, &pk);
        std::vector<uint8_t> buffer(1024);
        // Signing with an opaque key happens inside PSA, which has its own random source, so no
        // generator is passed. A positive result is the number of bytes written; errors are
        // negative.
        int length = mbedtls_x509write_csr_der(&writer, buffer.data(), buffer.size(), nullptr, nullptr);
        ASSERT_GT(length, 0);

        mbedtls_x509_csr csr;
        mbedtls_x509_csr_init(&csr);
        // The DER writer fills the buffer from its end backwards. With a length of 200, for
        // example, the request starts at offset 1024 - 200 = 824.
        ASSERT_EQ(mbedtls_x509_csr_parse_der(&csr, buffer.data() + buffer.size() - length, length), 0);
        char subject[64];
        ASSERT_GT(mbedtls_x509_dn_gets(subject, sizeof(subject), &csr.subject), 0);
        EXPECT_STREQ(subject, "CN=Test Device");
        uint8_t hash[32];
        // csr.cri spans the raw encoded request info, the part the signature covers, so the digest
        // has to be computed over exactly these bytes.
        ASSERT_EQ(mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), csr.cri.p, csr.cri.len, hash), 0);
        // Verifies with the public key carried in the request, showing that the embedded key and
        // the signing key belong together.
        EXPECT_EQ(mbedtls_pk_verify(&csr.pk, MBEDTLS_MD_SHA256, hash, sizeof(hash), csr.sig.p, csr.sig.len), 0);

        mbedtls_x509_csr_free(&csr);
        mbedtls_pk_free(&pk);
        mbedtls_x509write_csr_free(&writer);
        EXPECT_EQ(psa_destroy_key(id), PSA_SUCCESS);
    });
}

TEST(ToviMbedtlsTest, MatterPrimitivesAreBuiltIn) {
    run_with_hal([] {
        const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
        // RFC 5869 test case 1.
        std::vector<uint8_t> ikm(22, 0x0b), salt = unhex("000102030405060708090a0b0c"),
                                            info = unhex("f0f1f2f3f4f5f6f7f8f9");
        // 42 bytes take two 32-byte HMAC blocks, with the second cut to 10, so both chaining and
        // truncation are exercised.
        uint8_t okm[42];
        ASSERT_EQ(mbedtls_hkdf(sha256, salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(), okm,
                               sizeof(okm)),
                  0);
        EXPECT_EQ(std::vector<uint8_t>(okm, okm + 42),
                  unhex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));

        // RFC 7914 section 11, first PBKDF2-HMAC-SHA256 vector.
        mbedtls_md_context_t md;
        mbedtls_md_init(&md);
        // The last argument, 1, requests the HMAC buffers that PBKDF2 needs; a context set up for
        // plain hashing would not do.
        ASSERT_EQ(mbedtls_md_setup(&md, sha256, 1), 0);
        uint8_t dk[64];
        // One iteration with 64 bytes of output: two SHA-256 blocks, so the block counter is
        // covered as well.
        ASSERT_EQ(mbedtls_pkcs5_pbkdf2_hmac(&md, (const uint8_t*)"passwd", 6, (const uint8_t*)"salt", 4, 1, 64, dk), 0);
        mbedtls_md_free(&md);
        EXPECT_EQ(std::vector<uint8_t>(dk, dk + 64),
                  unhex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));

        // Raw point arithmetic (SPAKE2+): 1*G + 1*G == 2*G.
        mbedtls_ecp_group group;
        mbedtls_ecp_group_init(&group);
        ASSERT_EQ(mbedtls_ecp_group_load(&group, MBEDTLS_ECP_DP_SECP256R1), 0);
        mbedtls_mpi one, two;
        mbedtls_mpi_init(&one);
        mbedtls_mpi_init(&two);
        mbedtls_mpi_lset(&one, 1);
        mbedtls_mpi_lset(&two, 2);
        mbedtls_ecp_point sum, doubled;
        mbedtls_ecp_point_init(&sum);
        mbedtls_ecp_point_init(&doubled);
        // Computes one*G + one*G. Both terms are the same point, so the addition has to handle the
        // doubling case.
        ASSERT_EQ(mbedtls_ecp_muladd(&group, &sum, &one, &group.G, &one, &group.G), 0);
        ASSERT_EQ(mbedtls_ecp_mul(&group, &doubled, &two, &group.G, nullptr, nullptr), 0);
        EXPECT_EQ(mbedtls_ecp_point_cmp(&sum, &doubled), 0);
        mbedtls_ecp_point_free(&sum);
        mbedtls_ecp_point_free(&doubled);
        mbedtls_mpi_free(&one);
        mbedtls_mpi_free(&two);
        mbedtls_ecp_group_free(&group);
    });
}

TEST(ToviMbedtlsTest, AllocatesFromTheFirmwareHeap) {
    run_with_hal([] {
        // The baseline is read before the number owns any storage; mbedtls_mpi_init allocates
        // nothing.
        size_t before = memmgr_get_free_heap();
        mbedtls_mpi big;
        mbedtls_mpi_init(&big);
        ASSERT_EQ(mbedtls_mpi_grow(&big, 1000), 0);
        // A lower bound, since the allocator may add its own overhead. With 4-byte limbs the free
        // heap must shrink by at least 4000 bytes.
        EXPECT_GE(before - memmgr_get_free_heap(), 1000 * sizeof(mbedtls_mpi_uint));
        mbedtls_mpi_free(&big);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

}  // namespace
