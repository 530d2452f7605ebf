/**
 * Key storage and NVM store figures (prints a table):
 *
 * - the flash object store alone on the flash model (no chip): write and read
 *   latency in host time for 16, 100 and 4092-byte objects (mean, and worst,
 *   which includes the page repacks a write triggers), host throughput, and
 *   how many flash bytes a written byte costs in the simulated flash;
 * - the crypto engine through the SDK and the NWP model on the simulated
 *   chip: a wrapped P-256 key generated with its public key and CSR stored,
 *   an engine signature and a verification, in simulated time (the NWP's
 *   documented durations) and host time per operation.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kite_hal.h"
#include "kite_hal_crypto.h"
#include "kite_hal_crypto_storage.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "nvm3/nvm3.h"
#include "radio/sl_device.h"
#include "radio/sl_si91x_flash.h"
#include "sim/board.h"
#include "sim/flash_model.h"
#include "sim/sim.h"

// Times the flash object store directly on a flash model, then the crypto engine through the SDK
// inside simulated firmware. The first half runs entirely on the host side of main: it writes and
// reads back objects in a loop and prints one row per size. The second half boots the chip, lets a
// firmware thread add up timings in g_figures, and runs simulated time until that thread raises
// g_done. Only then does main divide the sums by the round count and print them. The store's lock
// hooks are empty here.
extern "C" void nvm3_lockBegin(void) {}
extern "C" void nvm3_lockEnd(void) {}

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The store's callbacks return an Ecode_t where 0 is success, so every flash status other than Ok
// becomes the same flash error.
Ecode_t status_of(sim::flash::FlashStatus s) { return s == sim::flash::FlashStatus::Ok ? 0 : ECODE_NVM3_ERR_FLASH; }

// Adapter from the store's read, write and erase callbacks to the flash model, which arrives as
// the context pointer given in nvm3_Init_t. The erase callback gets only an address, so its fixed
// 4096 must equal the page size passed to both the model and nvm3_open.
const nvm3_HalHandle_t kHal = {
    [](void* c, uint32_t a, void* d, size_t n) {
        return status_of(static_cast<sim::flash::FlashModel*>(c)->read(a, d, n));
    },
    [](void* c, uint32_t a, const void* d, size_t n) {
        return status_of(static_cast<sim::flash::FlashModel*>(c)->program(a, d, n));
    },
    [](void* c, uint32_t a) { return status_of(static_cast<sim::flash::FlashModel*>(c)->erase(a, 4096)); },
};

void nvm_table() {
    std::printf("NVM store on the flash model (40960 bytes, ten 4096-byte pages), host time per operation\n");
    std::printf("%8s %8s %12s %12s %12s %12s %14s %12s\n", "size", "writes", "write mean", "write worst", "read mean",
                "read worst", "write MB/s", "flash B/B");
    for(uint32_t size : {16u, 100u, 4092u}) {
        // A fresh model for each size keeps one row's wear and contents out of the next. 0xA000
        // bytes is 40960, or ten pages of 4096.
        sim::flash::FlashModel flash({0x083F5000u, 0xA000u, 4096u});
        static nvm3_Handle_t handle;
        nvm3_Init_t init = {&kHal, &flash, 0x083F5000u, 0xA000u, 4096u};
        nvm3_open(&handle, &init);
        std::vector<uint8_t> data(size, 0x5A), back(size);
        // Enough keys to keep the store busy, few enough to fit: every page is repacked many times.
        uint32_t keys = size == 4092 ? 4 : 40;
        int writes = size == 4092 ? 2000 : 20000;
        double total = 0, worst = 0, read_total = 0, read_worst = 0;
        // Sampled after nvm3_open, so flash work done while opening is not charged to the writes.
        uint64_t steps_before = flash.steps();
        for(int i = 0; i < writes; i++) {
            // Keys are rewritten in rotation, and this byte makes each rewrite differ from the
            // value the key already holds: with 40 keys, key 0 receives 0, then 40, then 80.
            data[0] = (uint8_t)i;
            auto start = Clock::now();
            if(nvm3_writeData(&handle, (uint32_t)i % keys, data.data(), size) != ECODE_NVM3_OK) {
                std::printf("write failed at %d\n", i);
                return;
            }
            double us = us_since(start);
            total += us;
            worst = std::max(worst, us);
            start = Clock::now();
            nvm3_readData(&handle, (uint32_t)i % keys, back.data(), size);
            us = us_since(start);
            read_total += us;
            read_worst = std::max(read_worst, us);
        }
        // Each step of the model is counted as four flash bytes. For example, 50 steps spent on
        // one 100-byte write would give 200 / 100 = 2.00 in the last column.
        double flash_bytes = double(flash.steps() - steps_before) * 4.0;
        // Bytes divided by microseconds is already MB/s: 20000 writes of 100 bytes in 40000 us
        // print as 50.00. Only write time enters that figure, since the reads are summed
        // separately.
        std::printf("%8u %8d %10.2fus %10.2fus %10.2fus %10.2fus %14.2f %12.2f\n", size, writes, total / writes, worst,
                    read_total / writes, read_worst, double(size) * writes / total,
                    flash_bytes / (double(size) * writes));
    }
}

// Sums over all rounds, not averages; main divides them. Host time is in milliseconds for key
// generation but in microseconds for signing and verifying.
struct CryptoFigures {
    double gen_sim_ms = 0, gen_host_ms = 0, sign_sim_ms = 0, sign_host_us = 0, verify_sim_ms = 0, verify_host_us = 0;
    int rounds = 0;
} g_figures;

bool g_done = false;

// Firmware thread that brings up the HAL and the NWP, then runs the rounds. Each round creates and
// stores a key, signs with it and verifies with the stored public key. If the NWP fails to start
// it still sets g_done, so main stops waiting and prints zeros for 0 rounds.
int32_t crypto_thread(void*) {
    kite_hal_init();
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
    config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    config.boot_config.tcp_ip_feature_bit_map = 0x80000001;
    if(sl_wifi_init(&config, nullptr, nullptr) != SL_STATUS_OK) {
        std::printf("the NWP did not start\n");
        g_done = true;
        return 0;
    }
    const int rounds = 20;
    uint8_t message[32] = "benchmark message";
    for(int i = 0; i < rounds; i++) {
        // Both clocks are read around the same calls: the simulated one shows what the operation
        // costs on the chip, the host one what it costs to simulate.
        uint64_t sim_start = sim::now_ns();
        auto host_start = Clock::now();
        KiteHalCryptoKey* key = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        key->header.type = KiteHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = (uint32_t)i;
        key->header.flags = 0;
        key->header.size = 32;
        kite_hal_crypto_storage_gen_random_buf(key->data, 32);
        kite_hal_crypto_storage_gen_asymmetric_pub_key(key);
        kite_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Matter Light #1 Mvid:1049 Mpid:8005");
        // The flags stay 0 while the public key and CSR are derived from key->data; the wrap flag
        // is set only for the final write.
        key->header.flags = KiteHalCryptoKeyFlagWrap;
        kite_hal_crypto_storage_write(key);
        g_figures.gen_sim_ms += double(sim::now_ns() - sim_start) / 1e6;
        g_figures.gen_host_ms += us_since(host_start) / 1000.0;

        KiteHalCryptoKey* pub = kite_hal_crypto_storage_alloc(KiteHalCryptoPartitionMain);
        // The public key is fetched under the same id as the private key, with the type telling
        // the two apart. This read and the context setup below lie outside the timed spans.
        kite_hal_crypto_storage_read(pub, KiteHalCryptoKeyTypeEcdsaPub256, (uint32_t)i);
        KiteHalCryptoEcdsa* sign =
            kite_hal_crypto_ecdsa_sign_init(KiteHalCryptoEcdsaModeSha256, key->data, 32, KiteHalCryptoWrappingModeOn);
        // 72 bytes is the largest DER-encoded P-256 signature: 2 for the sequence header plus
        // twice 2 + 33 for the integers. length starts as this capacity and is passed on to the
        // verification after signing.
        uint8_t signature[72];
        size_t length = sizeof(signature);
        sim_start = sim::now_ns();
        host_start = Clock::now();
        kite_hal_crypto_ecdsa_sign(sign, message, 32, signature, &length);
        g_figures.sign_sim_ms += double(sim::now_ns() - sim_start) / 1e6;
        g_figures.sign_host_us += us_since(host_start);
        // 65 bytes is an uncompressed P-256 point: one prefix byte and two 32-byte coordinates.
        KiteHalCryptoEcdsa* verify = kite_hal_crypto_ecdsa_verify_init(KiteHalCryptoEcdsaModeSha256, pub->data, 65);
        sim_start = sim::now_ns();
        host_start = Clock::now();
        kite_hal_crypto_ecdsa_verify(verify, message, 32, signature, (uint16_t)length);
        g_figures.verify_sim_ms += double(sim::now_ns() - sim_start) / 1e6;
        g_figures.verify_host_us += us_since(host_start);
        kite_hal_crypto_ecdsa_deinit(sign);
        kite_hal_crypto_ecdsa_deinit(verify);
        kite_hal_crypto_storage_free(pub);
        kite_hal_crypto_storage_free(key);
        // Each key takes ~230 bytes of the main partition: wipe before it fills.
        if(i % 40 == 39) sl_si91x_command_to_write_common_flash(0, nullptr, 0x4000, 1);
    }
    g_figures.rounds = rounds;
    g_done = true;
    return 0;
}

}  // namespace

int main() {
    nvm_table();
    kite_test::boot([] {
        kite_hal_init_early();
        kite_thread_start(kite_thread_alloc_ex("Bench", 8192, crypto_thread, nullptr));
    });
    sim::board::Board::setup();
    // The limit is one hour of simulated time, not host time.
    kite_test::run_until([] { return g_done; }, 3600 * kite_test::kSecond);
    const CryptoFigures& f = g_figures;
    // rounds is filled in only after the last round, so it is 0 if the thread gave up early;
    // dividing by 1 then avoids a division by zero.
    int n = f.rounds > 0 ? f.rounds : 1;
    std::printf("\nCrypto engine through the SDK and the NWP model (%d rounds), per operation\n", f.rounds);
    std::printf("%-46s %14s %14s\n", "operation", "simulated", "host");
    std::printf("%-46s %12.2fms %12.2fms\n", "wrapped P-256 key with public key and CSR", f.gen_sim_ms / n,
                f.gen_host_ms / n);
    std::printf("%-46s %12.2fms %12.1fus\n", "engine ECDSA P-256 sign (wrapped key)", f.sign_sim_ms / n,
                f.sign_host_us / n);
    std::printf("%-46s %12.2fms %12.1fus\n", "engine ECDSA P-256 verify", f.verify_sim_ms / n, f.verify_host_us / n);
    return 0;
}
