/**
 * @file nwp_device.cpp
 * Device commands of the NWP model: start, stop, firmware version, the BLE
 * address, and the network manager's pass-through calls.
 */
#include "nwp_device.h"

#include <cstdio>

#include "nwp.h"
#include "nwp_timing.h"
#include "radio/nwp_commands.h"

namespace sim::nwp {

namespace {

// Brings the NWP up and down and answers questions about its identity. A start request passes
// through a configuration check whose complaint is kept in this string, so that last_start_refusal
// can report it after the command has failed. The firmware version and the addresses live in one
// Identity object, which start may change and the query commands read.
std::string g_refusal;

/** What the model does not model is refused, never accepted silently. */
std::string check_configuration(const NwpDeviceInitRequest& config) {
    char text[96];
    // The first mismatch ends the chain, so a configuration with several unsupported settings
    // reports only one of them.
    if(config.boot_config.oper_mode != SL_WIFI_CLIENT_MODE) {
        std::snprintf(text, sizeof text, "operating mode %u (only the client, 0)", config.boot_config.oper_mode);
    } else if(config.boot_config.coex_mode != SL_WIFI_SYSTEM_WLAN_BLE_MODE) {
        std::snprintf(text, sizeof text, "coexistence mode %u (only Wi-Fi with BLE, 13)", config.boot_config.coex_mode);
    } else if(config.band != SL_WIFI_BAND_MODE_2_4GHZ) {
        std::snprintf(text, sizeof text, "band %u (only 2.4 GHz, 1)", config.band);
    } else if(config.region_code != SL_WIFI_REGION_WORLD_DOMAIN) {
        std::snprintf(text, sizeof text, "region %u (only the world domain, 4)", config.region_code);
    } else if((config.boot_config.tcp_ip_feature_bit_map & SL_SI91X_TCP_IP_FEAT_BYPASS) == 0) {
        std::snprintf(text, sizeof text, "TCP/IP feature map 0x%08x without the bypass bit (the NWP's IP stack)",
                      config.boot_config.tcp_ip_feature_bit_map);
    } else {
        return "";
    }
    return text;
}

void start(Nwp& nwp, const Call& call) {
    NwpDeviceInitRequest config;
    if(!call.read(&config)) return nwp.respond(call, SL_STATUS_INVALID_PARAMETER);
    // Checked before the configuration, so a second start neither changes the running NWP nor
    // overwrites the stored refusal.
    if(nwp.started()) return nwp.respond(call, SL_STATUS_ALREADY_INITIALIZED);
    // Assigned on each attempt that gets this far, so an accepted configuration clears the
    // previous refusal.
    g_refusal = check_configuration(config);
    if(!g_refusal.empty()) {
        std::fprintf(stderr, "sim: the NWP refuses its start: %s is not modelled\n", g_refusal.c_str());
        return nwp.respond(call, SL_STATUS_INVALID_CONFIGURATION);
    }
    // Without an address in the request the current one stays, including one set by an earlier
    // start, because stopping does not reset the identity.
    if(config.has_mac_address) std::copy(config.mac_address, config.mac_address + 6, identity().wifi_mac.begin());
    nwp.set_started(true);
    nwp.respond(call, SL_STATUS_OK);
}

void answer_ok(Nwp& nwp, const Call& call) { nwp.respond(call, SL_STATUS_OK); }

}  // namespace

Identity& identity() {
    static Identity id;
    return id;
}

const std::string& last_start_refusal() { return g_refusal; }

void install_device(Nwp& nwp) {
    using timing::kCommandNs;
    // Must not need a started NWP, since this is the command that starts it.
    nwp.add_command({NwpCommandDeviceInit, "sl_wifi_init", timing::kStartNs, false, start});
    nwp.add_command({NwpCommandDeviceDeinit, "sl_wifi_deinit", kCommandNs, true, [](Nwp& n, const Call& call) {
                         // The stop listeners run inside this call, so the areas have dropped
                         // their state before the core gets the answer.
                         n.set_started(false);
                         n.respond(call, SL_STATUS_OK);
                     }});
    nwp.add_command({NwpCommandDeviceFirmwareVersion, "sl_wifi_get_firmware_version", kCommandNs, true,
                     [](Nwp& n, const Call& call) { n.respond_with(call, identity().version); }});
    nwp.add_command({NwpCommandBleLocalAddress, "rsi_bt_get_local_device_address", kCommandNs, true,
                     [](Nwp& n, const Call& call) { n.respond_with(call, identity().ble_mac); }});
    // The network manager's own calls: nothing to do in the NWP but to be seen (and failed).
    nwp.add_command({NwpCommandNetInit, "sl_net_init", kCommandNs, false, answer_ok});
    nwp.add_command({NwpCommandNetDeinit, "sl_net_deinit", kCommandNs, true, answer_ok});
    nwp.add_command({NwpCommandNetUp, "sl_net_up", kCommandNs, true, answer_ok});
    nwp.add_command({NwpCommandNetDown, "sl_net_down", kCommandNs, true, answer_ok});
}

}  // namespace sim::nwp
