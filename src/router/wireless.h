// Wireless queries answered from the board description and the settings.
#pragma once

#include <optional>
#include <string>

// Number of radios ("radios=N" in the board description; 0 when absent).
int getdevicecount();
// The radio that runs as a station serving as uplink ("wlan%d_mode" "sta"),
// or the one in client-bridge mode ("wet"); none when no radio is.
std::optional<std::string> getSTA();
std::optional<std::string> getWET();
