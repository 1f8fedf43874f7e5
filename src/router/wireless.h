// Wireless queries answered from the board description and the settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Number of radios ("radios=N" in the board description; 0 when absent).
int getdevicecount();
// The radio that runs as a station serving as uplink ("wlan%d_mode" "sta"),
// or the one in client-bridge mode ("wet"); none when no radio is.
std::optional<std::string> getSTA();
std::optional<std::string> getWET();

// The HT40 direction ("HT40+"/"HT40-") of the configured channel of
// `ifname` ("%s_channel" in MHz at the width of "%s_channelbw"), or null when
// it has no partner; fills the sign and the distance (5 MHz steps) from the
// control channel to the centre of the operating channel where non-null.
// Where both partners exist (2.4 GHz), "%s_nctrlsb" "upper" or "ull" picks
// HT40+.
const char* get_channeloffset(std::string_view ifname, int* sign, int* offset);
