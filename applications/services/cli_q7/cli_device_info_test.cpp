// `device_info` and the device information list behind it, whole system in
// virtual time: the Wi-Fi service has started the NWP model, whose identity and
// boot record the world sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_q7.h"
#include "cli_shell_test_support.h"
#include "kite_hal_info.h"
#include "kite_hal_version.h"
#include "wifi_test_support.h"

using namespace wifi_test;

namespace {

// Holds one call of the kite_hal_info_get callback, copied into strings so the test can read it
// after the call has returned.
struct Property {
    std::string key, value;
    bool last;
};
// Results live at file scope because the thread and shell bodies below capture nothing and can
// reach only statics and globals.
std::vector<Property> g_properties;
std::string g_output;
bool g_done = false;

void collect(const char* key, const char* value, bool last, void*) { g_properties.push_back({key, value, last}); }

const std::string kPrompt = "\r\n>: ";

class DeviceInfo : public WifiSystem {
protected:
    /** Powers up with `world` and runs device_info once through a shell, and kite_hal_info_get once. */
    void run_device_info(const std::vector<std::string>& world) {
        // The list is read directly first and then through the shell, so one boot gives both the
        // raw properties and the printed text to compare. It also means that each fact is queried
        // twice.
        power_up(world, [] {
            kite_hal_info_get(collect, '_', nullptr);
            auto* registry = static_cast<CliRegistry*>(kite_record_open("cli"));
            // The captured output is later compared whole with the expected lines, so it may hold
            // neither the echoed command nor the prompt.
            cli_test::run_shell(
                registry, [](cli_test::Terminal& t) { g_output = t.run("device_info", kPrompt); }, kPrompt);
            // Set as the last step, so the wait below ends only once the list is collected and the
            // shell run has returned.
            g_done = true;
        });
        // A fatal assertion returns only from the function it stands in: after a timeout the
        // calling test still goes on to its own checks.
        ASSERT_TRUE(reached([] { return g_done; }, 30 * kSecond));
    }
    static std::string value_of(const std::string& key) {
        for(const Property& p : g_properties) {
            if(p.key == key) return p.value;
        }
        // The marker differs from "unknown", which is a real value, so a failed comparison tells
        // an absent property from a failed query.
        return "<missing " + key + ">";
    }
};

TEST_F(DeviceInfo, ListsTheTwentySixPropertiesInOrder) {
    // The settings reach the list as words: ta_encrypt_firmware 2 reads "xts", and disable_m4_jtag
    // 1 is inverted into sl_m4_debug "false". Flags not set here show their defaults, such as
    // sl_nwp_debug "true".
    run_device_info({"nwp mac 11:22:33:44:55:66", "nwp ble-mac 66:55:44:33:22:11", "mbr ta_anti_roll_back 1",
                     "mbr ta_encrypt_firmware 2", "mbr m4_secure_boot_enable 1", "mbr m4_fw_encryption_mode 3",
                     "mbr disable_m4_jtag 1", "mbr mbr_variant 0x0a"});
    // The build facts are taken from the version record and not written out, so the expectations
    // hold for whichever build runs the test.
    const Version* v = kite_hal_version_get_firmware_version();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"sl_firmware_commit", version_get_githash(v)},
        {"sl_firmware_commit_dirty", version_get_dirty_flag(v) ? "true" : "false"},
        {"sl_firmware_branch", version_get_gitbranch(v)},
        {"sl_firmware_version", version_get_version(v)},
        {"sl_firmware_builddate", version_get_builddate(v)},
        {"sl_firmware_target", std::to_string(version_get_target(v))},
        {"sl_firmware_api_major", "0"},
        {"sl_firmware_api_minor", "0"},
        {"sl_firmware_origin_fork", version_get_firmware_origin(v)},
        {"sl_firmware_origin_git", version_get_git_origin(v)},
        {"sl_wifi_mac", "11:22:33:44:55:66"},
        {"sl_ble_mac", "66:55:44:33:22:11"},  // the SDK's bytes 11 22 33 44 55 66, shown reversed
        {"sl_nwp_firmware", "be.2.14.5.2.0.13"},
        {"sl_nwp_antirollback", "true"},
        {"sl_nwp_signature", "false"},
        {"sl_nwp_encrypt", "xts"},
        {"sl_nwp_secureboot", "false"},
        {"sl_m4_antirollback", "false"},
        {"sl_m4_signature", "false"},
        {"sl_m4_encrypt", "false"},
        {"sl_m4_secureboot", "true"},
        {"sl_m4_encryptionmode", "unknown"},  // mode 3
        {"sl_m4_accessfromtass", "true"},
        {"sl_m4_debug", "false"},
        {"sl_nwp_debug", "true"},
        {"sl_mbr_variant", "0a"},
    };
    // Fatal, because the loop below indexes g_properties by the expected position and a shorter
    // list would be read past its end.
    ASSERT_EQ(g_properties.size(), expected.size());
    std::string lines;
    for(size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(g_properties[i].key, expected[i].first) << i;
        EXPECT_EQ(g_properties[i].value, expected[i].second) << expected[i].first;
        // Even the 26th property arrives with last false, so a callback cannot use the flag to
        // find the end of the list.
        EXPECT_FALSE(g_properties[i].last) << expected[i].first;
        char line[128];
        // Same format as the command: the key is padded to 30 columns, so "sl_wifi_mac" gets 19
        // spaces. The buffer leaves room for a value of 93 characters; a longer one would be cut
        // and the comparison would fail.
        std::snprintf(line, sizeof line, "%-30s: %s\r\n", expected[i].first.c_str(), expected[i].second.c_str());
        lines += line;
    }
    EXPECT_EQ(g_output, lines);
    // Spells one line out in full, which pins the padding without relying on the format string
    // above.
    EXPECT_NE(g_output.find("sl_wifi_mac                   : 11:22:33:44:55:66\r\n"), std::string::npos);
}

TEST_F(DeviceInfo, AFailedQueryIsUnknownWithOneErrorLineAndTheRestStays) {
    run_device_info({"nwp fail sl_wifi_get_firmware_version 0x21 2", "nwp fail rsi_bt_get_local_device_address 0x4 2"});
    EXPECT_EQ(value_of("sl_nwp_firmware"), "unknown");
    EXPECT_EQ(value_of("sl_ble_mac"), "unknown");
    // This world sets no address, so the model's default shows. It stays readable although the
    // Bluetooth address query fails.
    EXPECT_EQ(value_of("sl_wifi_mac"), "02:54:4f:56:49:01");
    EXPECT_EQ(g_properties.size(), 26u);
    // Two queries (the list and the command), each failing once per fact.
    const std::string& log = kite_test::log();
    size_t lines = 0;
    // Each search starts one character after the last match, so every occurrence is counted once.
    for(size_t at = log.find("Failed to get firmware version: 0x00000021"); at != std::string::npos;
        at = log.find("Failed to get firmware version: 0x00000021", at + 1)) {
        lines++;
    }
    EXPECT_EQ(lines, 2u);
    EXPECT_TRUE(kite_test::log_contains("[KiteHalInfo] \033[0mFailed to get local device address: 0x00000004"));
    EXPECT_NE(g_output.find("sl_nwp_firmware               : unknown\r\n"), std::string::npos);
}

TEST(DeviceInfoCommand, IsRegisteredFirstAsParallelSafeWithTheDefaultStack) {
    static bool done = false;
    kite_test::boot_thread([] {
        cli_on_system_start();
        auto* registry = static_cast<CliRegistry*>(kite_record_open("cli"));
        KiteString* key = kite_string_alloc_set_str("device_info");
        CliRegistryCommand command = {};
        // Not a fatal check: that would leave the thread body before done is set, and the wait
        // below could not succeed.
        EXPECT_TRUE(cli_registry_get_command(registry, key, &command));
        EXPECT_EQ(command.flags, CliCommandFlagParallelSafe);
        // cli_registry_add_command takes no stack size, so this is the registry's default; the
        // table rows bring their own.
        EXPECT_EQ(command.stack_depth, 4096u);
        EXPECT_EQ(command.execute_callback, cli_command_device_info);
        kite_string_free(key);
        done = true;
    });
    ASSERT_EQ(kite_test::run_until([] { return done; }), sim::RunResult::Done) << kite_test::log();
}

TEST(DeviceInfoEncryptionMode, NamesTheThreeModes) {
    // The index is the mode. Mode 3 is the first value without a name, and 255 below is the
    // largest a uint8_t can hold.
    const char* const names[] = {"none", "ctr", "xts", "unknown"};
    for(uint8_t mode = 0; mode < 4; mode++) EXPECT_STREQ(kite_hal_info_get_encryption_mode(mode), names[mode]);
    EXPECT_STREQ(kite_hal_info_get_encryption_mode(255), "unknown");
}

}  // namespace
