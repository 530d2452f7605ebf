/**
 * @file air_world.cpp
 * World commands of the access points: `ap add`, `ap remove`, `ap list`.
 */
#include <map>

#include "air.h"
#include "radio/sl_wifi_types.h"
#include "world_commands.h"

namespace sim::air {

namespace {

// Serves both directions: ap_add looks up a name, security_name searches for a code.
const std::map<std::string, uint8_t>& security_names() {
    static const std::map<std::string, uint8_t> names = {
        {"open", SL_WIFI_OPEN},
        {"wpa", SL_WIFI_WPA},
        {"wpa2", SL_WIFI_WPA2},
        {"wep", SL_WIFI_WEP},
        {"wpa-enterprise", SL_WIFI_WPA_ENTERPRISE},
        {"wpa2-enterprise", SL_WIFI_WPA2_ENTERPRISE},
        {"wpa-wpa2", SL_WIFI_WPA_WPA2_MIXED},
        {"wpa3", SL_WIFI_WPA3},
        {"wpa3-transition", SL_WIFI_WPA3_TRANSITION},
        {"wpa3-enterprise", SL_WIFI_WPA3_ENTERPRISE},
        {"wpa3-transition-enterprise", SL_WIFI_WPA3_TRANSITION_ENTERPRISE},
    };
    return names;
}

// A code without a name is shown as its number, which `ap add` accepts again. The map is sorted by
// name, so if two names shared a code the alphabetically first would be shown.
std::string security_name(uint8_t code) {
    for(const auto& [name, value] : security_names()) {
        if(value == code) return name;
    }
    return std::to_string(code);
}

/** `ap add <ssid> [security M passphrase P] [rssi -55] [channel 6]` */
void ap_add(const Words& w, const Reply& reply) {
    // w[0] is "ap", w[1] "add" and w[2] the SSID; settings start at w[3].
    if(w.size() < 3) return reply("error usage: ap add <ssid> [security M passphrase P] [rssi -55] [channel 6]");
    AccessPoint ap;
    ap.ssid = w[2];
    bool has_passphrase = false;
    // Settings are key and value pairs in any order; a key given twice keeps its last value.
    // Nothing reaches the network before all of them have passed, so an error leaves no half-made
    // access point.
    for(size_t i = 3; i < w.size(); i += 2) {
        // "ap add home rssi" has 4 words: at i = 3 the value would be w[4], which does not exist.
        if(i + 1 >= w.size()) return reply("error '" + printable(w[i]) + "' needs a value");
        const std::string& key = w[i];
        const std::string& value = w[i + 1];
        int64_t number = 0;
        if(key == "security") {
            // Names are tried first and are case-sensitive; only then is the word read as a number
            // from 0 to 255.
            auto named = security_names().find(value);
            if(named != security_names().end()) {
                ap.security = named->second;
            } else if(parse_integer(value, 0, 255, &number)) {
                ap.security = static_cast<uint8_t>(number);  // any code, as a broken beacon may carry
            } else {
                return reply("error unknown security '" + printable(value) + "'");
            }
        } else if(key == "passphrase") {
            if(value.empty() || value.size() > 63) return reply("error a passphrase has 1 to 63 characters");
            ap.passphrase = value;
            has_passphrase = true;
        } else if(key == "rssi") {
            if(!parse_integer(value, -127, 0, &number)) return reply("error rssi must be -127 to 0 (dBm)");
            ap.rssi_dbm = static_cast<int>(number);
        } else if(key == "channel") {
            if(!parse_integer(value, 1, 14, &number)) return reply("error channel must be 1 to 14");
            ap.channel = static_cast<uint16_t>(number);
        } else {
            return reply("error unknown setting '" + printable(key) + "'");
        }
    }
    // Checked after the loop because the passphrase may come before the security. Every code but
    // SL_WIFI_OPEN needs one, including a number without a name.
    if(ap.security != SL_WIFI_OPEN && !has_passphrase) return reply("error a secured network needs a passphrase");
    if(ap.security == SL_WIFI_OPEN && has_passphrase) return reply("error an open network has no passphrase");
    std::string error;
    // The length of the SSID and duplicates are judged by add_ap, whose text becomes the reply. No
    // BSSID is set here, so add_ap numbers it.
    if(!Air::get().add_ap(ap, &error)) return reply("error " + error);
    reply("ok");
}

// Picks the subcommand by verb and word count. Each path ends with one closing reply, "ok" or
// "error ...", which tells the reader that the output is complete.
void ap(const Words& w, const Reply& reply) {
    const std::string verb = w.size() > 1 ? w[1] : "";
    if(verb == "add") return ap_add(w, reply);
    // The count must match exactly: "ap remove" without an SSID, or with an extra word, falls
    // through to the usage line.
    if(verb == "remove" && w.size() == 3) {
        if(!Air::get().remove_ap(w[2])) return reply("error no access point '" + printable(w[2]) + "'");
        return reply("ok");
    }
    if(verb == "list" && w.size() == 2) {
        // One line per access point, in the order they were added; with none, the reply is just
        // "ok".
        for(const AccessPoint& a : Air::get().aps()) {
            reply("ap \"" + a.ssid + "\" security " + security_name(a.security) + " rssi " +
                  std::to_string(a.rssi_dbm) + " channel " + std::to_string(a.channel) + " bssid " + mac_text(a.bssid));
        }
        return reply("ok");
    }
    reply("error usage: ap add|remove|list ...");
}

}  // namespace

// `ap` has internal linkage, so the entry added here is how code outside this namespace reaches
// it. The text is the help for all three subcommands.
void add_air_world_commands(std::vector<WorldCommand>& table) {
    table.push_back({"ap",
                     "ap add <ssid> [security M passphrase P] [rssi -55] [channel 6]\n"
                     "ap remove <ssid>\n"
                     "ap list               -> ap \"SSID\" security M rssi R channel C bssid B ..., then ok",
                     ap});
}

}  // namespace sim::air
