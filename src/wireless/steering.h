// Band steering: the SSIDs it steers between and the configuration the
// steering daemon takes over the local bus.
#pragma once

#include <string>
#include <vector>

namespace nrv::wl {

// The SSIDs of the enabled access points with 802.11k, 802.11v and steering
// on, each once, in radio and list order; `wait` is called with each
// interface before its SSID is taken (the bus wait for its hostapd).
std::vector<std::string> steered_ssids(void (*wait)(const std::string& ifname));

// The daemon's configuration: one line of JSON from the "usteer_*" settings
// (defaults stored where missing) and the SSIDs.
std::string usteer_config_json(const std::vector<std::string>& ssids);

}  // namespace nrv::wl
