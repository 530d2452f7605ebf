// The radio world without firmware: its command lines, the access point's
// relaying on the network, and the boot record the firmware reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "air.h"
#include "board_test_support.h"
#include "chip/chip_mbr.h"
#include "nwp.h"
#include "nwp_timing.h"
#include "world_commands.h"

using sim::air::world;
using Lines = std::vector<std::string>;

namespace {

// Checks the radio world mainly through its text commands, comparing complete answers, and then
// the relaying of frames between stations and the wired side. The commands act on state that
// outlives a single call, so the order of lines within a test matters. Three tests add an access
// point named Home and expect "ok", so each has to start in a world without it.
const Lines kOk{"ok"};

TEST(WorldCommands, WordsSplitAtBlanksExceptInQuotes) {
    struct Case {
        const char* line;
        bool ok;
        Lines words;
    };
    const Case cases[] = {
        {"ap add Home", true, {"ap", "add", "Home"}},
        {"  ap\tadd   Home  ", true, {"ap", "add", "Home"}},
        {"ap add \"My Home\" passphrase \"a \\\"b\\\" \\\\c\"",
         true,
         {"ap", "add", "My Home", "passphrase", "a \"b\" \\c"}},
        {"ap add \"\"", true, {"ap", "add", ""}},
        {"ap add \"open", false, {}},
    };
    for(const Case& c : cases) {
        Lines words;
        EXPECT_EQ(sim::air::split_words(c.line, &words), c.ok) << c.line;
        // On failure the words found before the open quote may still be in the list, so they are
        // compared only on success.
        if(c.ok) {
            EXPECT_EQ(words, c.words) << c.line;
        }
    }
}

// The cases run in order on the same world. The second "ap add Home" is refused because the first
// succeeded, and Cafe must exist before it can be removed. The long SSID has 33 characters, one
// over the limit.
TEST(WorldCommands, AccessPointsAreAddedListedAndRemovedAndBadSettingsRefused) {
    struct Case {
        const char* line;
        const char* answer;
    };
    const Case cases[] = {
        {"ap add Home security wpa2 passphrase secret123 rssi -61 channel 11", "ok"},
        {"ap add Cafe", "ok"},
        {"ap add Odd security 13 passphrase x", "ok"},
        {"ap add Home", "error access point 'Home' exists already"},
        {"ap add Lab security wpa2", "error a secured network needs a passphrase"},
        {"ap add Lab passphrase secret", "error an open network has no passphrase"},
        {"ap add Lab security wpa9 passphrase x", "error unknown security 'wpa9'"},
        {"ap add Lab rssi -128", "error rssi must be -127 to 0 (dBm)"},
        {"ap add Lab rssi 5", "error rssi must be -127 to 0 (dBm)"},
        {"ap add Lab channel 0", "error channel must be 1 to 14"},
        {"ap add Lab channel", "error 'channel' needs a value"},
        {"ap add Lab colour red", "error unknown setting 'colour'"},
        {"ap add 123456789012345678901234567890123", "error an SSID has 1 to 32 characters"},
        {"ap add \"\"", "error an SSID has 1 to 32 characters"},
        {"ap remove Nowhere", "error no access point 'Nowhere'"},
        {"ap remove Cafe", "ok"},
        {"ap", "error usage: ap add|remove|list ..."},
    };
    for(const Case& c : cases) EXPECT_EQ(world(c.line), Lines{c.answer}) << c.line;
    // Odd was the third access point added and keeps the address ending in 03 after Cafe is
    // removed. Its rssi and channel were not given, so the line also pins the defaults, -55 and 6.
    EXPECT_EQ(world("ap list"), (Lines{"ap \"Home\" security wpa2 rssi -61 channel 11 bssid 02:a1:00:00:00:01",
                                       "ap \"Odd\" security 13 rssi -55 channel 6 bssid 02:a1:00:00:00:03", "ok"}));
}

// Each value is read, set and read again, so a setter that answers "ok" without storing anything
// fails the test.
TEST(WorldCommands, NwpIdentityAndFaultsAreShownAndSet) {
    EXPECT_EQ(world("nwp mac"), Lines{"nwp mac 02:54:4f:56:49:01"});
    EXPECT_EQ(world("nwp mac 0c:ef:01:02:03:04"), kOk);
    EXPECT_EQ(world("nwp mac"), Lines{"nwp mac 0c:ef:01:02:03:04"});
    EXPECT_EQ(world("nwp mac 0c:ef:01:02:03"), Lines{"error usage: nwp mac [aa:bb:cc:dd:ee:ff]"});
    EXPECT_EQ(world("nwp ble-mac"), Lines{"nwp ble-mac c2:54:4f:56:49:02"});
    EXPECT_EQ(world("nwp ble-mac 66:55:44:33:22:11"), kOk);
    EXPECT_EQ(world("nwp ble-mac"), Lines{"nwp ble-mac 66:55:44:33:22:11"});
    EXPECT_EQ(world("nwp version"), Lines{"nwp version 0x0b 0x0e 2 14 5 2 0 13"});
    EXPECT_EQ(world("nwp version 0x0c 0x0e 3 1 0 0 0 400"), kOk);
    EXPECT_EQ(world("nwp version"), Lines{"nwp version 0x0c 0x0e 3 1 0 0 0 400"});
    // The build number 400 was accepted above, while 65536 is one more than 16 bits can hold and
    // the whole line is refused.
    EXPECT_EQ(world("nwp version 1 2 3 4 5 6 7 65536"),
              Lines{"error version values: chip rom major minor security patch customer build"});

    EXPECT_EQ(world("nwp fail sl_wifi_connect 0x10003 3"), kOk);
    EXPECT_EQ(world("nwp fail scan-result 33"), kOk);
    // The list is not in the order of setting: scan-result was set last but comes first. Its
    // status 33 is shown as 0x21, and the count left out became 1.
    EXPECT_EQ(world("nwp faults"), (Lines{"fault scan-result 0x21 1", "fault sl_wifi_connect 0x10003 3", "ok"}));
    // A count of 0 removes the fault, as the next listing shows.
    EXPECT_EQ(world("nwp fail sl_wifi_connect 0x10003 0"), kOk);
    EXPECT_EQ(world("nwp faults"), (Lines{"fault scan-result 0x21 1", "ok"}));
    EXPECT_EQ(world("nwp fail sl_wifi_connect -1"), Lines{"error status must be 0 to 0xFFFFFFFF"});
    EXPECT_EQ(world("nwp fail sl_wifi_connect 1 many"), Lines{"error count must be 0 to 1000000"});
    Lines calls = world("nwp calls");
    for(const char* name : {"sl_wifi_init", "sl_wifi_send_raw_data_frame", "rsi_bt_get_local_device_address"}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("call ") + name), calls.end()) << name;
    }
    EXPECT_EQ(world("link drop"), Lines{"error the station is not joined"});
    EXPECT_EQ(world("teleport"), Lines{"error unknown command 'teleport'"});
}

TEST(WorldCommands, BootRecordFieldsAppearInTheReadOnlyRecord) {
    // The boot record is mapped together with the radio processor, so this call has to come before
    // the reads through the fixed address.
    sim::nwp::Nwp::get();
    // The bytes change behind the compiler's back when a command runs, so volatile makes each
    // check read memory again.
    const volatile uint8_t* mbr = reinterpret_cast<const volatile uint8_t*>(uintptr_t{CHIP_MBR_ADDRESS});
    EXPECT_EQ(world("mbr mbr_variant 0x0a"), kOk);
    EXPECT_EQ(world("mbr m4_fw_encryption_mode 3"), kOk);
    EXPECT_EQ(world("mbr ta_anti_roll_back 1"), kOk);
    EXPECT_EQ(world("mbr disable_m4_jtag 1"), kOk);
    EXPECT_EQ(world("mbr disable_m4_access_frm_tass_sec 1"), kOk);
    EXPECT_EQ(mbr[404], 0x0a);
    // The value 3 sits in the upper half of its byte: 3 shifted left by 4 is 0x30.
    EXPECT_EQ(mbr[357], 0x30);
    EXPECT_EQ(mbr[337], 0x80);
    // Two fields share this byte: disable_m4_jtag gives 0x04 and disable_m4_access_frm_tass_sec
    // gives 0x10, together 0x14. Clearing the first must leave 0x10.
    EXPECT_EQ(mbr[354], 0x14);
    EXPECT_EQ(world("mbr disable_m4_jtag 0"), kOk);
    EXPECT_EQ(mbr[354], 0x10);  // the neighbour bit stays
    // The field was set as 0x0a but is answered in decimal.
    EXPECT_EQ(world("mbr mbr_variant"), Lines{"mbr mbr_variant 10"});
    EXPECT_EQ(world("mbr ta_encrypt_firmware 4"), Lines{"error ta_encrypt_firmware takes 0 to 3"});
    EXPECT_EQ(world("mbr colour 1"), Lines{"error unknown boot record field 'colour'"});
}

TEST(WorldCommands, AWorldFileRunsLineByLineAndStopsAtTheFirstRefusal) {
    const std::string path = testing::TempDir() + "/world.txt";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // run_world_file opens it.
    std::ofstream(path) << "# a comment\n\nap add Home security wpa2 passphrase x\r\n  # indented\nap add Home\n";
    std::string error;
    EXPECT_FALSE(sim::air::run_world_file(path, &error));
    EXPECT_EQ(error, path + ":5: error access point 'Home' exists already");
    EXPECT_NE(sim::air::Air::get().find_ap("Home"), nullptr);
    EXPECT_FALSE(sim::air::run_world_file(path + ".missing", &error));
    EXPECT_EQ(error, path + ".missing: cannot be read");
    std::remove(path.c_str());
}

/* ---- Relaying ---- */

struct Listener {
    sim::air::Station station;
    std::vector<std::pair<uint64_t, sim::air::Frame>> got;
    explicit Listener(uint8_t last) : station({0x02, 0, 0, 0, 0, last}) {
        // The callback holds this, so a Listener has to stay where it was built while its station
        // can receive.
        station.on_receive = [this](const sim::air::Frame& f) { got.emplace_back(sim::now_ns(), f); };
    }
};

// Takes the place of the wired network and keeps the frames handed to it, so the test can count
// what left the air.
class Wired : public sim::air::Port {
public:
    sim::air::Mac mac() const override { return {0x02, 0xee, 0, 0, 0, 1}; }
    void receive(const sim::air::Frame& frame) override { got.push_back(frame); }
    std::vector<sim::air::Frame> got;
};

// Builds a frame with the destination in bytes 0 to 5 and the sender's last address byte at 11, so
// size must be at least 12.
sim::air::Frame frame(const sim::air::Mac& to, uint8_t from_last, size_t size) {
    sim::air::Frame f(size, from_last);
    std::copy(to.begin(), to.end(), f.begin());
    f[11] = from_last;
    return f;
}

// Follows four frames sent by a through the access point, then one sent by b after the access
// point is removed.
TEST(AirRelay, GroupFramesReachEveryStationTheSenderTooAndUnicastOnlyItsAddress) {
    board_test::boot();
    ASSERT_EQ(world("ap add Home"), kOk);
    Listener a(1), b(2), c(3);
    Wired wired;
    sim::air::Air::get().attach_wired(&wired);
    a.station.join("Home");
    b.station.join("Home");  // c never joins

    a.station.send(frame({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 1, 1514));
    a.station.send(frame({0x02, 0, 0, 0, 0, 2}, 1, 60));  // to b, sent after the big one: arrives after it
    a.station.send(frame({0x02, 0, 0, 0, 0, 9}, 1, 60));  // nobody on the air: the wired side
    a.station.send(frame({0x02, 0, 0, 0, 0, 3}, 1, 60));  // c is not on this network: the wired side
    // Delivery takes simulated time, so nothing is checked until the clock has been moved on by 10
    // ms.
    board_test::run_to(sim::now_ns() + 10 * sim::nwp::timing::kMs);

    ASSERT_EQ(a.got.size(), 1u);  // its own broadcast, relayed back
    // The broadcast and the frame addressed to b; the frames for addresses 9 and 3 must not show
    // up here.
    ASSERT_EQ(b.got.size(), 2u);
    EXPECT_EQ(b.got[0].second.size(), 1514u);
    EXPECT_EQ(b.got[1].second.size(), 60u);
    EXPECT_EQ(a.got[0].first, b.got[0].first);  // one transmission reaches both
    EXPECT_GT(b.got[1].first, b.got[0].first);
    EXPECT_TRUE(c.got.empty());
    // The frame for b is missing from this count because its receiver is on the same network.
    ASSERT_EQ(wired.got.size(), 3u);  // the broadcast and the two unknown addresses

    ASSERT_EQ(world("ap remove Home"), kOk);
    b.station.send(frame({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 2, 60));  // its network went away
    board_test::run_to(sim::now_ns() + 10 * sim::nwp::timing::kMs);
    // The count is still 3, so the broadcast sent after the removal did not get through to the
    // wired side.
    EXPECT_EQ(wired.got.size(), 3u);
    // wired is a local variable, so it is detached before it goes out of scope.
    sim::air::Air::get().detach_wired(&wired);
}

}  // namespace
