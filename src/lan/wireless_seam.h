// Where the LAN side calls into subsystems that are built elsewhere: the
// wireless configuration and the static routes. The radio calls do nothing
// on a board without radios, so the LAN comes up on a wired-only router.
#pragma once

#include <string>

namespace nrv::lan {

// Takes the radios down before the bridge is built (deconfigure_wifi, the
// wireless device down, the uplink MAC of a station, device up again).
void radios_before_bridge();
// Hands the radios to the wireless configuration (configure_wifi).
void radios_configure();
// The wireless device's name, empty when there is none.
std::string wireless_device();
// The static routes (start_set_routes).
void set_routes();

}  // namespace nrv::lan
