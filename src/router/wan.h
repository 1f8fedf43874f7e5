// The uplink as the settings describe it now.
#pragma once

#include <string>
#include <string_view>

// The interface that carries the uplink: the PPP interface for a PPP link
// ("ppp0"), "wwan0" for mobile broadband over QMI or direct IP, the wireless
// station interface when the router is a station, else "wan_ifname".
// Empty when the uplink is disabled or the name is not a valid interface
// name (nrv::valid_ifname).
std::string safe_get_wan_face();
// The uplink's current IPv4 address ("wan_ipaddr"), "0.0.0.0" when none.
std::string get_wan_ipaddr();
// Non-zero while the web interface is applying a change (the file
// "/tmp/.action" exists); hook routines then do nothing.
int check_action();
// Non-zero when uplink session `which` (0: main, 1: second PPPoE session) is up.
int check_wan_link(int which);
// True when the router does NAT ("wk_mode" is "gateway" or unset).
bool has_gateway();
// True when the uplink is enabled and `addr` is a usable IPv4 address.
bool wanactive(std::string_view addr);
// Above 0 when multicast forwarding to the LAN is on ("block_multicast" 0).
int doMultiCast();
// True for the protocols whose uplink is a PPP interface.
bool wan_is_ppp(const std::string& proto);
