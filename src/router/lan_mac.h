// The LAN bridge's MAC address, which both the LAN bring-up and the radio
// set-up (after its interfaces joined the bridge) settle.
#pragma once

#include <string_view>

// Gives `bridge` the MAC of "lan_hwaddr", stored first from the bridge's
// current address (or "et0macaddr") when empty. 0, or -1 when there is no
// sound address to set.
int set_lan_mac(std::string_view bridge);
