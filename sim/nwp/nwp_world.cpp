/**
 * @file nwp_world.cpp
 * World commands of the NWP model: `link drop`, `nwp mac|ble-mac|version`,
 * `nwp fail`, `nwp faults`, `nwp calls` and `mbr`.
 */
#include <algorithm>
#include <cstdio>

#include "nwp.h"
#include "nwp_device.h"
#include "nwp_mbr.h"
#include "nwp_wifi.h"
#include "world_commands.h"

namespace sim::air {

namespace {

std::string version_text(const sl_wifi_firmware_version_t& v) {
    // The longest text is 35 characters: two hex bytes, five numbers of up to 3 digits and a build
    // of up to 5, with the spaces between.
    char text[64];
    std::snprintf(text, sizeof text, "0x%02x 0x%02x %u %u %u %u %u %u", v.chip_id, v.rom_id, v.major, v.minor,
                  v.security_version, v.patch_num, v.customer_id, v.build_num);
    return text;
}

// Needs exactly ten words, which nwp_command checks: w[2] to w[9] are read without a test here.
void set_version(const Words& w, const Reply& reply) {
    int64_t v[8];
    for(size_t i = 0; i < 8; i++) {
        // The last value, the build, is 16 bits wide and the others 8. All eight are parsed before
        // anything is stored, so one bad value leaves the old version in place.
        if(!parse_integer(w[2 + i], 0, i == 7 ? 65535 : 255, &v[i])) {
            return reply("error version values: chip rom major minor security patch customer build");
        }
    }
    nwp::identity().version = sl_wifi_firmware_version_t{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3]),
                                                         uint8_t(v[4]), uint8_t(v[5]), uint8_t(v[6]), uint16_t(v[7])};
    reply("ok");
}

/** `nwp mac|ble-mac [A]`: the BLE address is written as people read it, most significant byte first. */
void mac(const Words& w, const Reply& reply, bool ble) {
    // A reference into the identity, so the assignment at the end changes what the NWP reports.
    Mac& stored = ble ? nwp::identity().ble_mac : nwp::identity().wifi_mac;
    if(w.size() == 2) {
        Mac shown = stored;
        // The BLE address is stored with its least significant byte first. The default 02 49 56 4f
        // 54 c2 is therefore shown as c2:54:4f:56:49:02; only the copy is reversed.
        if(ble) std::reverse(shown.begin(), shown.end());
        return reply("nwp " + w[1] + " " + mac_text(shown));
    }
    Mac parsed;
    if(w.size() != 3 || !parse_mac(w[2], &parsed)) return reply("error usage: nwp " + w[1] + " [aa:bb:cc:dd:ee:ff]");
    // Back to storage order, the mirror of the reversal when showing.
    if(ble) std::reverse(parsed.begin(), parsed.end());
    stored = parsed;
    reply("ok");
}

void fail(const Words& w, const Reply& reply) {
    // Without a count the fault applies to one call.
    int64_t status = 0, count = 1;
    if(w.size() < 4 || w.size() > 5) return reply("error usage: nwp fail <call> <status> [count]");
    // The limits here make the later casts to 32 bits and to unsigned exact.
    if(!parse_integer(w[3], 0, 0xFFFFFFFFll, &status)) return reply("error status must be 0 to 0xFFFFFFFF");
    if(w.size() == 5 && !parse_integer(w[4], 0, 1000000, &count)) return reply("error count must be 0 to 1000000");
    std::string error;
    if(!nwp::Nwp::get().arm_fault(w[2], uint32_t(status), unsigned(count), &error)) {
        return reply("error " + printable(error) + " (nwp calls lists them)");
    }
    reply("ok");
}

void nwp_command(const Words& w, const Reply& reply) {
    // Without a second word the verb is empty, matches nothing and ends at the usage line. So does
    // a known verb with the wrong number of words, except mac, ble-mac and fail, which check their
    // own.
    const std::string verb = w.size() > 1 ? w[1] : "";
    if(verb == "mac" || verb == "ble-mac") return mac(w, reply, verb == "ble-mac");
    if(verb == "version" && w.size() == 2) return reply("nwp version " + version_text(nwp::identity().version));
    if(verb == "version" && w.size() == 10) return set_version(w, reply);
    if(verb == "fail") return fail(w, reply);
    if(verb == "faults" && w.size() == 2) {
        // One reply per armed fault; the closing ok marks the end of the list, and stands alone
        // when none is armed.
        for(const std::string& line : nwp::Nwp::get().armed_faults()) reply("fault " + line);
        return reply("ok");
    }
    if(verb == "calls" && w.size() == 2) {
        for(const std::string& name : nwp::Nwp::get().operation_names()) reply("call " + name);
        return reply("ok");
    }
    reply("error usage: nwp mac|ble-mac|version|fail|faults|calls ...");
}

void link_command(const Words& w, const Reply& reply) {
    if(w.size() != 2 || w[1] != "drop") return reply("error usage: link drop");
    // Success is answered as soon as the link is dropped; the firmware's link-lost event comes
    // later in simulated time.
    if(!nwp::wifi_drop_link()) return reply("error the station is not joined");
    reply("ok");
}

void mbr_command(const Words& w, const Reply& reply) {
    uint32_t value = 0;
    // Reading comes first. An unknown name in a two-word command falls through to the usage error,
    // which lists the field names.
    if(w.size() == 2 && nwp::mbr_get_field(w[1], &value)) return reply("mbr " + w[1] + " " + std::to_string(value));
    int64_t number = 0;
    // 255 is the limit of the widest field. Narrower ones are checked by mbr_set_field: 4 for
    // ta_encrypt_firmware passes here and is refused there with "takes 0 to 3".
    if(w.size() != 3 || !parse_integer(w[2], 0, 255, &number)) {
        std::string names;
        for(const std::string& n : nwp::mbr_field_names()) names += (names.empty() ? "" : ", ") + n;
        return reply("error usage: mbr <field> [<value>]; fields: " + names);
    }
    // Checks the name before setting, so that it goes through printable in the error. After this,
    // mbr_set_field can only refuse the value's range.
    if(!nwp::mbr_get_field(w[1], &value)) return reply("error unknown boot record field '" + printable(w[1]) + "'");
    std::string error;
    if(!nwp::mbr_set_field(w[1], uint32_t(number), &error)) return reply("error " + error);
    reply("ok");
}

}  // namespace

// Each entry holds the command word, its help text and its handler. The handlers see the whole
// line, so their arguments start at w[1].
void add_nwp_world_commands(std::vector<WorldCommand>& table) {
    table.push_back({"link", "link drop             the station loses its access point", link_command});
    table.push_back({"nwp",
                     "nwp mac [A]           the station's MAC address (shown, or set)\n"
                     "nwp ble-mac [A]       the BLE address, most significant byte first\n"
                     "nwp version [chip rom major minor security patch customer build]\n"
                     "nwp fail <call> <status> [count]   the next count (1) calls answer status; 0 disarms\n"
                     "nwp faults            armed faults: fault <call> <status> <count>, then ok\n"
                     "nwp calls             the names nwp fail takes: call <name>, then ok",
                     nwp_command});
    table.push_back({"mbr", "mbr <field> [<value>] a field of the boot record (shown, or set)", mbr_command});
}

}  // namespace sim::air
