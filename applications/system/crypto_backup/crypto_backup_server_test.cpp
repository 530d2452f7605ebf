// The backup server on channel 6 with the intercom service and a host model
// on the wire, in virtual time: reading the whole key area, writing blocks,
// wiping, and refusing what a host must not send.
#include "crypto_backup_server.h"

#include <gtest/gtest.h>

#include <cstring>

#include "harbor.h"
#include "intercom.h"
#include "intercom_test_support.h"
#include "intercom_wire_crypto_backup_vectors.h"
#include "kite_hal.h"
#include "kite_hal_crypto.h"
#include "kite_hal_crypto_storage.h"
#include "kite_hal_crypto_test_support.h"
#include "kite_kernel.h"
#include "kite_record.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "nwp.h"
#include "nwp_crypto.h"
#include "sim/board.h"
#include "sim/sim.h"

namespace {

using kite_test::kMs;
using kite_test::kSecond;

// Plays the host against the running server. The fixture boots the firmware, then a test sends raw
// frames through exchange, which advances virtual time until the answers are in and returns them
// as Event values. Flash contents are set and inspected directly in the simulator, so what the
// server answers and what it did are checked separately. Work that has to run on a firmware thread
// goes through on_device, which passes it in globals to the polling thread device_steps. The wire
// vector test needs no boot, as it only compares byte layouts.
int g_wifi_stand_in;
// A firmware-side step the host asks for, and its outcome.
std::function<bool()> g_device_step;
// Set after the result is stored, so g_step_ok may be read once this is true.
bool g_step_done = false;
bool g_step_ok = false;

// Polls for a step once per virtual millisecond and never ends. The step is cleared before it is
// reported done, so the test can hand over the next one without having it erased here.
int32_t device_steps(void*) {
    for(;;) {
        if(g_device_step) {
            g_step_ok = g_device_step();
            g_device_step = nullptr;
            g_step_done = true;
        }
        // Gives up the processor between polls; a loop without a delay would keep virtual time
        // from advancing.
        kite_delay_ms(1);
    }
    return 0;
}

// One decoded answer, with the time at which the host received it, so that the gaps between blocks
// can be measured.
struct Event {
    uint32_t cmd = 0, address = 0, data_size = 0;
    std::vector<uint8_t> data;
    uint64_t at_ns = 0;
};

// Builds a frame of 12 header bytes and 512 data bytes, 524 in all. data_size is written as given
// and not derived from data, so a test can claim a size that the frame does not carry.
std::vector<uint8_t> encode(uint32_t cmd, uint32_t address, uint32_t data_size, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> out(CRYPTO_BACKUP_EVENT_SIZE, 0);
    std::memcpy(out.data(), &cmd, 4);
    std::memcpy(out.data() + 4, &address, 4);
    std::memcpy(out.data() + 8, &data_size, 4);
    // Data beyond 512 bytes is cut off and missing data stays zero, so the frame length never
    // changes.
    if(!data.empty()) std::memcpy(out.data() + 12, data.data(), std::min<size_t>(data.size(), CRYPTO_BACKUP_DATA_SIZE));
    return out;
}

// The firmware's event struct reads the wire vectors' fields, and the test's encoder writes them.
TEST(CryptoBackupWire, VectorsDecodeIntoTheEvent) {
    for(const IntercomWireCryptoBackupVector& v : INTERCOM_WIRE_CRYPTO_BACKUP_VECTORS) {
        std::vector<uint8_t> data(CRYPTO_BACKUP_DATA_SIZE);
        // The pattern counts up from data0 and wraps at 256, which makes each data byte
        // predictable from its index.
        for(size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(v.data0 + i);
        std::vector<uint8_t> bytes = encode(v.cmd, v.address, v.data_size, data);
        // 16 bytes cover the three 32-bit fields and the first four data bytes.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), std::vector<uint8_t>(v.head, v.head + 16))
            << v.name;
        CryptoBackupEvent event;
        std::memcpy(&event, bytes.data(), sizeof(event));
        EXPECT_EQ(event.cmd, v.cmd) << v.name;
        EXPECT_EQ(event.address, v.address) << v.name;
        EXPECT_EQ(event.data_size, v.data_size) << v.name;
        // Index 3 is the last data byte inside the 16 compared above. A match shows that data
        // starts at offset 12 in the struct, with no padding before it.
        EXPECT_EQ(event.data[3], (uint8_t)(v.data0 + 3)) << v.name;
    }
}

// Boots a firmware with the intercom service, the backup server and a thread for device steps, and
// connects a host model to it. Tests should go through exchange and on_device, which keep the
// counting and the waiting in one place.
class CryptoBackupSystem : public testing::Test {
protected:
    // The order matters: early HAL setup comes before any thread starts, and the host must be in
    // sync before a test sends its first frame.
    void SetUp() override {
        kite_test::boot([] {
            kite_hal_init_early();
            kite_thread_start(kite_thread_alloc_ex("Start", 4096, start_thread, nullptr));
        });
        board_ = &sim::board::Board::setup();
        host_ = new intercom_test::Host(*board_);
        ASSERT_TRUE(reached([this] { return host_->in_sync(); }));
        kite_test::run_for(150 * kMs);
    }

    // The "wifi" record is created before the server starts, because each command thread opens it.
    // The service and hook tables are static, so they stay valid after this thread has returned.
    static int32_t start_thread(void*) {
        kite_hal_init();
        kite_hal_crypto_test::start_nwp();
        kite_record_create("wifi", &g_wifi_stand_in);
        static const HarborInternalApplication services[] = {{intercom_srv, "IntercomSrv", "intercom", 2048}};
        static const HarborInternalOnStartHook hooks[] = {crypto_backup_server_init};
        harbor_start(services, 1, hooks, 1);
        kite_thread_start(kite_thread_alloc_ex("Steps", 4096, device_steps, nullptr));
        return 0;
    }

    // Advances virtual time until the condition holds, for at most 20 virtual seconds by default.
    // On a timeout the firmware log is printed with the failure, and the returned false lets a
    // caller stop.
    bool reached(const std::function<bool()>& done, uint64_t limit_ns = 20 * kSecond) {
        sim::RunResult result = kite_test::run_until(done, limit_ns);
        EXPECT_EQ(result, sim::RunResult::Done) << kite_test::log();
        return result == sim::RunResult::Done;
    }

    // Decodes everything received on the channel since the start, on each call. Callers that want
    // only the new answers have to remember the earlier count, as exchange does.
    std::vector<Event> events() {
        std::vector<Event> out;
        for(const auto& frame : host_->received()) {
            if(frame.channel != IntercomChannelCryptoBackup) continue;
            Event e;
            EXPECT_EQ(frame.data.size(), CRYPTO_BACKUP_EVENT_SIZE);
            // The expectation above does not stop the test, so a frame too short for the header is
            // skipped before its fields are copied.
            if(frame.data.size() < 12) continue;
            std::memcpy(&e.cmd, frame.data.data(), 4);
            std::memcpy(&e.address, frame.data.data() + 4, 4);
            std::memcpy(&e.data_size, frame.data.data() + 8, 4);
            e.data.assign(frame.data.begin() + 12, frame.data.end());
            e.at_ns = frame.at_ns;
            out.push_back(e);
        }
        return out;
    }

    /** Sends one frame and waits for `count` more events. */
    std::vector<Event> exchange(const std::vector<uint8_t>& frame, size_t count) {
        size_t before = events().size();
        host_->send(IntercomChannelCryptoBackup, frame);
        EXPECT_TRUE(reached([&] { return events().size() >= before + count; }));
        // The extra 50 ms is longer than the gap between blocks, so an unwanted additional answer
        // would arrive in time to fail the count below.
        kite_test::run_for(50 * kMs);
        std::vector<Event> all = events();
        EXPECT_EQ(all.size(), before + count) << "no more answers than expected";
        return std::vector<Event>(all.begin() + (long)before, all.end());
    }

    /** Runs `step` on a firmware thread and returns its result. */
    bool on_device(std::function<bool()> step) {
        // Reset before the step is handed over; otherwise the true left by an earlier step would
        // end the wait at once and return the old result.
        g_step_done = false;
        g_device_step = std::move(step);
        EXPECT_TRUE(reached([] { return g_step_done; }));
        return g_step_ok;
    }

    sim::board::Board* board_ = nullptr;
    intercom_test::Host* host_ = nullptr;
};

TEST_F(CryptoBackupSystem, ReadSendsAskThenFortyBlocksTenMsApart) {
    std::vector<uint8_t> image(CRYPTO_BACKUP_FLASH_SIZE);
    // i * 7 alone repeats every 256 bytes, which would make all blocks equal. Adding i >> 9 shifts
    // each block by one: block 0 starts with 0 and block 1 with 1, so a swapped or repeated block
    // is noticed.
    for(size_t i = 0; i < image.size(); i++) image[i] = (uint8_t)(i * 7 + (i >> 9));
    sim::nwp::common_flash().poke(0, image.data(), image.size());
    // 41 answers are one Ask and 40 blocks.
    std::vector<Event> answer = exchange(encode(CryptoBackupCmdRead, 0, 0), 41);
    ASSERT_EQ(answer.size(), 41u);
    EXPECT_EQ(answer[0].cmd, (uint32_t)CryptoBackupCmdAsk);
    EXPECT_EQ(answer[0].data_size, 0u);
    for(size_t i = 1; i < answer.size(); i++) {
        EXPECT_EQ(answer[i].cmd, (uint32_t)CryptoBackupCmdRead);
        EXPECT_EQ(answer[i].address, 0u) << "the host counts blocks";
        EXPECT_EQ(answer[i].data_size, CRYPTO_BACKUP_DATA_SIZE);
        EXPECT_EQ(answer[i].data,
                  std::vector<uint8_t>(image.begin() + (long)(i - 1) * 512, image.begin() + (long)i * 512))
            << "block " << i - 1;
        // Starts with the second block, so the interval between Ask and the first block is not
        // measured.
        if(i > 1) {
            EXPECT_GE(answer[i].at_ns - answer[i - 1].at_ns, 10 * kMs);
        }
    }
}

TEST_F(CryptoBackupSystem, WipeWriteAndReadBack) {
    // Starting from zeros makes the wipe prove itself, since each byte has to change to 0xFF.
    std::vector<uint8_t> image(CRYPTO_BACKUP_FLASH_SIZE, 0x00);
    sim::nwp::common_flash().poke(0, image.data(), image.size());
    EXPECT_EQ(exchange(encode(CryptoBackupCmdUserDataWipe, 0, 0), 1)[0].cmd, (uint32_t)CryptoBackupCmdAsk);
    for(uint8_t b : sim::nwp::common_flash().contents()) ASSERT_EQ(b, 0xFF);
    std::vector<uint8_t> block(512);
    for(size_t i = 0; i < block.size(); i++) block[i] = (uint8_t)i;
    // 19968 is 39 * 512, the last block of the area and the highest address at which 512 bytes
    // still fit.
    EXPECT_EQ(exchange(encode(CryptoBackupCmdWrite, 19968, 512, block), 1)[0].cmd, (uint32_t)CryptoBackupCmdAsk);
    const auto& flash = sim::nwp::common_flash().contents();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin() + 19968));
    // Programming only clears bits: a second, different write does not read back.
    std::vector<uint8_t> other(512, 0xFF);
    // Writing 0xFF asks for bits to be set, which programming cannot do. The old block stays, the
    // read-back differs and the server answers Nack.
    EXPECT_EQ(exchange(encode(CryptoBackupCmdWrite, 19968, 512, other), 1)[0].cmd, (uint32_t)CryptoBackupCmdNack);
    std::vector<Event> read = exchange(encode(CryptoBackupCmdRead, 0, 0), 41);
    // The last event is block 39, unchanged by the refused write. Below, index 1 is block 0,
    // because index 0 holds the Ask.
    EXPECT_EQ(read.back().data, block);
    EXPECT_EQ(read[1].data, std::vector<uint8_t>(512, 0xFF));
}

// The write cases sit on the limits: 20000 + 512 ends 32 bytes past the area, 513 is one byte too
// long, 20480 is the first address outside, and 0x10004 would pass as 4 if it were cut to 16 bits.
TEST_F(CryptoBackupSystem, RefusesWhatAHostMustNotSend) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        uint32_t answer;
        const char* log;
    } cases[] = {
        {"unknown command", encode(9, 0, 0), (uint32_t)CryptoBackupCmdError, "Unknown command: 9"},
        {"write past the end", encode(CryptoBackupCmdWrite, 20000, 512), CryptoBackupCmdNack, "refused"},
        {"write of 0x10004 bytes", encode(CryptoBackupCmdWrite, 0, 0x10004), CryptoBackupCmdNack, "refused"},
        {"write of 513 bytes", encode(CryptoBackupCmdWrite, 0, 513), CryptoBackupCmdNack, "refused"},
        {"write at 20480", encode(CryptoBackupCmdWrite, 20480, 1), CryptoBackupCmdNack, "refused"},
        {"short frame", std::vector<uint8_t>(10, 0), (uint32_t)CryptoBackupCmdError, "Frame of 10 bytes refused"},
        {"empty frame", {}, (uint32_t)CryptoBackupCmdError, "Frame of 0 bytes refused"},
        {"long frame", std::vector<uint8_t>(600, 1), (uint32_t)CryptoBackupCmdError, "Frame of 600 bytes refused"},
    };
    // The cases run on one boot, so each answer also shows that the server still works after the
    // refusals before it.
    for(const auto& c : cases) {
        std::vector<Event> answer = exchange(c.frame, 1);
        ASSERT_EQ(answer.size(), 1u) << c.what;
        EXPECT_EQ(answer[0].cmd, c.answer) << c.what;
        EXPECT_TRUE(kite_test::log_contains(c.log)) << c.what;
    }
    // The refused writes carried zeros, so a byte programmed by mistake would read 0x00 here.
    for(uint8_t b : sim::nwp::common_flash().contents()) ASSERT_EQ(b, 0xFF) << "nothing written";
}

// With the first flash read failing, Ask has already gone out and no block follows it. The host
// has to accept Nack in place of a block, and exchange confirms that nothing comes after.
TEST_F(CryptoBackupSystem, AReadErrorEndsTheCopyWithNack) {
    std::string error;
    ASSERT_TRUE(sim::nwp::Nwp::get().arm_fault("sl_si91x_command_to_read_common_flash", 0x21, 1, &error));
    std::vector<Event> answer = exchange(encode(CryptoBackupCmdRead, 0, 0), 2);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].cmd, (uint32_t)CryptoBackupCmdAsk);
    EXPECT_EQ(answer[1].cmd, (uint32_t)CryptoBackupCmdNack);
    EXPECT_TRUE(kite_test::log_contains("Failed to read from NWP flash: 0x00000021"));
}

// Backup, wipe, restore through the channel as the host tool does it: a wrapped key still signs.
TEST_F(CryptoBackupSystem, ARestoredWrappedKeyStillSigns) {
    ASSERT_TRUE(on_device([] {
        KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        key->header.type = KiteHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = 0x42;
        // The flags stay 0 while the data is the plain private key from which the public key is
        // made. The wrap flag is set only afterwards, so that the write stores the private key
        // wrapped.
        key->header.flags = 0;
        key->header.size = 32;
        for(int i = 0; i < 32; i++) key->data[i] = (uint8_t)(i + 1);
        bool ok = kite_hal_crypto_storage_gen_asymmetric_pub_key(key) == KiteHalCryptoStatusOk;
        key->header.flags = KiteHalCryptoKeyFlagWrap;
        // The write is skipped if making the public key failed, and the key is freed either way.
        ok = ok && kite_hal_crypto_storage_write(key) == KiteHalCryptoStatusOk;
        kite_hal_crypto_storage_free(key);
        return ok;
    }));
    std::vector<Event> read = exchange(encode(CryptoBackupCmdRead, 0, 0), 41);
    std::vector<uint8_t> image;
    // Starts at 1 to leave out the Ask. Joining the blocks in order of arrival rebuilds the image,
    // since the events carry no address.
    for(size_t i = 1; i < read.size(); i++) image.insert(image.end(), read[i].data.begin(), read[i].data.end());
    ASSERT_EQ(image.size(), CRYPTO_BACKUP_FLASH_SIZE);
    // The wipe is needed before the restore because programming only clears bits. It also ensures
    // that the keys used for signing below come from the image.
    ASSERT_EQ(exchange(encode(CryptoBackupCmdUserDataWipe, 0, 0), 1)[0].cmd, (uint32_t)CryptoBackupCmdAsk);
    for(uint32_t block = 0; block < CRYPTO_BACKUP_READ_EVENTS; block++) {
        std::vector<uint8_t> data(image.begin() + block * 512, image.begin() + (block + 1) * 512);
        // Each block is acknowledged before the next is sent, and the first refusal ends the test,
        // as a partly restored image would prove nothing.
        ASSERT_EQ(exchange(encode(CryptoBackupCmdWrite, block * 512, 512, data), 1)[0].cmd,
                  (uint32_t)CryptoBackupCmdAsk)
            << "block " << block;
    }
    EXPECT_TRUE(on_device([] {
        KiteHalCryptoKey* priv = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        KiteHalCryptoKey* pub = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        // Both keys are looked up by the type and id used before the backup, so the headers have
        // to survive the restore as well as the data.
        bool ok = kite_hal_crypto_storage_read(priv, KiteHalCryptoKeyTypeEcdsaPriv256, 0x42) == KiteHalCryptoStatusOk &&
                  kite_hal_crypto_storage_read(pub, KiteHalCryptoKeyTypeEcdsaPub256, 0x42) == KiteHalCryptoStatusOk;
        if(ok) {
            // The text is shorter than the array, and the rest of the 32 bytes is zero.
            const uint8_t message[32] = "signed after a restore";
            // The stored private key is in wrapped form, so signing has to be told; used as a
            // plain key, the same bytes would not match the public key.
            KiteHalCryptoEcdsa* sign = kite_hal_crypto_ecdsa_sign_init(KiteHalCryptoEcdsaModeSha256, priv->data, 32,
                                                                       KiteHalCryptoWrappingModeOn);
            uint8_t signature[72];
            // Passes the buffer's capacity in and the signature's actual length out; the
            // verification below uses the latter.
            size_t length = sizeof(signature);
            ok = kite_hal_crypto_ecdsa_sign(sign, message, 32, signature, &length);
            kite_hal_crypto_ecdsa_deinit(sign);
            KiteHalCryptoEcdsa* verify = kite_hal_crypto_ecdsa_verify_init(KiteHalCryptoEcdsaModeSha256, pub->data, 65);
            // Verification uses the restored public key, so it succeeds only if both halves came
            // back intact. It is skipped after a failed signing, while both contexts are released
            // in either case.
            ok = ok && kite_hal_crypto_ecdsa_verify(verify, (uint8_t*)message, 32, signature, (uint16_t)length);
            kite_hal_crypto_ecdsa_deinit(verify);
        }
        kite_hal_crypto_storage_free(priv);
        kite_hal_crypto_storage_free(pub);
        return ok;
    }));
}

}  // namespace
