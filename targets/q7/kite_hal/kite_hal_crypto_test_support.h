/**
 * @file kite_hal_crypto_test_support.h
 * Runs a test body on the HAL with the radio processor started, as the
 * Wi-Fi service would have started it, and hex helpers.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kite_hal_test_support.h"
#include "radio/sl_device.h"

namespace kite_hal_crypto_test {

inline std::vector<uint8_t> unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    for(size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(size_t i = 0; i < size; i++) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

inline void start_nwp() {
    sl_wifi_device_configuration_t config{};
    config.boot_option = 0x31;
    config.band = SL_WIFI_BAND_MODE_2_4GHZ;
    config.region_code = SL_WIFI_REGION_WORLD_DOMAIN;
    config.boot_config.oper_mode = SL_WIFI_CLIENT_MODE;
    config.boot_config.coex_mode = SL_WIFI_SYSTEM_WLAN_BLE_MODE;
    config.boot_config.tcp_ip_feature_bit_map = 0x80000001;
    ASSERT_EQ(sl_wifi_init(&config, nullptr, nullptr), SL_STATUS_OK);
}

/** What `openssl req -verify -noout -subject` says of a request (DER, or PEM when `pem`). */
inline std::string openssl_req_verify(const std::string& request, bool pem) {
    std::string path = "/tmp/tovi-csr-" + std::to_string(::getpid()) + (pem ? ".pem" : ".der");
    std::ofstream(path, std::ios::binary).write(request.data(), (std::streamsize)request.size());
    std::string command =
        "openssl req -verify -noout -subject " + std::string(pem ? "" : "-inform DER ") + "-in " + path + " 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char line[256];
    while(pipe && fgets(line, sizeof(line), pipe)) out += line;
    if(pipe) pclose(pipe);
    std::remove(path.c_str());
    return out;
}

/** Boots the HAL, starts the NWP, runs `body` on the test thread; expects it to finish. */
inline void run(std::function<void()> body) {
    kite_hal_test::boot(kite_hal_test::Init::Full, [body] {
        start_nwp();
        body();
    });
    kite_hal_test::run();
    ASSERT_TRUE(kite_hal_test::done());
}

}  // namespace kite_hal_crypto_test
