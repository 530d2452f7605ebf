// Key slots in the NWP flash through the SDK and the NWP model: sizes of
// wrapped keys, duplicates and torn copies, corrupt contents, full
// partitions, derived public keys and certificate requests (checked by
// openssl), random bytes, and PSA signing with a wrapped key (location 1).
#include "kite_hal_crypto_storage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "kite_hal_crypto.h"
#include "kite_hal_crypto_test_support.h"
#include "nwp.h"
#include "nwp_crypto.h"
#include "psa/crypto.h"
#include "sl_mbedtls.h"

using namespace kite_hal_crypto_test;

namespace {

// Test key pair as hex text. unhex() turns the private half into the 32-byte scalar that a P-256
// private key slot holds.
const char* kP256Private = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// The matching public point in uncompressed form, 04 followed by X and Y, 65 bytes in all. It
// stays in lower case because one test compares it with the output of hex() as text.
const char* kP256Public =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f"
    "5177a3c294d4462299";

// Returns a key the caller must free. `data` may hold at most KITE_HAL_CRYPTO_KEY_DATA_SIZE (996)
// bytes, as the copy is not bounded here.
KiteHalCryptoKey* make_key(KiteHalCryptoPartition partition, uint32_t type, uint32_t id, uint32_t flags,
                           const std::vector<uint8_t>& data) {
    KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = (uint16_t)data.size();
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if(!data.empty()) std::memcpy(key->data, data.data(), data.size());
    return key;
}

// Stores a throwaway copy, so wrapping replaces the bytes in that copy and the caller's `data`
// stays plain for later comparison.
KiteHalCryptoStatus write_key(KiteHalCryptoPartition partition, uint32_t type, uint32_t id, uint32_t flags,
                              const std::vector<uint8_t>& data, uint32_t* address = nullptr) {
    KiteHalCryptoKey* key = make_key(partition, type, id, flags, data);
    KiteHalCryptoStatus status = kite_hal_crypto_storage_write(key);
    // Must come before the free below, which releases the structure that holds the address.
    if(address) *address = key->address;
    kite_hal_crypto_storage_free(key);
    return status;
}

// Each byte is seed + 37 * i modulo 256, so seed 1 gives 1, 38, 75, 112. As 37 is odd, values
// repeat only after 256 bytes, and two different seeds below 256 differ at every position.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for(size_t i = 0; i < size; i++) out[i] = (uint8_t)(seed + i * 37);
    return out;
}

// Searches at every byte offset of the whole flash, across both partitions and headers alike, so a
// hit does not depend on slot boundaries.
bool flash_contains(const std::vector<uint8_t>& needle) {
    const auto& flash = sim::nwp::common_flash().contents();
    return std::search(flash.begin(), flash.end(), needle.begin(), needle.end()) != flash.end();
}

TEST(KiteHalCryptoStorageTest, WrappedKeysAreStoredInTheirWrappedSizeAndNeverPlain) {
    run([] {
        struct Case {
            // The expected sizes follow two patterns. The rows that are not HMAC round up to a
            // multiple of 16 (24 to 32, 100 to 112, while 16 and 32 stay as they are). The HMAC
            // rows grow even from an exact multiple, so 64 becomes 80.
            uint32_t type;
            size_t plain;
            size_t stored;
        } cases[] = {
            {KiteHalCryptoKeyTypeAes128, 16, 16},       {KiteHalCryptoKeyTypeAes192, 24, 32},
            {KiteHalCryptoKeyTypeAes256, 32, 32},       {KiteHalCryptoKeyTypeHmacSha1, 20, 32},
            {KiteHalCryptoKeyTypeHmacSha512, 64, 80},   {KiteHalCryptoKeyTypeEcdsaPriv224, 28, 32},
            {KiteHalCryptoKeyTypeEcdsaPriv256, 32, 32}, {KiteHalCryptoKeyTypeMatterSetup, 100, 112},
        };
        uint32_t id = 1;
        for(const auto& c : cases) {
            // The id doubles as the seed, so each case has its own bytes and a search hit in flash
            // cannot come from another case's key.
            auto plain = pattern(c.plain, (uint8_t)id);
            KiteHalCryptoKey* key = make_key(KiteHalCryptoPartitionMain, c.type, id, KiteHalCryptoKeyFlagWrap, plain);
            ASSERT_EQ(kite_hal_crypto_storage_write(key), KiteHalCryptoStatusOk) << c.type;
            // The write updates the caller's key in place: header.size now counts wrapped bytes,
            // not the plain ones set by make_key.
            EXPECT_EQ(key->header.size, c.stored) << c.type;
            EXPECT_NE(std::memcmp(key->data, plain.data(), c.plain), 0) << "plain bytes left in RAM";
            kite_hal_crypto_storage_free(key);
            EXPECT_FALSE(flash_contains(plain)) << "plain bytes in flash, type " << c.type;
            KiteHalCryptoKey* back = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
            // Reading does not unwrap. The slot comes back in its stored size with the wrap flag
            // still set.
            ASSERT_EQ(kite_hal_crypto_storage_read(back, (KiteHalCryptoKeyType)c.type, id), KiteHalCryptoStatusOk);
            EXPECT_EQ(back->header.size, c.stored);
            EXPECT_EQ(back->header.flags, (uint32_t)KiteHalCryptoKeyFlagWrap);
            kite_hal_crypto_storage_free(back);
            id++;
        }
        // A plain slot keeps its bytes; the user partition is separate.
        auto cert = pattern(300, 9);
        ASSERT_EQ(write_key(KiteHalCryptoPartitionUser, KiteHalCryptoKeyTypeCrtDerEcdsa256, 1, 0, cert),
                  KiteHalCryptoStatusOk);
        EXPECT_TRUE(flash_contains(cert));
        KiteHalCryptoKey* back = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        // The same type and id exist in the user partition, but a read searches only the partition
        // given to alloc.
        EXPECT_EQ(kite_hal_crypto_storage_read(back, KiteHalCryptoKeyTypeCrtDerEcdsa256, 1),
                  KiteHalCryptoStatusNotFound);
        kite_hal_crypto_storage_free(back);
    });
}

TEST(KiteHalCryptoStorageTest, DuplicatesTornCopiesAndIteration) {
    run([] {
        KiteHalCryptoKey* it = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        // Reaching the end here leaves the iterator at its start, so the loop further down, using
        // the same object, still begins with the first slot.
        EXPECT_EQ(kite_hal_crypto_storage_get_next_key(it), KiteHalCryptoStatusNotFound) << "empty partition";
        uint32_t first = 0;
        ASSERT_EQ(write_key(KiteHalCryptoPartitionMain, 2, 1, 0, pattern(32, 1), &first), KiteHalCryptoStatusOk);
        // The data differs (seed 2 instead of 1) and the write is still refused: type and id alone
        // make a duplicate.
        EXPECT_EQ(write_key(KiteHalCryptoPartitionMain, 2, 1, 0, pattern(32, 2)), KiteHalCryptoStatusDuplicate);
        EXPECT_TRUE(kite_test::log_contains("Key with type 2 and id 0x00000001 already exists"));
        ASSERT_EQ(write_key(KiteHalCryptoPartitionMain, 4, 7, 0, pattern(10, 3)), KiteHalCryptoStatusOk);

        // Alter the first slot's data in flash: its read fails its CRC, and it no longer blocks the key.
        uint8_t flipped = 0x5A;
        // Only data is touched. The header keeps its magic and size, so a scan can still step over
        // this slot to the ones after it.
        sim::nwp::common_flash().poke(first + KITE_HAL_CRYPTO_KEY_HEADER_SIZE + 3, &flipped, 1);
        KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        // ErrorCrc, not NotFound: a slot with this type and id exists, but no valid copy follows
        // it yet.
        EXPECT_EQ(kite_hal_crypto_storage_read(key, KiteHalCryptoKeyTypeAes256, 1), KiteHalCryptoStatusErrorCrc);
        ASSERT_EQ(write_key(KiteHalCryptoPartitionMain, 2, 1, 0, pattern(32, 4)), KiteHalCryptoStatusOk);
        ASSERT_EQ(kite_hal_crypto_storage_read(key, KiteHalCryptoKeyTypeAes256, 1), KiteHalCryptoStatusOk);
        EXPECT_EQ(std::memcmp(key->data, pattern(32, 4).data(), 32), 0) << "the later valid copy";

        // A reused object: a long slot, then a short one (old bytes past `size` must not break its CRC).
        ASSERT_EQ(write_key(KiteHalCryptoPartitionMain, 15, 1, 0, pattern(900, 5)), KiteHalCryptoStatusOk);
        ASSERT_EQ(kite_hal_crypto_storage_read(key, KiteHalCryptoKeyTypeMatterDeviceInfo, 1), KiteHalCryptoStatusOk);
        ASSERT_EQ(kite_hal_crypto_storage_read(key, KiteHalCryptoKeyTypeHmacSha256, 7), KiteHalCryptoStatusOk);

        std::vector<std::pair<uint32_t, uint32_t>> seen;
        KiteHalCryptoStatus status;
        // Iteration goes in flash order and also returns the slot whose CRC is bad, which is why
        // {2, 1} is expected twice. The braces copy the header fields, because a reference cannot
        // bind to a member of a packed structure.
        while((status = kite_hal_crypto_storage_get_next_key(it)) == KiteHalCryptoStatusOk)
            seen.push_back({uint32_t{it->header.type}, uint32_t{it->header.id}});
        EXPECT_EQ(status, KiteHalCryptoStatusNotFound);
        std::vector<std::pair<uint32_t, uint32_t>> expected = {{2, 1}, {4, 7}, {2, 1}, {15, 1}};
        EXPECT_EQ(seen, expected);
        kite_hal_crypto_storage_free(key);
        kite_hal_crypto_storage_free(it);
    });
}

struct CorruptCase {
    const char* what;
    // Overwrites the first 8 of the 28 header bytes, little-endian: magic (4), reserved (2), size
    // (2).
    uint8_t bytes[8];
    const char* log;
};

// Each row breaks one field. The first has a wrong magic with a valid size of 0x0010 = 16. The
// second has the right magic with size 0x03E5 = 997, one above the limit. Both logs name 0x44 =
// 68, the end of a first slot of 28 + 40 bytes at address 0.
const CorruptCase kCorruptCases[] = {
    {"NeitherMagicNorErased", {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0x10, 0x00}, "Corrupt slot header at 0x00000044"},
    {"SizeAbove996", {'K', 'O', 'V', 'A', 0xFF, 0xFF, 0xE5, 0x03}, "Corrupt slot size 997 at 0x00000044"},
};

class KiteHalCryptoStorageCorruptTest : public ::testing::TestWithParam<CorruptCase> {};

// A second slot header is damaged: the first slot still reads, nothing past the damage is loaded or written.
TEST_P(KiteHalCryptoStorageCorruptTest, IsReportedWithItsAddress) {
    // Static, so that the lambda below can use it without a capture.
    static const uint8_t* bytes;
    bytes = GetParam().bytes;
    run([] {
        uint32_t first = 0;
        ASSERT_EQ(write_key(KiteHalCryptoPartitionMain, 2, 1, 0, pattern(40, 1), &first), KiteHalCryptoStatusOk);
        sim::nwp::common_flash().poke(first + KITE_HAL_CRYPTO_KEY_HEADER_SIZE + 40, bytes, 8);
        KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        // The match lies before the damage, so the scan never has to interpret the broken header.
        EXPECT_EQ(kite_hal_crypto_storage_read(key, KiteHalCryptoKeyTypeAes256, 1), KiteHalCryptoStatusOk);
        // This key does not exist, so the scan runs into the damage. The result is Fail, not
        // NotFound, because what lies beyond cannot be known.
        EXPECT_EQ(kite_hal_crypto_storage_read(key, KiteHalCryptoKeyTypeAes128, 9), KiteHalCryptoStatusFail);
        // Without a usable size the end of the used area is unknown, so a write must refuse
        // instead of choosing a place that may hold data.
        EXPECT_EQ(write_key(KiteHalCryptoPartitionMain, 0, 2, 0, pattern(16, 2)), KiteHalCryptoStatusFail);
        kite_hal_crypto_storage_free(key);
    });
    EXPECT_TRUE(kite_test::log_contains(GetParam().log)) << kite_test::log();
}

// The `what` texts become test names, so they must be unique and contain only characters valid in
// an identifier.
INSTANTIATE_TEST_SUITE_P(Headers, KiteHalCryptoStorageCorruptTest, ::testing::ValuesIn(kCorruptCases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(KiteHalCryptoStorageTest, FullPartitionsAndSizesThatCannotBeStored) {
    run([] {
        // The user partition holds 4095 bytes: three slots of 28 + 996, then no room.
        for(uint32_t id = 0; id < 3; id++)
            ASSERT_EQ(write_key(KiteHalCryptoPartitionUser, 15, id, 0, pattern(996, 1)), KiteHalCryptoStatusOk);
        // 4095 - 3 * 1024 leaves 1023 bytes, one fewer than this slot needs.
        EXPECT_EQ(write_key(KiteHalCryptoPartitionUser, 15, 3, 0, pattern(996, 1)), KiteHalCryptoStatusStorageFull);
        EXPECT_TRUE(kite_test::log_contains("Key exceeds storage limits"));
        // 1023 bytes remain; a plain 990-byte key fits, its wrapped form (992) too, but wrapping a
        // 993-byte key needs 1008: refused before anything is written, nothing past the buffer.
        EXPECT_EQ(write_key(KiteHalCryptoPartitionMain, 15, 1, KiteHalCryptoKeyFlagWrap, pattern(993, 1)),
                  KiteHalCryptoStatusFail);
        // 992 is already a multiple of 16, but HMAC wrapping still adds a block of 16.
        EXPECT_EQ(write_key(KiteHalCryptoPartitionMain, 6, 1, KiteHalCryptoKeyFlagWrap, pattern(992, 1)),
                  KiteHalCryptoStatusFail)
            << "HMAC wrapping of 992 bytes needs 1008";
        EXPECT_EQ(write_key(KiteHalCryptoPartitionMain, 2, 1, KiteHalCryptoKeyFlagWrap, {}), KiteHalCryptoStatusFail);
        EXPECT_TRUE(kite_test::log_contains("Cannot wrap an empty key"));
        // The wrapped form decides whether a key fits: leave 95 bytes, then a 90-byte key (96 wrapped).
        ASSERT_EQ(write_key(KiteHalCryptoPartitionUser, 15, 3, 0, pattern(872, 1)), KiteHalCryptoStatusOk);
        KiteHalCryptoKey* probe = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionUser);
        uint32_t free_at = 0;
        // With size 0 the search needs room for a header only, so it reports where the next slot
        // would start.
        probe->header.size = 0;
        ASSERT_EQ(kite_hal_crypto_storage_find_empty_slot(probe, &free_at), KiteHalCryptoStatusOk);
        kite_hal_crypto_storage_free(probe);
        // free_at is 0x4F84 here. The limit is 0x4FFF, not 0x5000, as the partition counts 4095
        // usable bytes.
        ASSERT_EQ(0x4FFF - free_at - KITE_HAL_CRYPTO_KEY_HEADER_SIZE, 95u);
        EXPECT_EQ(write_key(KiteHalCryptoPartitionUser, 14, 1, KiteHalCryptoKeyFlagWrap, pattern(90, 2)),
                  KiteHalCryptoStatusStorageFull);
        // Runs to 0x5000, so it includes the last byte at 0x4FFF. All of it must still be erased,
        // which shows that not even a header was written before the refusal.
        std::vector<uint8_t> tail(0x5000 - free_at);
        std::memcpy(tail.data(), sim::nwp::common_flash().contents().data() + free_at, tail.size());
        for(uint8_t b : tail) ASSERT_EQ(b, 0xFF) << "nothing written past the partition";
    });
}

TEST(KiteHalCryptoStorageTest, PublicKeysAndCertificateRequestsFromStoredKeys) {
    // Static for the captureless lambda, and it carries the request out to the openssl check after
    // run().
    static std::vector<uint8_t> csr;
    run([] {
        // This private key is never stored itself. The derived slots take its partition and id
        // 0x21 and differ by type. Flags are 0 because both derivations need the plain scalar.
        KiteHalCryptoKey* key =
            make_key(KiteHalCryptoPartitionMain, KiteHalCryptoKeyTypeEcdsaPriv256, 0x21, 0, unhex(kP256Private));
        ASSERT_EQ(kite_hal_crypto_storage_gen_asymmetric_pub_key(key), KiteHalCryptoStatusOk);
        ASSERT_EQ(kite_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Matter Light #1 Mvid:1049 Mpid:8005"),
                  KiteHalCryptoStatusOk);
        KiteHalCryptoKey* back = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        ASSERT_EQ(kite_hal_crypto_storage_read(back, KiteHalCryptoKeyTypeEcdsaPub256, 0x21), KiteHalCryptoStatusOk);
        EXPECT_EQ(hex(back->data, back->header.size), kP256Public);
        ASSERT_EQ(kite_hal_crypto_storage_read(back, KiteHalCryptoKeyTypeCsrDerEcdsa256, 0x21), KiteHalCryptoStatusOk);
        // Copies header.size bytes, not the buffer's capacity, so openssl receives the DER data
        // without trailing bytes.
        csr.assign(back->data, back->data + back->header.size);
        kite_hal_crypto_storage_free(back);
        kite_hal_crypto_storage_free(key);
    });
    std::string out = openssl_req_verify(std::string(csr.begin(), csr.end()), false);
    // A request is signed with the key it describes, so this passes only if the embedded public
    // key and the private key belong together.
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("CN = Matter Light #1 Mvid:1049 Mpid:8005"), std::string::npos) << out;
}

TEST(KiteHalCryptoStorageTest, RandomBytesRetryWhileTheGeneratorIsNotReady) {
    run([] {
        uint8_t a[1024] = {}, b[1024] = {};
        ASSERT_EQ(kite_hal_crypto_storage_gen_random_buf(a, sizeof(a)), KiteHalCryptoStatusOk);
        std::string error;
        // Makes the next nine calls fail. The tenth succeeds, which is still within the attempts
        // the function allows.
        sim::nwp::Nwp::get().arm_fault("sl_si91x_trng_get_random_num", 0xB62, 9, &error);
        ASSERT_EQ(kite_hal_crypto_storage_gen_random_buf(b, 16), KiteHalCryptoStatusOk) << "the tenth attempt";
        EXPECT_NE(std::memcmp(a, b, 16), 0);
        // One more failure uses up all ten attempts, so the error reaches the caller and the log.
        sim::nwp::Nwp::get().arm_fault("sl_si91x_trng_get_random_num", 0xB62, 10, &error);
        EXPECT_EQ(kite_hal_crypto_storage_gen_random_buf(b, 16), KiteHalCryptoStatusFail);
        EXPECT_TRUE(kite_test::log_contains("Failed to get random numbers: 0x00000b62"));
    });
}

TEST(KiteHalCryptoStorageTest, PsaSignsWithAWrappedKeyAtLocationOne) {
    run([] {
        auto priv = unhex(kP256Private), pub = unhex(kP256Public);
        // 32 bytes are enough because a 32-byte key keeps its size when wrapped without HMAC
        // padding.
        uint8_t wrapped[32];
        kite_hal_crypto_wrap_key(32, priv.data(), wrapped);
        // Held until the last PSA call below, so that initialisation and key use form one locked
        // sequence.
        sl_mbedtls_psa_lock();
        ASSERT_EQ(kite_hal_crypto_psa_init(), PSA_SUCCESS);
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_bits(&attributes, 256);
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_SIGN_HASH);
        psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        // PSA keeps the persistence in the low 8 bits and the location above them. 0x100 therefore
        // means a volatile key at location 1, which sends it to the secure-element driver.
        psa_set_key_lifetime(&attributes, 0x00000100);
        psa_key_id_t key = 0;
        // Imports the wrapped bytes, not the scalar. They pass as a P-256 private key because
        // their length is also 32.
        ASSERT_EQ(psa_import_key(&attributes, wrapped, 32, &key), PSA_SUCCESS);
        // The text has 30 characters, so the last two of the 32 signed bytes are zero.
        const uint8_t message[32] = "a message for the wrapped key!";
        // PSA returns ECDSA signatures as raw r and s, 32 bytes each for P-256, not as DER.
        uint8_t signature[64];
        size_t length = 0;
        ASSERT_EQ(
            psa_sign_message(key, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, 32, signature, sizeof(signature), &length),
            PSA_SUCCESS);
        EXPECT_EQ(psa_destroy_key(key), PSA_SUCCESS);
        // Keeps the default lifetime, so this key stays at the local location, outside the driver.
        // The bit size is left unset and PSA takes it from the imported data.
        psa_key_attributes_t public_attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&public_attributes, PSA_KEY_TYPE_ECC_PUBLIC_KEY(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_usage_flags(&public_attributes, PSA_KEY_USAGE_VERIFY_MESSAGE);
        psa_set_key_algorithm(&public_attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        psa_key_id_t verifier = 0;
        ASSERT_EQ(psa_import_key(&public_attributes, pub.data(), pub.size(), &verifier), PSA_SUCCESS);
        // Verifying with the public half of the plain key proves that the signature used the
        // unwrapped scalar. Had the wrapped bytes served as the scalar, this check would fail.
        EXPECT_EQ(psa_verify_message(verifier, PSA_ALG_ECDSA(PSA_ALG_SHA_256), message, 32, signature, length),
                  PSA_SUCCESS);
        psa_destroy_key(verifier);
        sl_mbedtls_psa_unlock();
    });
}

}  // namespace
