// What the settings say about bridges, as opposed to what the kernel holds
// now (net.h getBridge). Read from the lists "bridges" (name>stp mode>prio>
// mtu>forward delay>max age) and "bridgesif" (bridge>interface>...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bridge a "bridgesif" entry assigns `ifname` to (the first entry whose
// interface field matches; the walk stops at an entry without both fields).
std::optional<std::string> find_bridge_of(std::string_view ifname);
// The bridge `ifname` belongs in: its "bridgesif" entry, else "br0".
std::string assigned_bridge(std::string_view ifname);

// The configured spanning-tree mode of a bridge ("Off", "STP", "RSTP",
// "MSTP"), from its "bridges" entry; "Off" when it has none.
std::string getBridgeSTPType(std::string_view bridge);
// The same as the on/off value br_set_stp_state() takes.
int getBridgeSTP(std::string_view bridge);
// Configured timers in seconds: fields 5 and 4 of the entry, else 20 and 15.
int getBridgeMaxAge(std::string_view bridge);
int getBridgeForwardDelay(std::string_view bridge);
