// The crypto engine through the SDK and the NWP model: known answers (plain
// and wrapped keys give the same results), wrapped sizes, signatures within
// the room given, argument errors that stop the system, engine errors.
#include "kite_hal_crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kite_hal_crypto_storage.h"
#include "kite_hal_crypto_test_support.h"
#include "nwp.h"
#include "nwp_crypto.h"

using namespace kite_hal_crypto_test;

namespace {

// Runs the crypto calls on a booted HAL whose NWP start_nwp has brought up, and compares what
// comes back with fixed vectors, blob sizes and log text. Bodies that must finish go through
// run(), which boots, executes the lambda and asserts that it completed. Calls that must halt sit
// in kHaltCases and are booted by a parameterized test that expects the opposite outcome. Engine
// failures are produced by arming a fault on the simulated NWP just before the call.
TEST(KiteHalCryptoTest, AesKnownAnswersPlainAndWrapped) {
    run([] {
        struct Case {
            KiteHalCryptoAesMode mode;
            const char *key, *iv, *plain, *cipher;
        } cases[] = {
            // FIPS-197 C.1 and C.3; SP 800-38A F.2.1, F.5.1, F.2.5.
            {KiteHalCryptoAesModeECB, "000102030405060708090a0b0c0d0e0f", nullptr, "00112233445566778899aabbccddeeff",
             "69c4e0d86a7b0430d8cdb78070b4c55a"},
            {KiteHalCryptoAesModeECB, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
             "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
            {KiteHalCryptoAesModeCBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
             "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"},
            {KiteHalCryptoAesModeCTR, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
             "6bc1bee22e409f96e93d7e117393172a", "874d6191b620e3261bef6864990db6ce"},
            {KiteHalCryptoAesModeCBC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
             "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a",
             "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
            // AES-192 (SP 800-38A F.1.3): a 24-byte key wraps into a 32-byte blob.
            {KiteHalCryptoAesModeECB, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", nullptr,
             "6bc1bee22e409f96e93d7e117393172a", "bd334f1d6e45f25ff712a214571fa5cc"},
        };
        for(const auto& c : cases) {
            // ECB rows have a null iv string, which becomes an empty vector here and a null
            // pointer in the calls below.
            auto key = unhex(c.key), iv = c.iv ? unhex(c.iv) : std::vector<uint8_t>(), plain = unhex(c.plain);
            // 32 bytes hold the largest blob in the table: 16-byte keys wrap to 16 bytes, 24-byte
            // and 32-byte keys to 32.
            uint8_t wrapped[32] = {};
            kite_hal_crypto_wrap_key(key.size(), key.data(), wrapped);
            EXPECT_EQ(kite_hal_crypto_wrapped_size(key.size()), key.size() == 16 ? 16u : 32u);
            // Only key.size() bytes of the blob are turned to hex, so both strings have the same
            // length. With a 24-byte key, comparing all 32 blob bytes would differ by length alone
            // and prove nothing.
            EXPECT_NE(hex(wrapped, key.size()), c.key) << "a wrapped key is not the key";
            for(auto wrapping : {KiteHalCryptoWrappingModeOff, KiteHalCryptoWrappingModeOn}) {
                uint8_t* k = wrapping == KiteHalCryptoWrappingModeOn ? wrapped : key.data();
                // The size passed is that of the plain key even when k points to the blob, so the
                // AES-192 row passes 24 with a 32-byte blob.
                KiteHalCryptoAes* aes = kite_hal_crypto_aes_init(c.mode, k, key.size(), wrapping);
                uint8_t out[16], back[16];
                // Fatal on failure, because out would stay uninitialised and the decryption below
                // reads it. The assertion leaves only this lambda.
                ASSERT_TRUE(kite_hal_crypto_aes_encrypt(aes, c.iv ? iv.data() : nullptr, plain.data(), 16, out));
                EXPECT_EQ(hex(out, 16), c.cipher) << c.key << " wrapped " << wrapping;
                ASSERT_TRUE(kite_hal_crypto_aes_decrypt(aes, c.iv ? iv.data() : nullptr, out, 16, back));
                EXPECT_EQ(hex(back, 16), c.plain);
                kite_hal_crypto_aes_deinit(aes);
            }
        }
    });
}

// The length of 112 used with this message excludes the terminating null, which must not be
// hashed.
const char* kMessage112 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(KiteHalCryptoTest, ShaAndHmacKnownAnswers) {
    run([] {
        struct Sha {
            KiteHalCryptoShaMode mode;
            size_t length;
            const char* digest;
        } shas[] = {
            {KiteHalCryptoShaModeSha1, 20, "a49b2446a02c645bf419f995b67091253a04a259"},
            {KiteHalCryptoShaModeSha256, 32, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
            {KiteHalCryptoShaModeSha384, 48,
             "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
            {KiteHalCryptoShaModeSha512, 64,
             "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
             "c7d329eeb6dd26545e96e55b874be909"},
            {KiteHalCryptoShaModeSha244, 28, "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
        };
        for(const auto& s : shas) {
            // Sized for SHA-512, the longest digest in the table.
            uint8_t digest[64];
            // The digest length has to match the mode exactly; the Sha224Into32Bytes case below
            // shows that even a larger room stops the system.
            ASSERT_TRUE(kite_hal_crypto_sha(s.mode, (uint8_t*)kMessage112, 112, digest, s.length));
            EXPECT_EQ(hex(digest, s.length), s.digest);
        }
        // A 64-byte key has no published values: these are Python's hmac module's.
        uint8_t key[64];
        // The key runs from 0x40 at index 0 to 0x7f at index 63.
        for(int i = 0; i < 64; i++) key[i] = (uint8_t)(0x40 + i);
        const char* message = "Test Using Larger Than Block-Size Key - Hash Key First";
        struct Hmac {
            KiteHalCryptoHmacShaMode mode;
            size_t length;
            const char* digest;
        } hmacs[] = {
            {KiteHalCryptoHmacShaModeSha1, 20, "83b1a4a1e725e63331fd44eebe47b330b2114c4f"},
            {KiteHalCryptoHmacShaModeSha256, 32, "0ddf6d3c8a47528a440ca27e7eb47c642b1a7cfad4a576bb39ff62e56de3265a"},
            {KiteHalCryptoHmacShaModeSha384, 48,
             "5ee584594831666353ee9a2fc1e75fd54df9b50750d9aa20e325a87c99c08f5f2436da2888502923a034498b32c59241"},
            {KiteHalCryptoHmacShaModeSha512, 64,
             "80991df36c42be263738bfc287a86ae138163032cc74b20e1ecfda9dd27732aa5179edf13d6094fb144cb41a9a2ff43d"
             "44cbc324ee68450f13be29c7442383fd"},
        };
        for(const auto& h : hmacs) {
            uint8_t wrapped[256] = {};
            // Goes in as the room available and comes back as the size of the blob.
            size_t wrapped_size = sizeof(wrapped);
            kite_hal_crypto_hmac_wrap_key(64, key, h.mode, wrapped, &wrapped_size);
            // A 64-byte key grows to 80 bytes whatever the hash mode, so the caller must leave
            // more room than the key itself takes.
            EXPECT_EQ(wrapped_size, 80u);
            for(auto wrapping : {KiteHalCryptoWrappingModeOff, KiteHalCryptoWrappingModeOn}) {
                bool on = wrapping == KiteHalCryptoWrappingModeOn;
                // Unlike AES, a wrapped HMAC key is passed with the size of its blob, 80 here, and
                // not with the 64 bytes of the plain key.
                KiteHalCryptoHmac* hmac =
                    kite_hal_crypto_hmac_init(h.mode, on ? wrapped : key, on ? wrapped_size : 64, wrapping);
                uint8_t digest[64];
                // 54 is the length of the message without its terminating null.
                ASSERT_TRUE(kite_hal_crypto_hmac_digest(hmac, (uint8_t*)message, 54, digest, h.length));
                EXPECT_EQ(hex(digest, h.length), h.digest) << "wrapped " << on;
                kite_hal_crypto_hmac_deinit(hmac);
            }
        }
        uint8_t wrapped[64];
        size_t size = sizeof(wrapped);
        // A key that is not a multiple of 16 bytes: 20 bytes give a 32-byte blob.
        kite_hal_crypto_hmac_wrap_key(20, key, KiteHalCryptoHmacShaModeSha1, wrapped, &size);
        EXPECT_EQ(size, 32u);
    });
}

// No signature is compared with a fixed value. Each one is checked by verifying it with the
// matching public key, and then by making sure that changed input is refused.
TEST(KiteHalCryptoTest, EcdsaSignsWithPlainAndWrappedKeysWithinTheRoomGiven) {
    run([] {
        // The public keys are uncompressed points, a 04 byte followed by X and Y: 1 + 32 + 32 = 65
        // bytes for P-256 and 1 + 28 + 28 = 57 for P-224.
        struct Curve {
            const char *priv, *pub;
        } curves[] = {
            // RFC 6979 A.2.5 (P-256) and A.2.4 (P-224) key pairs.
            {"c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
             "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2"
             "f1b20c2d7e9f5177a3c294d4462299"},
            {"f220266e1105bfe3083e03ec7a3a654651f45e37167e88600bf257c1",
             "0400cf08da5ad719e42707fa431292dea11244d64fc51610d94b130d6ceeab6f3debe455e3dbf85416f7030cbd94f34f2d"
             "6f232c69f3c1385a"},
        };
        // 31 characters and the terminating null fill the 32 bytes exactly, so the null is part of
        // what is signed.
        const uint8_t input[32] = "thirty-two bytes of test input!";
        for(const auto& c : curves) {
            auto priv = unhex(c.priv), pub = unhex(c.pub);
            uint8_t wrapped[32] = {};
            kite_hal_crypto_wrap_key(priv.size(), priv.data(), wrapped);
            for(auto wrapping : {KiteHalCryptoWrappingModeOff, KiteHalCryptoWrappingModeOn}) {
                for(auto mode :
                    {KiteHalCryptoEcdsaModeSha256, KiteHalCryptoEcdsaModeSha384, KiteHalCryptoEcdsaModeSha512}) {
                    bool on = wrapping == KiteHalCryptoWrappingModeOn;
                    // As with AES, the size stays that of the plain private key, 32 or 28 bytes,
                    // for both wrapping modes.
                    KiteHalCryptoEcdsa* sign =
                        kite_hal_crypto_ecdsa_sign_init(mode, on ? wrapped : priv.data(), priv.size(), wrapping);
                    uint8_t signature[80];
                    // The room on entry and the signature's size on return. 72 is the most a P-256
                    // signature takes in DER: two integers of 2 + 33 bytes and a 2-byte sequence
                    // header.
                    size_t length = 72;
                    ASSERT_TRUE(kite_hal_crypto_ecdsa_sign(sign, input, 32, signature, &length));
                    EXPECT_EQ(signature[0], 0x30) << "DER sequence";
                    EXPECT_LE(length, 72u);
                    KiteHalCryptoEcdsa* verify = kite_hal_crypto_ecdsa_verify_init(mode, pub.data(), pub.size());
                    EXPECT_TRUE(kite_hal_crypto_ecdsa_verify(verify, (uint8_t*)input, 32, signature, length));
                    uint8_t flipped[32];
                    std::memcpy(flipped, input, 32);
                    // One changed bit is enough; verification must then return false and let the
                    // test go on, not stop the system.
                    flipped[0] ^= 1;
                    EXPECT_FALSE(kite_hal_crypto_ecdsa_verify(verify, flipped, 32, signature, length));
                    kite_hal_crypto_ecdsa_deinit(verify);
                    kite_hal_crypto_ecdsa_deinit(sign);
                }
            }
            // A fatal failure inside start_nwp returns from that function only, so this lambda
            // would still run. This ends it after the first curve.
            if(HasFatalFailure()) return;
        }
        // Written by the verifications of the flipped input above. The match includes the color
        // reset sequence between the tag and the text.
        EXPECT_TRUE(kite_test::log_contains("[D][Crypto] \x1b[0mFailed to verify data"));

        // Over a digest (as PSA's driver passes it), and never past the room given.
        auto priv = unhex(curves[0].priv), pub = unhex(curves[0].pub);
        uint8_t digest[32];
        // Has to be the SHA-256 of the same input, since the verification below takes the message
        // and not this digest. It succeeds only if the digest was signed as given, without being
        // hashed again.
        ASSERT_TRUE(kite_hal_crypto_sha(KiteHalCryptoShaModeSha256, (uint8_t*)input, 32, digest, 32));
        KiteHalCryptoEcdsa* sign = kite_hal_crypto_ecdsa_sign_init(KiteHalCryptoEcdsaModeSha256, priv.data(), 32,
                                                                   KiteHalCryptoWrappingModeOff);
        uint8_t signature[80];
        size_t length = 72;
        ASSERT_TRUE(kite_hal_crypto_ecdsa_sign_digest(sign, digest, 32, signature, &length));
        KiteHalCryptoEcdsa* verify = kite_hal_crypto_ecdsa_verify_init(KiteHalCryptoEcdsaModeSha256, pub.data(), 65);
        EXPECT_TRUE(kite_hal_crypto_ecdsa_verify(verify, (uint8_t*)input, 32, signature, length));
        // Overwrites the earlier valid signature too, so a write to any of the 80 bytes shows up.
        std::memset(signature, 0xEE, sizeof(signature));
        // Far too little for a signature. The call must return false, leave the length at 8 and
        // not even fill the 8 bytes it was offered.
        length = 8;
        EXPECT_FALSE(kite_hal_crypto_ecdsa_sign(sign, input, 32, signature, &length));
        EXPECT_EQ(length, 8u);
        for(uint8_t b : signature) EXPECT_EQ(b, 0xEE) << "nothing written past the room";
        kite_hal_crypto_ecdsa_deinit(verify);
        kite_hal_crypto_ecdsa_deinit(sign);
    });
}

TEST(KiteHalCryptoTest, EngineErrorsAreLoggedAndReturned) {
    run([] {
        uint8_t key[16] = {}, block[16] = {}, out[16];
        std::string error;
        // The named engine call fails with the given status for the given number of times, here
        // once with 0x1234.
        sim::nwp::Nwp::get().arm_fault("sl_si91x_aes", 0x1234, 1, &error);
        KiteHalCryptoAes* aes =
            kite_hal_crypto_aes_init(KiteHalCryptoAesModeECB, key, 16, KiteHalCryptoWrappingModeOff);
        // An engine error in AES or SHA is returned to the caller, whereas a failed key wrap stops
        // the system (see WrapFailure).
        EXPECT_FALSE(kite_hal_crypto_aes_encrypt(aes, nullptr, block, 16, out));
        EXPECT_TRUE(kite_test::log_contains("AES encryption failed, Error Code : 0x00001234"));
        // The same handle is used again: a failed operation does not spoil it.
        EXPECT_TRUE(kite_hal_crypto_aes_encrypt(aes, nullptr, block, 16, out)) << "one failure only";
        kite_hal_crypto_aes_deinit(aes);
        sim::nwp::Nwp::get().arm_fault("sl_si91x_sha", 0x21, 1, &error);
        uint8_t digest[20];
        EXPECT_FALSE(kite_hal_crypto_sha(KiteHalCryptoShaModeSha1, block, 16, digest, 20));
        // The status is logged with eight hex digits, so 0x21 appears as 0x00000021.
        EXPECT_TRUE(kite_test::log_contains("Failed, Error Code : 0x00000021"));
    });
}

// The device key belongs to the board directory: the same blob after a restart, another on another board.
TEST(KiteHalCryptoTest, WrappedKeysBelongToTheirBoard) {
    // Static, so that the lambda can use the paths without capturing them. The process id in the
    // names keeps test processes that run at the same time apart.
    static std::string a, b;
    a = std::filesystem::temp_directory_path() / ("tovi-crypto-a-" + std::to_string(::getpid()));
    b = std::filesystem::temp_directory_path() / ("tovi-crypto-b-" + std::to_string(::getpid()));
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    run([] {
        uint8_t key[32] = {1, 2, 3}, first[32], again[32], other[32];
        std::string error;
        ASSERT_TRUE(sim::nwp::attach_crypto_storage(a, &error)) << error;
        kite_hal_crypto_wrap_key(32, key, first);
        // Attaching the same directory again stands for the restart. The blob must come out
        // identical, so the device key has to be read back and not made anew.
        ASSERT_TRUE(sim::nwp::attach_crypto_storage(a, &error)) << error;
        kite_hal_crypto_wrap_key(32, key, again);
        // Only the directory changes; the key and the call stay the same, so a different blob can
        // only come from the device key.
        ASSERT_TRUE(sim::nwp::attach_crypto_storage(b, &error)) << error;
        kite_hal_crypto_wrap_key(32, key, other);
        EXPECT_EQ(hex(first, 32), hex(again, 32));
        EXPECT_NE(hex(first, 32), hex(other, 32));
    });
    // Replaces board b's device key with five bytes. Attaching must then fail and name the file;
    // quietly making a new key would leave the blobs wrapped earlier on that board unusable.
    std::ofstream(b + "/nwp-device-key.bin", std::ios::trunc) << "short";
    std::string error;
    EXPECT_FALSE(sim::nwp::attach_crypto_storage(b, &error));
    EXPECT_NE(error.find("nwp-device-key.bin"), std::string::npos) << error;
    // Reached even after failed checks: EXPECT does not return, and an ASSERT in the lambda or in
    // run() leaves only that function.
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

// One call that must stop the system. The body is a plain function pointer, so its lambda cannot
// capture anything, and the report is a piece of text the log must contain afterwards.
struct HaltCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* what;
    void (*body)();
    const char* report;
};

// Each body is expected not to return, so none of them checks a result or releases its handle.
const HaltCase kHaltCases[] = {
    {"CbcWithoutIv",
     [] {
         uint8_t key[16] = {}, block[16] = {}, out[16];
         KiteHalCryptoAes* aes =
             kite_hal_crypto_aes_init(KiteHalCryptoAesModeCBC, key, 16, KiteHalCryptoWrappingModeOff);
         kite_hal_crypto_aes_encrypt(aes, nullptr, block, 16, out);
     },
     "kite_check failed"},
    {"Aes1408Bytes",
     [] {
         // 1408 is 88 whole blocks of 16 bytes, so the amount is refused and not its alignment.
         // Static storage keeps the 2816 bytes of data off the test thread's stack.
         static uint8_t key[16], block[1408], out[1408];
         KiteHalCryptoAes* aes =
             kite_hal_crypto_aes_init(KiteHalCryptoAesModeECB, key, 16, KiteHalCryptoWrappingModeOff);
         kite_hal_crypto_aes_encrypt(aes, nullptr, block, 1408, out);
     },
     "kite_check failed"},
    {"Sha224Into32Bytes",
     [] {
         // A SHA-224 digest has 28 bytes; asking for 32 is an error, not a request for padding.
         uint8_t msg[4] = {}, digest[32];
         kite_hal_crypto_sha(KiteHalCryptoShaModeSha244, msg, 4, digest, 32);
     },
     "kite_check failed"},
    {"AesKeyOf20Bytes",
     [] {
         // AES keys have 16, 24 or 32 bytes. This case has its own crash text, so it expects that
         // instead of a failed check.
         uint8_t key[20] = {};
         kite_hal_crypto_aes_init(KiteHalCryptoAesModeECB, key, 20, KiteHalCryptoWrappingModeOff);
     },
     "Invalid key size"},
    {"RandomOf0Bytes",
     [] {
         // One byte only because an array cannot be empty; the size passed is 0.
         uint8_t buf[1];
         kite_hal_crypto_storage_gen_random_buf(buf, 0);
     },
     "kite_check failed"},
    {"RandomOf1025Bytes",
     [] {
         static uint8_t buf[1025];
         kite_hal_crypto_storage_gen_random_buf(buf, sizeof(buf));
     },
     "kite_check failed"},
    {"WrapFailure",
     [] {
         std::string error;
         // Armed inside the body, after boot and start_nwp, so that the wrap below is the call
         // that meets it.
         sim::nwp::Nwp::get().arm_fault("sl_si91x_wrap", 0x33, 1, &error);
         uint8_t key[16] = {}, wrapped[16];
         kite_hal_crypto_wrap_key(16, key, wrapped);
     },
     "Failed to wrap key"},
};

// Holds no state; it only gives the parameterized test its HaltCase.
class KiteHalCryptoHaltTest : public ::testing::TestWithParam<HaltCase> {};

// Each case in a process of its own: the system stops in it.
TEST_P(KiteHalCryptoHaltTest, StopsTheSystem) {
    const HaltCase& c = GetParam();
    // Boots directly and does not use run(), which would assert that the body finished. Capturing
    // the parameter by reference works because it outlives the test.
    kite_hal_test::boot(kite_hal_test::Init::Full, [&c] {
        start_nwp();
        c.body();
    });
    EXPECT_EQ(kite_hal_test::run(), sim::RunResult::Halted);
    // Shows that the body never came back from its last call.
    EXPECT_FALSE(kite_hal_test::done());
    EXPECT_TRUE(kite_test::log_contains(c.report)) << kite_test::log();
}

// Names each instance after its case, for example StopsTheSystem/CbcWithoutIv, so a failure shows
// the case and not an index.
INSTANTIATE_TEST_SUITE_P(ArgumentErrors, KiteHalCryptoHaltTest, ::testing::ValuesIn(kHaltCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
