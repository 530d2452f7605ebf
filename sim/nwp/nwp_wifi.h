/**
 * @file nwp_wifi.h
 * The Wi-Fi station of the NWP model: scans and their stored results, the
 * network manager's profiles and credentials, joining and leaving an access
 * point of the air, link queries, link loss and raw frames both ways.
 */
#pragma once

#include <string>

namespace sim::nwp {

/** The station loses its link as if the access point had vanished: frames, link queries and a
 * leave fail at once; the link-lost event follows. false when it was not joined. */
bool wifi_drop_link();
/** The SSID the station is joined to ("" when not joined). */
std::string wifi_joined_ssid();

}  // namespace sim::nwp
