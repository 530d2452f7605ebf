/**
 * @file nwp_device.h
 * The device area of the NWP model: start with the device configuration (one
 * start for Wi-Fi and BLE), stop, and the identity the NWP reports (MAC
 * addresses, firmware version).
 */
#pragma once

#include <string>

#include "air.h"
#include "radio/sl_device.h"

namespace sim::nwp {

struct Identity {
    air::Mac wifi_mac{0x02, 0x54, 0x4f, 0x56, 0x49, 0x01};
    /** Least significant byte first, as the SDK hands it out. */
    air::Mac ble_mac{0x02, 0x49, 0x56, 0x4f, 0x54, 0xc2};
    sl_wifi_firmware_version_t version{0x0b, 0x0e, 2, 14, 5, 2, 0, 13};
};

/** The NWP's identity, changed by the world's `nwp mac|ble-mac|version`. */
Identity& identity();

/** Why the last start was refused ("" if none was). */
const std::string& last_start_refusal();

}  // namespace sim::nwp
